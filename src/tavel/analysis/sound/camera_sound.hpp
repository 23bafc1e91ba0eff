// The camera's own sound at its full rate, as the analysis keeps it: a take
// of twenty minutes is some 230 MB of floats, so the samples arriving from
// ffmpeg go to a file of the clip's own while their envelope (all the claps
// need) is taken on the way; the few stretches read later (the sync check's
// windows, the sound picture) come back from that file. Short sounds made in
// memory (a mix without the LTC channels, tests) are held as they are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/sync_check.hpp"

namespace tavel::analysis {

class CameraSound {
 public:
  CameraSound() = default;  // no sound
  // Samples held in memory.
  static CameraSound held(std::vector<float> samples, int sr);

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  int sr() const { return sr_; }
  // Samples [first, first + count), fewer where the sound ends first. Throws
  // std::runtime_error when a kept file cannot be read back.
  std::vector<float> samples(std::size_t first, std::size_t count) const;
  SampleSource source() const;

 private:
  friend class CameraSoundWriter;
  struct File;
  int sr_ = 0;
  std::size_t size_ = 0;
  std::shared_ptr<const std::vector<float>> held_;
  std::shared_ptr<const File> file_;  // removed with its last holder
};

// Takes a camera sound as it arrives: writes it to `file` and keeps its
// rms_envelope at ENV_WIN_S.
class CameraSoundWriter {
 public:
  CameraSoundWriter(int sr, std::filesystem::path file);
  CameraSoundWriter(const CameraSoundWriter&) = delete;
  CameraSoundWriter& operator=(const CameraSoundWriter&) = delete;
  ~CameraSoundWriter();

  void feed(std::span<const float> samples);
  // The envelope of everything fed, as rms_envelope gives it.
  const std::vector<double>& envelope() const { return envelope_.values(); }
  // The sound fed; throws std::filesystem::filesystem_error with the
  // system's reason when the file could not be written.
  CameraSound finish();

 private:
  int sr_;
  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;  // of the first write that failed; later samples are not written
  std::size_t size_ = 0;
  RmsEnvelope envelope_;
  bool finished_ = false;
};

// The camera sound at `sr` Hz brought to SYNC_SR as check_sound brings it:
// the check_windows of its length, silent in between.
CheckSound check_sound(const CameraSound& sound);

// The whole camera sound at SYNC_SR, as downsample makes it, read piece by piece.
std::vector<float> downsample(const CameraSound& sound);

}  // namespace tavel::analysis
