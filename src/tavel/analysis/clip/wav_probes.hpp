// The facts of every WAV of the project, probed on first use. A WAV that
// cannot be probed (damaged, cut short, not PCM) is remembered with its
// reason and left out: it is a problem of that file, never of the clip that
// happened to ask first.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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
  // The WAV's facts; nothing when it cannot be probed (media::MediaError),
  // whose reason unreadable() then holds. Other errors (the tool missing)
  // propagate.
  std::optional<media::WavInfo> get(const std::filesystem::path& path);
  // get of every path, in paths() order, leaving out those that cannot be probed.
  std::vector<media::WavInfo> all();
  // The WAVs found unreadable so far, each with its reason on one line.
  std::map<std::filesystem::path, std::string> unreadable();

 private:
  std::vector<std::filesystem::path> paths_;
  ProbeFn probe_;
  std::mutex mutex_;  // guards known_ and failed_, and is held during a probe
  std::map<std::filesystem::path, media::WavInfo> known_;
  std::map<std::filesystem::path, std::string> failed_;
};

// The note of a WAV that cannot be probed, naming it and the reason.
std::string unreadable_wav_note(const std::filesystem::path& wav, const std::string& reason);

}  // namespace tavel::analysis
