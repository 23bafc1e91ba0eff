/*
 * Serves WAV facts from a map filled on demand; a probe that throws stores nothing, so the next
 * get of that path probes again.
 */
#include "tavel/analysis/clip/wav_probes.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {

WavProbes::WavProbes(std::vector<fs::path> paths, ProbeFn probe)
    : paths_(std::move(paths)), probe_(std::move(probe)) {}

media::WavInfo WavProbes::get(const fs::path& path) {
  std::lock_guard lock(mutex_);
  const auto it = known_.find(path);
  if (it != known_.end()) return it->second;
  media::WavInfo info = probe_(path);
  known_.emplace(path, info);
  return info;
}

// Takes no lock itself: get locks mutex_ for each path, and std::mutex is not recursive.
std::vector<media::WavInfo> WavProbes::all() {
  std::vector<media::WavInfo> out;
  out.reserve(paths_.size());
  for (const auto& p : paths_) out.push_back(get(p));
  return out;
}

}  // namespace tavel::analysis
