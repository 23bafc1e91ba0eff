// Running the queued clips of one analysis on a pool of worker threads: the
// progress of the run as the clips report, completion lines, a stop from
// outside (clips not yet started are dropped, running media tools ended),
// and a failing clip that lets the others finish and save their entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/clip/progress.hpp"
#include "tavel/analysis/plan.hpp"
#include "tavel/util/log.hpp"

namespace tavel::analysis {

// The record the progress callback receives; always the same object, updated
// in place, so a receiver copies what it keeps.
struct AnalyzeProgress {
  std::int64_t reused = 0;       // clips whose entry is reused
  std::int64_t fresh_total = 0;  // clips to analyse in this run
  std::int64_t fresh_done = 0;   // clips whose analysis has finished
  double fresh_frac = 0.0;       // finished clips plus the fractions of those under way

  std::int64_t total() const { return reused + fresh_total; }
  // Reused clips count as done from the start.
  double done() const { return static_cast<double>(reused) + fresh_frac; }
};

// Called with the driver's lock held, from worker threads and from the
// calling thread, never two at a time. A receiver that takes locks of its own
// takes them after this one.
using ProgressFn = std::function<void(const AnalyzeProgress&)>;

// Analyses one queued clip on a worker thread, reporting its fraction done.
using ClipTask = std::function<Record(const ClipJob&, const ClipReport&)>;

struct PoolSettings {
  int workers = 1;
  Log log;              // called on the calling thread only
  ProgressFn progress;  // may be empty
  const std::atomic<bool>* cancel = nullptr;
};

struct PoolResult {
  std::map<std::string, Record> finished;  // by clip
  std::exception_ptr failure;              // the first clip's error
  std::string failed_clip;
  bool cancelled = false;  // stopped from outside
};

// Runs `task` for every job of `queue`, updating `progress` (whose reused
// and fresh_total are set) and logging a completion line per clip until the
// first failure or a stop.
PoolResult run_clips(const std::vector<ClipJob>& queue, const ClipTask& task, AnalyzeProgress& progress,
                     const PoolSettings& settings);

// The completion line's mention of a sync that the camera sound contradicts.
std::string mismatch_mention(const Record& r);

}  // namespace tavel::analysis
