/*
 * Keeps a camera sound either in memory or in a raw float file and reads stretches of it back on
 * request. CameraSoundWriter appends each fed block to the file and to the envelope, and finish()
 * hands the file over to a CameraSound. Copies of that sound share the file through a shared_ptr,
 * and it is deleted with the last of them. The final two functions pull samples through source(),
 * so either storage serves them.
 */
#include "tavel/analysis/sound/camera_sound.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "tavel/analysis/sound/audio.hpp"
#include "tavel/util/files.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {

struct CameraSound::File {
  fs::path path;
  explicit File(fs::path p) : path(std::move(p)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

CameraSound CameraSound::held(std::vector<float> samples, int sr) {
  CameraSound sound;
  sound.sr_ = sr;
  sound.size_ = samples.size();
  sound.held_ = std::make_shared<const std::vector<float>>(std::move(samples));
  return sound;
}

std::vector<float> CameraSound::samples(std::size_t first, std::size_t count) const {
  // Clamping first before count keeps size_ - first from wrapping: with 100 samples, (90, 20)
  // gives 10 samples and (120, 20) gives none.
  first = std::min(first, size_);
  count = std::min(count, size_ - first);
  if (held_) {
    const auto from = held_->begin() + static_cast<std::ptrdiff_t>(first);
    return {from, from + static_cast<std::ptrdiff_t>(count)};
  }
  std::vector<float> out(count);
  // A default-made sound has no file, so this must return before file_ is used.
  if (count == 0) return out;
  std::ifstream in(file_->path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(first * sizeof(float)));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(float)));
  if (!in) throw std::runtime_error("cannot read back the camera sound kept in " + file_->path.string());
  return out;
}

SampleSource CameraSound::source() const {
  // The lambda holds a copy, so the samples or the file stay alive as long as the source does.
  return [sound = *this](std::size_t first, std::size_t count) { return sound.samples(first, count); };
}

CameraSoundWriter::CameraSoundWriter(int sr, fs::path file)
    : sr_(sr),
      path_(std::move(file)),
      fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      error_(fd_ < 0 ? errno : 0),
      envelope_(sr, ENV_WIN_S) {}

CameraSoundWriter::~CameraSoundWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (finished_) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

void CameraSoundWriter::feed(std::span<const float> samples) {
  if (error_ == 0) {
    error_ = util::write_all(
        fd_, std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
  }
  size_ += samples.size();
  envelope_.feed(samples);
}

CameraSound CameraSoundWriter::finish() {
  // A failed close counts as a failed write, but an earlier error is kept.
  if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  finished_ = true;
  // Made before the throw: once finished_ is set the writer no longer removes the file, so this
  // holder does.
  auto file = std::make_shared<const CameraSound::File>(path_);
  if (error_ != 0) {
    throw fs::filesystem_error("cannot keep the camera sound", path_,
                               std::error_code(error_, std::generic_category()));
  }
  CameraSound sound;
  sound.sr_ = sr_;
  sound.size_ = size_;
  sound.file_ = std::move(file);
  return sound;
}

CheckSound check_sound(const CameraSound& sound) {
  return check_sound(sound.source(), sound.size(), sound.sr());
}

std::vector<float> downsample(const CameraSound& sound) {
  return downsample(sound.source(), sound.size(), sound.sr(), SYNC_SR);
}

}  // namespace tavel::analysis
