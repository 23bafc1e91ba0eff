/*
 * Looks up WAV facts through a cache filled by get, which files each probed path under either
 * known_ or failed_, so unreadable reports only paths already asked for.
 */
#include "tavel/analysis/clip/wav_probes.hpp"

#include "tavel/util/unicode.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {

WavProbes::WavProbes(std::vector<fs::path> paths, ProbeFn probe)
    : paths_(std::move(paths)), probe_(std::move(probe)) {}

std::optional<media::WavInfo> WavProbes::get(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (const auto it = known_.find(path); it != known_.end()) return it->second;
  if (failed_.count(path)) return std::nullopt;
  try {
    media::WavInfo info = probe_(path);
    known_.emplace(path, info);
    return info;
  } catch (const media::MediaError& e) {
    // Only a MediaError is remembered; any other exception leaves both maps untouched, so the next
    // get probes again.
    failed_.emplace(path, media::one_line_failure(e.what(), path));
    return std::nullopt;
  }
}

std::vector<media::WavInfo> WavProbes::all() {
  std::vector<media::WavInfo> out;
  out.reserve(paths_.size());
  // No lock is taken here: get locks mutex_ for each path, and std::mutex is not recursive.
  for (const auto& p : paths_) {
    if (auto info = get(p)) out.push_back(std::move(*info));
  }
  return out;
}

std::map<fs::path, std::string> WavProbes::unreadable() {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::string unreadable_wav_note(const fs::path& wav, const std::string& reason) {
  return "WAV を読めないため使わない: " + util::shown_utf8(wav.filename().native()) + "（" + reason + "）";
}

}  // namespace tavel::analysis
