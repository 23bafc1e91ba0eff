// The edge-motion slate detector (judge "edge"): finds where a clapperboard
// leaves the frame at the head of a clip and enters it at the tail, from the
// picture alone. A clip is read at a low rate and size in grey; the motion is
// measured per edge band and in the centre; a candidate time scores high when
// one edge band outmoves the centre during the burst window and is still in
// the quiet window after it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavel/media/y4m.hpp"

namespace tavel::analysis {

inline constexpr int SAMPLE_FPS = 8;          // frames per second read from a clip
inline constexpr int WIDTH = 320;             // width of the frames read; the height keeps the aspect, even
inline constexpr double BAND_RATIO = 0.15;    // edge band thickness, share of the height or width
inline constexpr double BURST_FROM_S = -0.3;  // burst window: t - 0.3 s ...
inline constexpr double BURST_TO_S = 0.7;     // ... to t + 0.7 s
inline constexpr double QUIET_FROM_S = 1.5;   // quiet window: t + 1.5 s ...
inline constexpr double QUIET_TO_S = 3.0;     // ... to t + 3.0 s
inline constexpr double EPS = 0.5;            // added to the centre motion in the burst ratio
inline constexpr std::array<std::string_view, 4> BANDS = {"top", "bottom", "left", "right"};  // tie order
inline constexpr double THETA = 0.565;          // a scan maximum at or above this decides an end
inline constexpr double PRE_S = 1.0;            // in point = head time - PRE_S
inline constexpr double POST_S = 1.0;           // out point = tail time + POST_S
inline constexpr double SCAN_STEP_S = 0.25;     // spacing of candidate times
inline constexpr double HEAD_SCAN_RATIO = 0.3;  // head scan: the first 30 % of the clip
inline constexpr double TAIL_SCAN_RATIO = 0.5;  // tail scan: from the half-way point to the end

// Consecutive grey frames (8 bits per pixel, rows top to bottom) that live
// elsewhere, usually in a FrameStack. Cheap to copy; never owns pixels.
struct FrameView {
  const std::uint8_t* pixels = nullptr;
  int count = 0;
  int height = 0;
  int width = 0;

  std::size_t frame_size() const {
    return static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
  }
  // Frames [first, first + n) of this view.
  FrameView sub(int first, int n) const { return {pixels + frame_size() * first, n, height, width}; }
};

// The frames of one read: frame k shows the clip at start + k / fps.
struct FrameStack {
  int count = 0;
  int height = 0;
  int width = 0;
  std::vector<std::uint8_t> pixels;  // count x height x width bytes

  FrameView view() const { return {pixels.data(), count, height, width}; }
};

// Some frames of one read, by their index in it: the read had `count`
// frames of `height` x `width`.
struct KeptFrames {
  int count = 0;
  int height = 0;
  int width = 0;
  std::map<int, std::vector<std::uint8_t>> frames;
};

// One region of a frame: rows [row0, row1) and columns [col0, col1).
struct Region {
  int row0 = 0;
  int row1 = 0;
  int col0 = 0;
  int col1 = 0;

  std::int64_t pixels() const {
    return static_cast<std::int64_t>(std::max(0, row1 - row0)) * std::max(0, col1 - col0);
  }
  bool operator==(const Region&) const = default;
};

// The four edge bands (they overlap in the corners) and the centre that none
// of them covers.
struct BandSlices {
  Region top, bottom, left, right, center;
  // By name: "top", "bottom", "left", "right" or "center".
  const Region& operator[](std::string_view name) const;
};

// Motion series: per pair of consecutive frames, the mean absolute grey-level
// difference over each region.
struct BandSeries {
  std::vector<double> top, bottom, left, right, center;
  const std::vector<double>& operator[](std::string_view name) const;
};

// The score of one candidate time.
struct EdgeScore {
  double t = 0.0;             // candidate time in the clip, seconds
  double score = 0.0;         // burst x stillness
  std::string band;           // the edge band that moved most in the burst window
  double burst = 0.0;         // that band's burst motion / (centre motion + EPS)
  double band_motion = 0.0;   // that band's mean motion in the burst window
  double quiet_motion = 0.0;  // that band's mean motion in the quiet window

  bool operator==(const EdgeScore&) const = default;
};

// The outcome for one clip. `head` and `tail` are the best scores of their
// scans, kept even below the threshold.
struct EdgeDecision {
  std::optional<double> in_s;
  std::optional<double> out_s;
  std::optional<EdgeScore> head;
  std::optional<EdgeScore> tail;
};

// (seconds read so far, seconds to read). See read_gray for the thread.
using ReadProgress = std::function<void(double, double)>;
// Scores of the candidate times from t0 to t1 (seconds).
using ScanFunction = std::function<std::vector<EdgeScore>(double t0, double t1)>;

// A ffmpeg read that ended with a non-zero exit status.
class FrameReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

BandSlices band_slices(int height, int width, double ratio = BAND_RATIO);

// Five empty series when the view holds fewer than 2 frames.
BandSeries band_diffs(FrameView frames);

EdgeScore score_frames(FrameView burst, FrameView quiet, double t = 0.0);

// The stretch of a clip one read covers.
struct ReadWindow {
  double start = 0.0;
  double length = 0.0;
  bool operator==(const ReadWindow&) const = default;
};

// What scan() reads for the candidates t0..t1 of a clip of `duration_s`:
// from the first burst window to the last quiet one, inside the clip.
ReadWindow scan_window(double t0, double t1, double duration_s);

// The two reads both picture judges make of a clip of `duration_s`: the head
// scan's and the tail scan's.
std::array<ReadWindow, 2> judge_windows(double duration_s);

// ffmpeg's input options that pick `window` (before its "-i"), with the
// calling thread's decoder threads (media::DecoderThreads).
std::vector<std::string> window_options(const ReadWindow& window);

// ffmpeg's output options that make grey frames, `fps` per second, `width`
// wide, as a yuv4mpegpipe stream (before the output's target).
std::vector<std::string> gray_output_options(int fps = SAMPLE_FPS, int width = WIDTH);

// Grey frames arriving as that stream, chunk by chunk, gathered into a stack.
class GrayFrames {
 public:
  GrayFrames() = default;
  GrayFrames(const GrayFrames&) = delete;  // the reader writes into stack_
  GrayFrames& operator=(const GrayFrames&) = delete;

  // Keeps the first error of the stream and ignores what follows it.
  void feed(std::string_view chunk);
  // The frames, a last incomplete one dropped; `width` when the stream never
  // stated one. Throws FrameReadError naming `source` when the stream was not
  // grey frames.
  FrameStack finish(int width, std::string_view source);
  std::size_t bytes() const { return stack_.pixels.size(); }

 private:
  FrameStack stack_;
  media::Y4mReader reader_{stack_.pixels};
  std::string error_;
};

// Grey frames arriving as that stream, chunk by chunk, handed on one at a
// time as each is whole (a view of one frame, valid during the call).
class GrayFrameStream {
 public:
  using Sink = std::function<void(FrameView frame)>;
  explicit GrayFrameStream(Sink sink) : sink_(std::move(sink)) {}
  GrayFrameStream(const GrayFrameStream&) = delete;  // the reader writes into pending_
  GrayFrameStream& operator=(const GrayFrameStream&) = delete;

  // Keeps the first error of the stream (or of the sink) and ignores what follows it.
  void feed(std::string_view chunk);
  // Throws FrameReadError naming `source` when the stream was not grey frames.
  void finish(std::string_view source);
  std::size_t frames() const { return handed_; }

 private:
  Sink sink_;
  std::vector<std::uint8_t> pending_;
  media::Y4mReader reader_{pending_};
  std::size_t handed_ = 0;
  std::string error_;
};

// The edge judge's scan of one read taken a frame at a time: the motion
// series it scores from, and of the frames only those the report may show
// (those around the best time so far, PRE_S before and POST_S after it, and
// the first and last frames), or all of them while the read is short.
class EdgeScan {
 public:
  // Reads of at most this many frames keep every frame.
  static constexpr int KEEP_ALL = 240;

  // The read covering `window`, scored at `times`.
  EdgeScan(ReadWindow window, std::vector<double> times, double fps = SAMPLE_FPS);
  void add(FrameView frame);
  // What scores_from_frames gives for the times from every frame added.
  std::vector<EdgeScore> scores() const;
  // The frames kept; call once, after the last frame.
  KeptFrames take_frames();

  const ReadWindow& window() const { return window_; }
  const std::vector<double>& times() const { return times_; }

 private:
  void keep_around(double t);
  void keep_best();
  void prune();
  std::pair<int, int> span_of(double t) const;

  ReadWindow window_;
  std::vector<double> times_;
  double fps_;
  BandSeries series_;
  BandSlices slices_{};
  KeptFrames kept_;
  // The last frames, oldest first; while a frame is added, the newest is the one before it.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> recent_;
  std::size_t scored_ = 0;  // times whose windows lie wholly in the frames added
  std::optional<EdgeScore> best_;
};

// One read of `window` streamed through an EdgeScan of `times`.
EdgeScan scan_read(const std::filesystem::path& clip, const ReadWindow& window, std::vector<double> times,
                   const ReadProgress& progress = {});

// Reads `duration` seconds from `start` as grey frames, `fps` per second,
// `width` wide. With `progress`, ffmpeg's progress lines are followed while it
// runs; the callback is called on the thread that called read_gray, its
// errors are ignored, and it is called a last time with (duration, duration).
// Throws FrameReadError when ffmpeg fails or its output is not grey frames,
// media::ToolNotFound when it cannot be started.
FrameStack read_gray(const std::filesystem::path& clip, double start, double duration, int fps = SAMPLE_FPS,
                     int width = WIDTH, const ReadProgress& progress = {});

// Seconds reached, from one line of ffmpeg's "-progress" output
// ("out_time_ms=" counts microseconds despite its name); nothing for any other
// line or a value that is not a whole number. Never negative.
std::optional<double> progress_seconds(std::string_view line);

// One score per candidate time, in order; the windows are cut from `frames`,
// whose first frame shows time `start`. Windows reaching outside the frames
// use what exists.
std::vector<EdgeScore> scores_from_frames(FrameView frames, double start, const std::vector<double>& times,
                                          double fps = SAMPLE_FPS);
// The same from the band_diffs `series` of `count` frames.
std::vector<EdgeScore> scores_from_series(const BandSeries& series, int count, double start,
                                          const std::vector<double>& times, double fps = SAMPLE_FPS);

// t0, t0 + step, ... up to t1 (inclusive on the grid), rounded to 3 decimals.
std::vector<double> scan_times(double t0, double t1, double step = SCAN_STEP_S);

// One read covering every candidate from t0 to t1 of a clip of `duration_s`.
std::vector<EdgeScore> scan(const std::filesystem::path& clip, double t0, double t1, double duration_s,
                            double step = SCAN_STEP_S, const ReadProgress& progress = {});

// The score of the single time t.
EdgeScore edge_motion(const std::filesystem::path& clip, double t);

// Calls `scan_fn` exactly twice, head range first, tail range second.
EdgeDecision decide(double duration_s, const ScanFunction& scan_fn, double theta = THETA, double pre = PRE_S,
                    double post = POST_S);

// The judge's label for the cache, "edge:0.565:1:1" with the defaults.
std::string analyzer_key(double theta = THETA, double pre = PRE_S, double post = POST_S);

}  // namespace tavel::analysis
