// The facts of every WAV of the project, probed on first use.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "tavel/media/probe.hpp"

namespace tavel::analysis {

// Shared by all workers of one run: the lock is held during a probe, so each
// WAV is probed at most once however many clips need it at the same moment.
class WavProbes {
 public:
  using ProbeFn = std::function<media::WavInfo(const std::filesystem::path&)>;

  // `paths` are sorted by path. `probe` is replaceable for tests.
  explicit WavProbes(std::vector<std::filesystem::path> paths, ProbeFn probe = media::probe_wav);

  const std::vector<std::filesystem::path>& paths() const { return paths_; }
  media::WavInfo get(const std::filesystem::path& path);
  // get of every path, in paths() order.
  std::vector<media::WavInfo> all();

 private:
  std::vector<std::filesystem::path> paths_;
  ProbeFn probe_;
  std::mutex mutex_;  // guards known_, and is held during a probe
  std::map<std::filesystem::path, media::WavInfo> known_;
};

}  // namespace tavel::analysis
