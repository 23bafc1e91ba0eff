#include "tavel/analysis/picture/fused_reads.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tavel/analysis/picture/board_likeness.hpp"

namespace tavel::analysis {
namespace {

constexpr double FPS = SAMPLE_FPS;
// Samples either side of a time the report may show that are kept.
constexpr int KEEP_AROUND = 1;
// Events of an end, strongest first, whose frames are kept while reading on.
constexpr std::size_t KEPT_EVENTS = 6;

// Seconds past an event that finding it looks at.
double reach_s() { return event_reach_frames() / FPS; }

// Frames of one end while it is read, by the time they show.
class FrameStore {
 public:
  void add(double t, FrameView frame) {
    height_ = frame.height;
    width_ = frame.width;
    frames_[t].assign(frame.pixels, frame.pixels + frame.frame_size());
  }
  // Drops every frame but those within KEEP_AROUND samples of `times` and
  // those from `from` to `to`.
  void keep_only(const std::vector<double>& times, double from, double to) {
    for (auto it = frames_.begin(); it != frames_.end();) {
      const double t = it->first;
      const bool near = std::any_of(times.begin(), times.end(),
                                    [t](double at) { return std::abs(t - at) <= (KEEP_AROUND + 0.5) / FPS; });
      if (near || (t >= from - 1e-9 && t <= to + 1e-9)) {
        ++it;
      } else {
        it = frames_.erase(it);
      }
    }
  }
  // The frame that shows `t`, if kept.
  const std::vector<std::uint8_t>* at(double t) const {
    const auto it = frames_.lower_bound(t - 0.5 / FPS);
    if (it == frames_.end() || it->first > t + 0.5 / FPS) return nullptr;
    return &it->second;
  }
  int height() const { return height_; }
  int width() const { return width_; }
  // The frames near `times` as frames of the read of `count` frames from `start`.
  KeptFrames kept(const std::vector<double>& times, double start, int count) {
    keep_only(times, 1.0, 0.0);
    KeptFrames out{count, height_, width_, {}};
    for (auto& [t, pixels] : frames_) {
      const int k = static_cast<int>(std::lround((t - start) * FPS));
      if (k >= 0 && k < count) out.frames.emplace(k, std::move(pixels));
    }
    frames_.clear();
    return out;
  }

 private:
  std::map<double, std::vector<std::uint8_t>> frames_;
  int height_ = 0;
  int width_ = 0;
};

// The times the report may show of an end's events: each event's own and the
// point it gives (`offset` from it); and the frames around each event that
// tell how it moved.
std::vector<double> event_times(const std::vector<BoardEvent>& events, double offset) {
  std::vector<double> times;
  for (std::size_t i = 0; i < events.size() && i < KEPT_EVENTS; ++i) {
    times.push_back(events[i].t);
    times.push_back(events[i].t + offset);
    times.push_back(events[i].t - 1.0 / FPS);
    times.push_back(events[i].t + 1.0 / FPS);
  }
  return times;
}

// How the thing of each of an end's first events moved, from the frames
// around it: the frame next to the event on the side where it is in the
// band (before a head exit, after a tail entry) against the ones either side
// of it, with the band two frames the other way as the empty band. The
// frame further from the event comes first in the way the thing leaves.
void measure_moves(std::vector<BoardEvent>& events, const FrameStore& frames, double noise, bool head) {
  if (frames.height() <= 0 || frames.width() <= 0) return;
  const BandSlices slices = band_slices(frames.height(), frames.width());
  const double in = head ? -1.0 / FPS : 1.0 / FPS;
  for (std::size_t i = 0; i < events.size() && i < KEPT_EVENTS; ++i) {
    BoardEvent& e = events[i];
    const auto* shown = frames.at(e.t + in);
    const auto* empty = frames.at(e.t - 2 * in);
    if (!shown || !empty) continue;
    const auto motion = [&](const std::vector<std::uint8_t>* from) {
      if (!from) return BlockMotion{};
      return block_motion(from->data(), shown->data(), empty->data(), frames.height(), frames.width(),
                          slices[e.band], noise);
    };
    if (const auto l = leaving(motion(frames.at(e.t + 2 * in)), motion(frames.at(e.t)), e.band)) {
      e.rigidity = l->rigidity;
      e.outward = l->outward;
    }
  }
}

// Frames of one read that belong to its chunk: a read may bring one frame
// more than its length holds, which the next chunk brings again.
int frames_of(const FrameStack& frames, const ReadWindow& chunk, bool to_the_end) {
  if (to_the_end) return frames.count;
  return std::min(frames.count, static_cast<int>(std::lround(chunk.length * FPS)));
}

std::vector<ReadWindow> chunks_of(const ReadWindow& window, bool backward) {
  if (window.length <= 1.5 * FUSED_CHUNK_S) return {window};
  std::vector<ReadWindow> chunks;
  const double end = window.start + window.length;
  double done = 0.0;
  while (window.length - done > 1.5 * FUSED_CHUNK_S) {
    chunks.push_back(backward ? ReadWindow{end - done - FUSED_CHUNK_S, FUSED_CHUNK_S}
                              : ReadWindow{window.start + done, FUSED_CHUNK_S});
    done += FUSED_CHUNK_S;
  }
  if (backward) {
    // Whole frames back from the chunk after it, so that frames join.
    const double left = std::floor((window.length - done) * FPS + 1e-6) / FPS;
    chunks.push_back({end - done - left, left});
  } else {
    chunks.push_back({window.start + done, window.length - done});
  }
  return chunks;
}

// What the reads of one end brought: the features of every frame read, the
// board events found in them, strongest first, and the frames kept.
struct EndRead {
  FrameFeatures features;
  std::vector<BoardEvent> events;
  FrameStore frames;
};

// The claps board events are paired with: the camera's, then the recorder's.
struct Claps {
  const std::vector<Onset>& camera;
  const std::vector<Onset>& recorder;
};

constexpr double NEVER = std::numeric_limits<double>::infinity();

// Reads the head forward until its exit is decided and settled, or no clap
// is left for a later exit to pair with.
EndRead read_head(const ReadWindow& window, double exit_last, const FrameReader& read, const Claps& claps,
                  bool sound) {
  // With sound an exit lies at most 3 s after a clap.
  double horizon = sound ? -NEVER : exit_last;
  for (const auto* onsets : {&claps.camera, &claps.recorder}) {
    for (const auto& o : *onsets) {
      if (sound) horizon = std::max(horizon, std::min(exit_last, o.t + CLAP_BEFORE_EXIT_MAX_S));
    }
  }
  EndRead end;
  FeatureSeries series;
  const auto chunks = head_chunks(window);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ReadWindow& chunk = chunks[i];
    const bool last = i + 1 == chunks.size();
    const FrameStack frames = read(chunk.start, chunk.length);
    const int n = frames_of(frames, chunk, last);
    for (int k = 0; k < n; ++k) {
      series.add(frames.view().sub(k, 1));
      end.frames.add(chunk.start + k / FPS, frames.view().sub(k, 1));
    }
    const double read_to = chunk.start + n / FPS;
    end.features = series.features(window.start);
    end.events = board_exits(end.features, 0.0, exit_last, FUSED_THETA);
    measure_moves(end.events, end.frames, end.features.noise, true);
    if (last) break;
    std::vector<std::string> unused;
    const EndChoice leaving = choose_exit(end.events, sound, claps.camera, unused, claps.recorder);
    const bool settled = leaving.decided && leaving.event->t + reach_s() <= read_to;
    if (settled || horizon + reach_s() <= read_to || n == 0) break;
    std::vector<double> times = event_times(end.events, -PRE_S);
    times.push_back(window.start);
    end.frames.keep_only(times, read_to - PRE_S - reach_s(), read_to);
  }
  return end;
}

// Reads the tail backward from its end until its entry is decided and
// settled, or no clap is left for an earlier entry to pair with.
EndRead read_tail(const ReadWindow& window, double entry_first, double duration_s, const FrameReader& read,
                  const Claps& claps, bool sound) {
  // With sound an entry lies at most 3 s before a clap.
  double horizon = sound ? NEVER : entry_first;
  for (const auto* onsets : {&claps.camera, &claps.recorder}) {
    for (const auto& o : *onsets) {
      if (sound && o.t >= entry_first - 1e-9) {
        horizon = std::min(horizon, std::max(entry_first, o.t - CLAP_AFTER_ENTRY_MAX_S));
      }
    }
  }
  EndRead end;
  FeatureSeries series;
  double read_from = window.start + window.length;
  double last_frame = read_from;
  const auto chunks = tail_chunks(window);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ReadWindow& chunk = chunks[i];
    const FrameStack frames = read(chunk.start, chunk.length);
    const int n = frames_of(frames, chunk, i == 0);
    FeatureSeries earlier;
    for (int k = 0; k < n; ++k) {
      earlier.add(frames.view().sub(k, 1));
      end.frames.add(chunk.start + k / FPS, frames.view().sub(k, 1));
    }
    if (i == 0) last_frame = chunk.start + (n - 1) / FPS;
    earlier.append(std::move(series));
    series = std::move(earlier);
    read_from = chunk.start;
    end.features = series.features(read_from);
    end.events = board_entries(end.features, entry_first, duration_s, FUSED_THETA);
    measure_moves(end.events, end.frames, end.features.noise, false);
    if (i + 1 == chunks.size()) break;
    std::vector<std::string> unused;
    const EndChoice coming = choose_entry(end.events, sound, claps.camera, unused, claps.recorder);
    const bool settled = coming.decided && coming.event->t - reach_s() >= read_from;
    if (settled || horizon - reach_s() >= read_from || n == 0) break;
    std::vector<double> times = event_times(end.events, POST_S);
    times.push_back(last_frame);
    end.frames.keep_only(times, read_from, read_from + POST_S + reach_s());
  }
  return end;
}

}  // namespace

std::vector<ReadWindow> head_chunks(const ReadWindow& window) { return chunks_of(window, false); }

std::vector<ReadWindow> tail_chunks(const ReadWindow& window) { return chunks_of(window, true); }

bool fused_reads_whole(double duration_s) {
  const auto windows = judge_windows(duration_s);
  return head_chunks(windows[0]).size() == 1 && tail_chunks(windows[1]).size() == 1;
}

FusedDecision decide_fused(double duration_s, const FrameReader& read, const std::vector<Onset>& onsets,
                           bool sound, const FrameKeeper& keep, const std::vector<Onset>& recorder) {
  const Claps claps{onsets, recorder};
  FusedDecision d;
  d.sound = sound;
  if (!sound) d.notes.emplace_back("カメラ音声がないため、fused 判定は映像だけで決めた");
  const auto windows = judge_windows(duration_s);

  // A board leaving by the end of the edge judge's latest burst window.
  EndRead head = read_head(windows[0], duration_s * HEAD_SCAN_RATIO + BURST_TO_S, read, claps, sound);
  d.head_frames = head.features.count;
  d.noise = head.features.noise;
  const EndChoice leaving = choose_exit(std::move(head.events), sound, claps.camera, d.notes, claps.recorder);
  d.head = leaving.event;
  if (leaving.decided) d.in_s = std::max(0.0, d.head->t - PRE_S);
  if (!d.head)
    d.notes.emplace_back("頭の走査で板の退場が見つからないため、インをクリップ頭にした（head_fallback）");
  if (keep && head.features.count > 0) {
    std::vector<double> times = {head.features.start};
    if (d.head) times.insert(times.end(), {d.head->t, d.head->t - PRE_S});
    keep(head.frames.kept(times, head.features.start, head.features.count), head.features.start);
  }

  // A board coming in from the half-way point on.
  EndRead tail = read_tail(windows[1], duration_s * TAIL_SCAN_RATIO, duration_s, read, claps, sound);
  d.tail_frames = tail.features.count;
  const EndChoice coming = choose_entry(std::move(tail.events), sound, claps.camera, d.notes, claps.recorder);
  d.tail = coming.event;
  if (coming.decided) d.out_s = std::min(duration_s, d.tail->t + POST_S);
  if (keep && tail.features.count > 0) {
    const double last_frame = tail.features.time(tail.features.count - 1);
    std::vector<double> times = {last_frame};
    if (d.tail) times.insert(times.end(), {d.tail->t, std::min(d.tail->t + POST_S, last_frame)});
    keep(tail.frames.kept(times, tail.features.start, tail.features.count), tail.features.start);
  }
  return d;
}

}  // namespace tavel::analysis
