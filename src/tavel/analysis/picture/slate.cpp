/*
 * Decides at which frames a clip's take begins and ends, from claps in the sound, still frames
 * shown to a judge, picture motion, or sound and picture together. Each of the three detect
 * functions starts from a result that spans the whole clip, overwrites only the ends it could
 * decide, and passes through clamp last, which repairs or drops impossible ends. On the judge's
 * route, onsets pick the times, prepared frames go out in small calls, and the confirmed in point
 * then limits where the out point is sought. Frame files are named by clip key and time, so a
 * later run finds and reuses them.
 */
#include "tavel/analysis/picture/slate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "tavel/intake/match.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/hash.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::analysis {
namespace {

namespace fs = std::filesystem;

// Goes through decimal text, so the result is the double nearest to the printed number:
// 0.30000000000000004 at 3 decimals becomes plain 0.3.
double round_to(double value, int decimals) {
  return std::strtod(util::fixed(value, decimals).c_str(), nullptr);
}

// A time exactly between two frames goes to the even one: 0.5 s at 25 fps is 12.5 and gives frame
// 12.
std::int64_t frame_at(double t, double fps) { return util::round_half_even(t * fps); }

std::vector<std::string> as_strings(auto views) { return {views.begin(), views.end()}; }

// Gives the bare file name without its directory, or an empty string when the set has no full
// view.
std::string full_name(const FrameSet& set) {
  const auto it = set.paths.find("full");
  return it == set.paths.end() ? std::string() : it->second.filename().string();
}

// The out frame is exclusive, so nb_frames means "up to the last frame". A route that finds
// nothing can leave this result as it is.
SlateResult fresh_result(std::int64_t nb_frames, std::int64_t candidates) {
  SlateResult r;
  r.in_frame = 0;
  r.in_method = std::string(HEAD_FALLBACK);
  r.out_frame = nb_frames;
  r.out_method = std::string(FALLBACK);
  r.candidates = candidates;
  return r;
}

// A clip whose duration cannot be known cannot be judged: its take stays
// the whole clip.
bool judgeable(double fps, std::int64_t nb_frames) { return fps > 0 && std::isfinite(fps) && nb_frames > 0; }

constexpr std::string_view UNJUDGEABLE_NOTE =
    "フレームレートかフレーム数が不明のため、イン・アウトを判定しなかった";

// The entries of `sets` run parallel to the judgment's times, flags and wheres; a time whose frame
// could not be prepared keeps an empty slot, so the indexes still match.
struct Call {
  Judgment judgment;
  std::vector<std::optional<FrameSet>> sets;  // per requested time
};

// Everything one clip's judge path needs.
struct JudgePath {
  // Holds references only, so it must not outlive the arguments of detect; `result` is the same
  // object the caller goes on filling.
  const fs::path& clip;
  const std::string& key;
  double duration;
  const fs::path& frames_dir;
  Judge& judge;
  const FramePreparer& preparer;
  SlateResult& result;

  // Makes one judge call and books it in the result: calls, tokens, notes and the judgment itself.
  // `times` must not be empty, since the error note reads its first entry, and may hold no more
  // entries than there are labels.
  Call call(std::string_view kind, const std::vector<double>& times, const std::vector<std::string>& views) {
    Call c;
    c.judgment.kind = std::string(kind);
    c.judgment.flags.assign(times.size(), std::nullopt);
    c.judgment.wheres.assign(times.size(), "");
    std::vector<FrameSet> existing;
    for (double t : times) {
      auto set = preparer(clip, key, t, duration, frames_dir);
      // The preparer may have moved the time into the clip, so the time really shown is recorded;
      // without a frame the requested one stands.
      c.judgment.times.push_back(set ? set->t : t);
      if (set) existing.push_back(*set);
      c.sets.push_back(std::move(set));
    }
    if (!existing.empty()) {
      const JudgeReply reply = judge.judge(existing, views);
      result.vision_calls += 1;
      result.input_tokens += reply.input_tokens;
      result.output_tokens += reply.output_tokens;
      // Labels count only the frames that were sent, so they are dealt out again here. With three
      // times and the middle frame missing, "a" belongs to slot 0 and "b" to slot 2. A slot
      // without an answer keeps an absent flag, which is not the same as false.
      std::size_t label = 0;
      for (std::size_t i = 0; i < times.size(); ++i) {
        if (!c.sets[i]) continue;
        const auto answer = reply.answers.find(std::string(LABELS[label++]));
        if (answer == reply.answers.end()) continue;
        c.judgment.flags[i] = answer->second.slate;
        c.judgment.wheres[i] = answer->second.where;
      }
      c.judgment.error = reply.error;
    } else {
      c.judgment.error = "no_frames";
    }
    if (!c.judgment.error.empty()) {
      result.notes.push_back(
          fmt::format("{} t={}s 判定エラー({})", kind, util::fixed(times.front(), 2), c.judgment.error));
    }
    // Only head calls get a verdict. Absent flags do not count as seen, so missing frames or
    // answers can only make a confirmation harder.
    if (kind == "head") {
      const auto seen =
          std::count(c.judgment.flags.begin(), c.judgment.flags.end(), std::optional<bool>(true));
      c.judgment.verdict = seen >= MIN_TRUE;
    }
    // Failed calls are recorded too, with their error text.
    result.judgments.push_back(c.judgment);
    return c;
  }
};

struct Hit {
  double t = 0.0;
  FrameSet set;
};

// The frames of a call whose flag is true, in time order.
std::vector<Hit> hits_of(const Call& c) {
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < c.sets.size(); ++i) {
    // Comparing the optional with true leaves out both "no" and "no answer".
    if (c.sets[i] && c.judgment.flags[i] == true) hits.push_back({c.sets[i]->t, *c.sets[i]});
  }
  // Callers take the last hit as the latest one, but tail calls ask newest first, so the order has
  // to be restored here.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
  return hits;
}

// Works in order: head candidates, then a scan of the head if there were none, then the tail. The
// head must come first because its time sets the earliest allowed out point.
void detect_with_judge(SlateResult& r, JudgePath& path, const std::vector<Onset>& onsets, double fps) {
  const double duration = path.duration;
  const auto method_opt = path.judge.method();
  const std::string method = method_opt ? *method_opt : std::string(VISION_METHOD);
  const auto views = as_strings(VIEWS);

  std::vector<Onset> head_pool;
  for (const auto& o : onsets) {
    if (o.t <= duration * HEAD_RATIO) head_pool.push_back(o);
  }
  const auto head = strongest(head_pool, HEAD_MAX_CANDIDATES);
  std::optional<double> base;
  // The candidates come in time order, so the earliest confirmed one wins, not the loudest, and
  // the later ones cost no call.
  for (const auto& candidate : head) {
    std::vector<double> times;
    for (double offset : FRAME_OFFSETS) times.push_back(candidate.t + offset);
    const Call c = path.call("head", times, views);
    if (c.judgment.verdict == true) {
      // The in point is the time of the clap itself; the frames around it only confirm it.
      r.in_frame = frame_at(candidate.t, fps);
      r.in_method = method;
      r.in_frames.clear();
      if (c.sets[1]) r.in_frames.push_back(full_name(*c.sets[1]));
      base = candidate.t;
      break;
    }
  }
  if (!head.empty() && !base) {
    r.notes.push_back(
        fmt::format("頭の候補 {} 件がどれも「有り」にならないため、インをクリップ頭にした（head_fallback）",
                    head.size()));
  }
  // The scan runs only when the head has no onset at all. Candidates the judge turned down do not
  // lead to it.
  if (head.empty()) {
    std::vector<double> times;
    for (int i = 0;; ++i) {
      // Each time is computed from the index, so no rounding error builds up; the small slack
      // below keeps a step that falls exactly on the limit.
      const double t = i * HEAD_SCAN_STEP_S;
      if (t > duration * HEAD_RATIO + 1e-9) break;
      times.push_back(round_to(t, 3));
    }
    std::optional<Hit> last_seen;
    for (std::size_t from = 0; from < times.size(); from += SCAN_BATCH) {
      const std::vector<double> batch(
          times.begin() + static_cast<std::ptrdiff_t>(from),
          times.begin() + static_cast<std::ptrdiff_t>(std::min(times.size(), from + SCAN_BATCH)));
      const Call c = path.call("scan", batch, views);
      const auto hits = hits_of(c);
      // Each batch with a hit moves the in point on to its latest hit. A batch without one ends
      // the scan only if something was seen before and the call succeeded, as a failed call says
      // nothing about the picture.
      if (!hits.empty()) {
        last_seen = hits.back();
      } else if (last_seen && c.judgment.error.empty()) {
        break;  // the board has left the frame
      }
    }
    if (last_seen) {
      r.in_frame = frame_at(last_seen->t, fps);
      r.in_method = method + "_scan";
      r.in_frames = {full_name(last_seen->set)};
      base = last_seen->t;
    }
  }

  // Without an in point the minimum gap is counted from the clip's start.
  const double from = base.value_or(0.0);
  std::vector<Onset> tail_pool;
  for (const auto& o : onsets) {
    if (o.t >= duration * TAIL_RATIO && o.t >= from + TAIL_MIN_GAP_S) tail_pool.push_back(o);
  }
  auto tail = strongest(tail_pool, TAIL_MAX_CANDIDATES);
  // Relies on strongest returning time order. Asking from the end backward means the first batch
  // with a hit holds the latest confirmed clap, and earlier batches need no call.
  std::reverse(tail.begin(), tail.end());  // newest first
  const auto tail_views = as_strings(TAIL_VIEWS);
  for (std::size_t start = 0; start < tail.size(); start += TAIL_BATCH) {
    std::vector<double> times;
    for (std::size_t i = start; i < std::min(tail.size(), start + TAIL_BATCH); ++i)
      times.push_back(tail[i].t);
    const Call c = path.call("tail", times, tail_views);
    const auto hits = hits_of(c);
    if (!hits.empty()) {
      // Uses the time of the frame shown, which the preparer may have clamped, not the onset's own
      // time.
      r.out_frame = frame_at(hits.back().t, fps);
      r.out_method = method;
      r.out_frames = {full_name(hits.back().set)};
      break;
    }
  }
}

// Takes the loudest onset near each end without looking at the picture. An end with no onset in
// its range keeps the fallback, and a frame that cannot be prepared costs only the picture name,
// not the point.
void detect_by_sound(SlateResult& r, const std::vector<Onset>& onsets, double fps, double duration,
                     const std::function<std::optional<FrameSet>(double)>& prepare) {
  auto loudest = [&](auto&& in_range) -> std::optional<Onset> {
    std::optional<Onset> best;
    for (const auto& o : onsets) {
      // The strict comparison keeps the earlier of two equally loud onsets.
      if (in_range(o.t) && (!best || o.ratio > best->ratio)) best = o;
    }
    return best;
  };
  if (const auto head = loudest([&](double t) { return t <= duration * EDGE_RATIO_AUDIO; })) {
    r.in_frame = frame_at(head->t, fps);
    r.in_method = "audio";
    r.in_frames.clear();
    if (const auto set = prepare(head->t)) r.in_frames.push_back(full_name(*set));
  }
  if (const auto tail = loudest([&](double t) { return t >= duration * (1.0 - EDGE_RATIO_AUDIO); })) {
    r.out_frame = frame_at(tail->t, fps);
    r.out_method = "audio";
    r.out_frames.clear();
    if (const auto set = prepare(tail->t)) r.out_frames.push_back(full_name(*set));
  }
}

// Rounds for the record only; the frames are computed from the unrounded seconds.
EdgePoint edge_point(const EdgeScore& s) { return {s.t, round_to(s.score, 4), s.band, round_to(s.burst, 4)}; }

// Sets the ends a picture judge decided, in the clip's frames, with its method.
void place_ends(SlateResult& r, std::optional<double> in_s, std::optional<double> out_s,
                std::string_view method, double fps, std::int64_t nb_frames) {
  if (in_s) {
    r.in_frame = frame_at(*in_s, fps);
    r.in_method = std::string(method);
  }
  if (out_s) {
    // An out point that lands just past the last frame is pulled back to the end. Otherwise clamp
    // would reject it and the judge's method would be lost.
    r.out_frame = std::min(nb_frames, frame_at(*out_s, fps));
    r.out_method = std::string(method);
  }
}

// Optional values that are absent stay absent.
BoardEvent rounded(BoardEvent e) {
  e.t = round_to(e.t, 4);
  e.strength = round_to(e.strength, 4);
  e.step = round_to(e.step, 4);
  e.motion = round_to(e.motion, 4);
  if (e.rigidity) e.rigidity = round_to(*e.rigidity, 4);
  if (e.outward) e.outward = round_to(*e.outward, 4);
  return e;
}

}  // namespace

// A head call with three times is represented by its middle one, other calls by their first.
double Judgment::t() const {
  if (times.empty()) return 0.0;
  return kind == "head" && times.size() == 3 ? times[1] : times.front();
}

// Pads the time to seven characters, so 1.25 s of key "A" in view "full" gives
// "A_t0001.25_full.png" and names sort by time up to 9999.99. Times that round to the same
// hundredth share a name. is_frame_file_of parses this form, so the two must change together.
std::string frame_file_name(std::string_view key, double t, std::string_view view) {
  std::string stamp = util::fixed(t, 2);
  if (stamp.size() < 7) stamp.insert(0, 7 - stamp.size(), '0');
  return fmt::format("{}_t{}_{}.png", key, stamp, view);
}

// A name that was altered or cut gets a hash of the original name, so that two clips whose cleaned
// names coincide do not share frame files.
std::string frame_key(std::string_view clip) {
  // Long names are cut so that key, time and view stay inside the 255 bytes
  // a file name may have.
  constexpr std::size_t MAX_SAFE = 160;
  std::string key = intake::safe(clip);
  if (key == clip && key.size() <= MAX_SAFE) return key;
  if (key.size() > MAX_SAFE) key.resize(MAX_SAFE);
  return key + fmt::format("~{:016x}", util::fnv1a(clip));
}

// Checks the whole name, not just the prefix, because one key may begin another. For key "A", the
// file "A_t1_t0001.25_full.png" of key "A_t1" is refused, as "1_t0001" is not all digits.
bool is_frame_file_of(std::string_view name, std::string_view key) {
  if (!name.starts_with(key) || !name.substr(key.size()).starts_with("_t")) return false;
  std::string_view rest = name.substr(key.size() + 2);  // "0001.25_full.png"
  const auto dot = rest.find('.');
  // Wants at least one digit before the dot and an underscore after two decimals; the size test
  // comes first so that the index stays in range.
  if (dot == 0 || dot == std::string_view::npos || rest.size() < dot + 4 || rest[dot + 3] != '_')
    return false;
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1, 2))) return false;
  rest.remove_prefix(dot + 4);
  return std::any_of(VIEWS.begin(), VIEWS.end(), [&](std::string_view view) {
    return rest.size() == view.size() + 4 && rest.starts_with(view) && rest.ends_with(".png");
  });
}

// Seeks before opening the input and takes the PNG from the pipe, so no temporary file is needed.
std::optional<Image> grab_frame(const fs::path& clip, double t) {
  const std::vector<std::string> args = {media::ffmpeg(),
                                         "-v",
                                         "error",
                                         "-ss",
                                         util::fixed(std::max(t, 0.0), 3),
                                         "-i",
                                         clip.string(),
                                         "-frames:v",
                                         "1",
                                         "-f",
                                         "image2pipe",
                                         "-vcodec",
                                         "png",
                                         "-"};
  const auto result = media::run(args);
  // ffmpeg can exit with 0 and write nothing when the seek lands behind the last frame, hence the
  // second test.
  if (result.exit_status != 0 || result.out.empty()) return std::nullopt;
  return decode_image(result.out);
}

std::optional<FrameSet> prepare_frames(const fs::path& clip, const std::string& key, double t,
                                       double duration_s, const fs::path& frames_dir) {
  // Stays 0.05 s short of the end so that a frame is left to read: in a 10 s clip, 10.2 becomes
  // 9.95. The inner max keeps the upper bound from dropping below zero in very short clips.
  t = std::clamp(t, 0.0, std::max(duration_s - 0.05, 0.0));
  FrameSet set{t, {}};
  bool all_exist = true;
  for (auto view : VIEWS) {
    const auto path = frames_dir / frame_file_name(key, t, view);
    // A frame that cannot even be looked at is made again.
    std::error_code ec;
    all_exist = all_exist && fs::exists(path, ec);
    set.paths[std::string(view)] = path;
  }
  // Files are reused only when all views exist; if one is missing, all are written again from a
  // single grab.
  if (all_exist) return set;

  const auto frame = grab_frame(clip, t);
  if (!frame) return std::nullopt;
  fs::create_directories(frames_dir);
  const int w = frame->width;
  const int h = frame->height;
  // A picture narrower than the crop is taken at its full width, which keeps every rectangle below
  // inside the picture.
  const int cw = std::min(CROP_WIDTH, w);
  const int full_h =
      std::max<int>(1, static_cast<int>(util::round_half_even(static_cast<double>(h) * FULL_WIDTH / w)));
  const int x0 = (w - cw) / 2;
  util::replace_file(set.paths.at("full"), encode_png(resize_bicubic(*frame, FULL_WIDTH, full_h)));
  util::replace_file(set.paths.at("right"), encode_png(crop(*frame, w - cw, 0, cw, h)));
  util::replace_file(set.paths.at("left"), encode_png(crop(*frame, 0, 0, cw, h)));
  util::replace_file(set.paths.at("top"), encode_png(crop(*frame, x0, 0, cw, std::max(1, h / 2))));
  return set;
}

// Picks by loudness but returns the picks in input order: ratios 5, 2, 9 with n = 2 give 5, 9.
// Among equals the earlier one is kept.
std::vector<Onset> strongest(const std::vector<Onset>& onsets, std::size_t n) {
  std::vector<std::size_t> order(onsets.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return onsets[a].ratio > onsets[b].ratio; });
  if (order.size() > n) order.resize(n);
  std::sort(order.begin(), order.end());
  std::vector<Onset> out;
  for (auto i : order) out.push_back(onsets[i]);
  return out;
}

// Keeps the in point on a real frame and the out point after it and within the clip. With 100
// frames, an in point of 100 becomes 99, while an out point of 100 is valid.
SlateResult& clamp(SlateResult& r, std::int64_t nb_frames, double fps) {
  // The lower bound last, so that a clip without frames gets 0, not -1.
  r.in_frame = std::max<std::int64_t>(std::min(r.in_frame, nb_frames - 1), 0);
  auto fall_back = [&] {
    r.out_frame = nb_frames;
    r.out_method = std::string(FALLBACK);
    r.out_frames.clear();
  };
  if (r.out_frame <= r.in_frame || r.out_frame > nb_frames) fall_back();
  // The fallback out point is exempt: a late in point may leave a short take, but there is no
  // candidate to reject.
  if (r.out_method != FALLBACK && static_cast<double>(r.out_frame - r.in_frame) < MIN_TAKE_S * fps) {
    r.flags.emplace_back(TOO_SHORT_FLAG);
    r.notes.push_back(fmt::format("アウト候補 {}f はインから {}s 未満のため不採用", r.out_frame,
                                  util::shortest(MIN_TAKE_S)));
    // Must follow the note, which still prints the rejected frame.
    fall_back();
  }
  return r;
}

// Without a judge the sound alone decides. The onsets are a copy, sorted by time because candidate
// order and ties depend on it.
SlateResult detect(const fs::path& clip, const std::string& key, std::vector<Onset> onsets, double fps,
                   std::int64_t nb_frames, const fs::path& frames_dir, Judge* judge,
                   const FramePreparer& preparer) {
  std::stable_sort(onsets.begin(), onsets.end(), [](const Onset& a, const Onset& b) { return a.t < b.t; });
  SlateResult r = fresh_result(nb_frames, static_cast<std::int64_t>(onsets.size()));
  if (!judgeable(fps, nb_frames)) {
    r.notes.emplace_back(UNJUDGEABLE_NOTE);
    // Harmless with an unusable frame rate, since the method is still the fallback and the length
    // test is skipped.
    return clamp(r, nb_frames, fps);
  }
  const double duration = static_cast<double>(nb_frames) / fps;
  if (!judge) {
    detect_by_sound(r, onsets, fps, duration,
                    [&](double t) { return preparer(clip, key, t, duration, frames_dir); });
  } else {
    JudgePath path{clip, key, duration, frames_dir, *judge, preparer, r};
    detect_with_judge(r, path, onsets, fps);
  }
  return clamp(r, nb_frames, fps);
}

// Decides from the picture alone; the number of onsets is only recorded.
SlateResult detect_edge(const fs::path& clip, double fps, std::int64_t nb_frames, std::int64_t onsets_count,
                        const ScanFunction& scan_fn) {
  SlateResult r = fresh_result(nb_frames, onsets_count);
  if (!judgeable(fps, nb_frames)) {
    r.notes.emplace_back(UNJUDGEABLE_NOTE);
    return clamp(r, nb_frames, fps);
  }
  const double duration = static_cast<double>(nb_frames) / fps;
  const ScanFunction scanner =
      scan_fn ? scan_fn : ScanFunction([&](double t0, double t1) { return scan(clip, t0, t1, duration); });
  const EdgeDecision d = decide(duration, scanner);
  place_ends(r, d.in_s, d.out_s, "edge", fps, nb_frames);
  if (!d.in_s && d.head) {
    r.notes.push_back(fmt::format("頭の走査の最大 {} < θ {} のため、インをクリップ頭にした（head_fallback）",
                                  util::fixed(d.head->score, 3), util::shortest(THETA)));
  }
  EdgeRecord record;
  if (d.head) record.head = edge_point(*d.head);
  if (d.tail) record.tail = edge_point(*d.tail);
  // The record keeps the judge's own seconds, even where clamp then replaces the out frame by the
  // fallback.
  record.in_s = d.in_s;
  record.out_s = d.out_s;
  r.edge = record;
  return clamp(r, nb_frames, fps);
}

// Hands the reading and deciding to decide_fused and turns its seconds into frames. Without a
// given reader, the frames are read from the clip itself.
SlateResult detect_fused(const fs::path& clip, double fps, std::int64_t nb_frames,
                         const std::vector<Onset>& onsets, bool sound, const FrameReader& reader,
                         const FrameKeeper& keep, const std::vector<Onset>& recorder) {
  SlateResult r = fresh_result(nb_frames, static_cast<std::int64_t>(onsets.size()));
  if (!judgeable(fps, nb_frames)) {
    r.notes.emplace_back(UNJUDGEABLE_NOTE);
    return clamp(r, nb_frames, fps);
  }
  const double duration = static_cast<double>(nb_frames) / fps;
  const FrameReader read =
      reader ? reader
             : FrameReader([&](double start, double length) { return read_gray(clip, start, length); });
  const FusedDecision d = decide_fused(duration, read, onsets, sound, keep, recorder);
  place_ends(r, d.in_s, d.out_s, "fused", fps, nb_frames);
  // Replaces the notes, which are still empty here, so it has to come before clamp, which may add
  // one.
  r.notes = d.notes;
  FusedRecord record;
  record.sound = d.sound;
  record.noise = round_to(d.noise, 4);
  if (d.head) record.head = rounded(*d.head);
  if (d.tail) record.tail = rounded(*d.tail);
  record.in_s = d.in_s;
  record.out_s = d.out_s;
  record.head_frames = d.head_frames;
  record.tail_frames = d.tail_frames;
  r.fused = record;
  return clamp(r, nb_frames, fps);
}

}  // namespace tavel::analysis
