/*
 * Formats a progress record as one line of text and keeps that line current on a terminal. Each
 * progress callback stores its record and redraws; a wrapped log call erases the line, forwards
 * the entry and draws the line again, with one mutex held throughout. On a stream that is not a
 * terminal the callback is empty and the log comes back unwrapped. Both callbacks hold a pointer
 * to the object, so it must outlive them.
 */
#include "cli/progress_line.hpp"

#include <unistd.h>

#include <cmath>

#include "tavel/util/numbers.hpp"

namespace tavel::cli {
namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
// Below this share of the fresh work the pace says too little to estimate from.
constexpr double MIN_FRACTION_FOR_ESTIMATE = 0.02;

}  // namespace

// Negative input counts as zero and fractions are dropped: 65.9 gives 1:05 and 3661 gives 1:01:01.
std::string clock_text(double seconds) {
  const auto total = static_cast<long long>(std::max(0.0, std::floor(seconds)));
  const long long h = total / 3600;
  const long long m = (total / 60) % 60;
  const long long s = total % 60;
  char buf[48];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
  }
  return buf;
}

std::string progress_text(const analysis::AnalyzeProgress& progress, double elapsed_s) {
  std::string text = "解析 " + util::fixed(progress.done(), 1) + "/" + std::to_string(progress.total()) +
                     " 本 | 経過 " + clock_text(elapsed_s) + " | 残り 約 ";
  const double fresh_total = static_cast<double>(progress.fresh_total);
  // With no fresh clips to analyse the share is 1, which also avoids dividing by zero.
  const double share = fresh_total > 0 ? progress.fresh_frac / fresh_total : 1.0;
  if (share >= 1.0) return text + clock_text(0);
  if (share < MIN_FRACTION_FOR_ESTIMATE) return text + "--:--";
  // Assumes the rest goes at the pace so far: 60 s at a share of 0.25 leaves 60 * 0.75 / 0.25 =
  // 180 s, shown as 3:00.
  return text + clock_text(elapsed_s * (1.0 - share) / share);
}

ProgressLine::ProgressLine(std::FILE* terminal)
    : terminal_(terminal), active_(::isatty(::fileno(terminal)) == 1), start_(Clock::now()) {}

ProgressLine::~ProgressLine() { clear(); }

analysis::ProgressFn ProgressLine::callback() {
  if (!active_) return {};
  return [this](const analysis::AnalyzeProgress& progress) {
    std::lock_guard lock(mutex_);
    // The first record and a change in the finished count skip the redraw limit.
    const bool clip_finished = !have_progress_ || progress.fresh_done != last_.fresh_done;
    last_ = progress;
    have_progress_ = true;
    draw_locked(clip_finished);
  };
}

Log ProgressLine::wrap(Log log) {
  if (!active_) return log;
  return [this, log = std::move(log)](std::string_view line) {
    std::lock_guard lock(mutex_);
    if (shown_) {
      std::fputs("\r\033[K", terminal_);
      std::fflush(terminal_);
      shown_ = false;
    }
    log(line);
    if (have_progress_) draw_locked(true);
  };
}

void ProgressLine::clear() {
  if (!active_) return;
  std::lock_guard lock(mutex_);
  if (shown_) {
    std::fputs("\r\033[K", terminal_);
    std::fflush(terminal_);
    shown_ = false;
  }
}

void ProgressLine::draw_locked(bool force) {
  const auto now = Clock::now();
  if (!force && shown_ && now - last_draw_ < REDRAW_EVERY) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string text = "\r\033[K" + progress_text(last_, elapsed);
  std::fputs(text.c_str(), terminal_);
  std::fflush(terminal_);
  shown_ = true;
}

}  // namespace tavel::cli
