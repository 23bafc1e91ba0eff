// The live progress line of a long analysis on a terminal: one line on
// standard error, rewritten in place, that log lines (on standard output)
// clear before they print and that is drawn again after them. Nothing of it
// reaches standard output or run.log.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "tavel/analysis/analyze.hpp"
#include "tavel/util/log.hpp"

namespace tavel::cli {

// "解析 4.5/12 本 | 経過 1:05 | 残り 約 2:10": clips done (reused count as
// done) of the total, time since the stage started, and the time left
// estimated from the pace of the clips analysed so far ("残り 約 --:--"
// until there is a pace to go by).
std::string progress_text(const analysis::AnalyzeProgress& progress, double elapsed_s);

// m:ss, or h:mm:ss from an hour on.
std::string clock_text(double seconds);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `terminal` (standard error) only when it is a terminal;
  // otherwise every call does nothing beyond forwarding log lines.
  explicit ProgressLine(std::FILE* terminal = stderr);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool active() const { return active_; }

  // The progress callback for the analysis stage (thread-safe; redraws at
  // most ten times a second, and whenever a clip finishes).
  analysis::ProgressFn callback();
  // `log` wrapped so that each line clears the progress line first.
  Log wrap(Log log);
  // Removes the line from the terminal.
  void clear();

 private:
  void draw_locked(bool force);

  std::FILE* terminal_;
  bool active_ = false;
  std::mutex mutex_;  // guards everything below; taken after the driver's lock
  Clock::time_point start_;
  Clock::time_point last_draw_{};
  analysis::AnalyzeProgress last_;
  bool have_progress_ = false;
  bool shown_ = false;
};

}  // namespace tavel::cli
