#include "tavel/analysis/picture/slate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/testing.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::analysis {
namespace {

namespace fs = std::filesystem;

Onset onset(double t, double ratio = 10.0) { return Onset{t, ratio, -20.0}; }

// Records every preparation; times listed in `missing` cannot be grabbed.
struct FakePreparer {
  std::set<double> missing;
  std::vector<double> asked;

  FramePreparer fn() {
    return [this](const fs::path&, const std::string& key, double t, double duration,
                  const fs::path& dir) -> std::optional<FrameSet> {
      asked.push_back(t);
      if (missing.count(t)) return std::nullopt;
      t = std::clamp(t, 0.0, std::max(duration - 0.05, 0.0));
      FrameSet set{t, {}};
      for (auto view : VIEWS) set.paths[std::string(view)] = dir / frame_file_name(key, t, view);
      return set;
    };
  }
};

struct Seen {
  std::vector<double> times;
  std::vector<std::string> views;
};

// Answers from a table of times the board is visible at; a call whose first
// time is in `errors` fails with that text.
class FakeJudge : public Judge {
 public:
  std::set<double> visible;
  std::map<double, std::string> errors;
  std::optional<std::string> name;
  std::vector<Seen> calls;

  JudgeReply judge(const std::vector<FrameSet>& sets, const std::vector<std::string>& views) override {
    Seen seen{{}, views};
    for (const auto& s : sets) seen.times.push_back(s.t);
    calls.push_back(seen);
    JudgeReply reply;
    reply.input_tokens = 1000;
    reply.output_tokens = 20;
    if (auto e = errors.find(sets.front().t); e != errors.end()) {
      reply.error = e->second;
      return reply;
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const bool seen_board = visible.count(util::round_half_even(sets[i].t * 1000) / 1000.0) > 0;
      reply.answers[std::string(LABELS[i])] = {seen_board, seen_board ? "right edge" : "none"};
    }
    return reply;
  }
  std::optional<std::string> method() const override { return name; }
};

const fs::path CLIP = "/media/A001C002.mov";
const fs::path FRAMES = "/out/frames";

SlateResult run(FakeJudge* judge, FakePreparer& prep, std::vector<Onset> onsets, double seconds,
                double fps = 25.0) {
  return detect(CLIP, "A001C002", std::move(onsets), fps, static_cast<std::int64_t>(seconds * fps), FRAMES,
                judge, prep.fn());
}

TEST(SlateFrameNames, KeysOfCollidingClipNamesDiffer) {
  // Plain names keep their plain frame names (earlier caches name them).
  EXPECT_EQ(frame_key("A001C002"), "A001C002");
  // Names the file-safe form changes get a hash of the whole name.
  const std::vector<std::string> colliding = {"シーン一", "シーン二", "場面 1", "場面/1", "x"};
  std::set<std::string> keys;
  for (const auto& clip : colliding) keys.insert(frame_key(clip));
  EXPECT_EQ(keys.size(), colliding.size());
  EXPECT_EQ(frame_key("シーン一"), frame_key("シーン一"));
  EXPECT_TRUE(frame_key("シーン一").starts_with("x~"));
}

TEST(SlateFrameNames, OldFramesAreThoseOfThisKeyOnly) {
  // clang-format off
  const std::vector<std::pair<std::string, bool>> cases = {
      {"A001_t0001.25_full.png", true},
      {"A001_t0012.00_top.png", true},
      {"A001_t0001.25_full.png.tmp", false},
      {"A001_t2_t0001.25_full.png", false},  // the clip A001_t2
      {"A001_t0001.25_fuller.png", false},
      {"A001_t0001.2_full.png", false},
      {"A001x_t0001.25_full.png", false},
      {"A001_t.25_full.png", false},
      {"A00_t0001.25_full.png", false},
  };
  // clang-format on
  for (const auto& [name, ours] : cases) EXPECT_EQ(is_frame_file_of(name, "A001"), ours) << name;
  const std::string key = frame_key("シーン一");
  EXPECT_TRUE(is_frame_file_of(frame_file_name(key, 3.5, "left"), key));
  EXPECT_FALSE(is_frame_file_of(frame_file_name(frame_key("シーン二"), 3.5, "left"), key));
}

TEST(SlateNoJudge, TheStrongestOnsetNearEachEnd) {
  FakePreparer prep;
  // 10 s: head onsets up to 2.0 s (20 %), tail onsets from 8.0 s (80 %).
  auto r = run(nullptr, prep, {onset(8.0, 7), onset(2.0, 9), onset(1.0, 9), onset(2.01, 50), onset(7.99, 50)},
               10.0);
  EXPECT_EQ(r.in_frame, 25);  // 1.0 and 2.0 tie at 9: the earlier
  EXPECT_EQ(r.in_method, "audio");
  EXPECT_EQ(r.in_frames, std::vector<std::string>{"A001C002_t0001.00_full.png"});
  EXPECT_EQ(r.out_frame, 200);
  EXPECT_EQ(r.out_method, "audio");
  EXPECT_EQ(r.out_frames, std::vector<std::string>{"A001C002_t0008.00_full.png"});
  EXPECT_EQ(r.candidates, 5);
  EXPECT_EQ(r.vision_calls, 0);

  prep.missing = {1.0};
  r = run(nullptr, prep, {onset(1.0)}, 10.0);
  EXPECT_EQ(r.in_method, "audio");
  EXPECT_TRUE(r.in_frames.empty());

  r = run(nullptr, prep, {onset(5.0)}, 10.0);
  EXPECT_EQ(r.in_frame, 0);
  EXPECT_EQ(r.in_method, "head_fallback");
  EXPECT_EQ(r.out_frame, 250);
  EXPECT_EQ(r.out_method, "fallback");
  EXPECT_TRUE(r.notes.empty());
}

TEST(SlateJudge, AHeadCandidateNeedsTwoOfThreeFrames) {
  FakePreparer prep;
  FakeJudge judge;
  judge.visible = {0.7, 1.0};  // 2 of 0.7, 1.0, 1.3
  auto r = run(&judge, prep, {onset(1.0)}, 30.0);
  EXPECT_EQ(r.in_frame, 25);
  EXPECT_EQ(r.in_method, "vision");
  EXPECT_EQ(r.in_frames, std::vector<std::string>{"A001C002_t0001.00_full.png"});
  ASSERT_EQ(r.judgments.size(), 1u);
  const auto& j = r.judgments[0];
  EXPECT_EQ(j.kind, "head");
  EXPECT_EQ(j.times, (std::vector<double>{0.7, 1.0, 1.3}));
  EXPECT_EQ(j.flags, (std::vector<std::optional<bool>>{true, true, false}));
  EXPECT_EQ(j.wheres, (std::vector<std::string>{"right edge", "right edge", "none"}));
  EXPECT_EQ(j.verdict, true);
  EXPECT_EQ(j.t(), 1.0);
  EXPECT_EQ(judge.calls[0].views, (std::vector<std::string>{"full", "right", "left", "top"}));
  EXPECT_EQ(r.vision_calls, 1);
  EXPECT_EQ(r.input_tokens, 1000);
  EXPECT_EQ(r.output_tokens, 20);

  // 1 of 3: not confirmed, and with no other candidate the in point falls back.
  FakeJudge one;
  one.visible = {1.3};
  r = run(&one, prep, {onset(1.0)}, 30.0);
  EXPECT_EQ(r.in_method, "head_fallback");
  EXPECT_EQ(r.judgments[0].verdict, false);
  EXPECT_EQ(r.notes,
            std::vector<std::string>{
                "頭の候補 1 件がどれも「有り」にならないため、インをクリップ頭にした（head_fallback）"});

  // Confirmed while the middle frame could not be grabbed: no in_frames; the
  // missing frame keeps its requested time and stays unjudged.
  FakePreparer gap;
  gap.missing = {1.0};
  FakeJudge edges;
  edges.visible = {0.7, 1.3};
  edges.name = "local";
  r = run(&edges, gap, {onset(1.0)}, 30.0);
  EXPECT_EQ(r.in_method, "local");
  EXPECT_TRUE(r.in_frames.empty());
  EXPECT_EQ(r.judgments[0].flags, (std::vector<std::optional<bool>>{true, std::nullopt, true}));
  EXPECT_EQ(edges.calls[0].times, (std::vector<double>{0.7, 1.3}));  // labelled a, b
}

TEST(SlateJudge, HeadCandidatesAreTheTwelveStrongestInTimeOrder) {
  FakePreparer prep;
  FakeJudge judge;  // sees nothing
  std::vector<Onset> onsets;
  for (int i = 0; i < 14; ++i) onsets.push_back(onset(1.0 + i * 0.5, i == 3 || i == 9 ? 1.0 : 10.0 + i));
  const auto r = run(&judge, prep, onsets, 60.0);
  ASSERT_EQ(judge.calls.size(), 12u);  // no tail onset
  EXPECT_EQ(judge.calls[2].times[1], 2.0);
  EXPECT_EQ(judge.calls[3].times[1], 3.0);  // 2.5 (ratio 1) skipped
  EXPECT_EQ(r.notes.front(),
            "頭の候補 12 件がどれも「有り」にならないため、インをクリップ頭にした（head_fallback）");
}

TEST(SlateJudge, HeadScanInBatchesUntilTheBoardHasLeft) {
  FakePreparer prep;
  FakeJudge judge;
  judge.visible = {0.0, 0.5, 1.0};
  auto r = run(&judge, prep, {}, 10.0);
  ASSERT_EQ(judge.calls.size(), 2u);
  EXPECT_EQ(judge.calls[0].times, (std::vector<double>{0.0, 0.5, 1.0, 1.5}));
  EXPECT_EQ(judge.calls[1].times, (std::vector<double>{2.0, 2.5, 3.0}));
  EXPECT_EQ(r.in_frame, 25);
  EXPECT_EQ(r.in_method, "vision_scan");
  EXPECT_EQ(r.in_frames, std::vector<std::string>{"A001C002_t0001.00_full.png"});
  EXPECT_EQ(r.judgments[0].kind, "scan");
  EXPECT_FALSE(r.judgments[0].verdict.has_value());
  EXPECT_TRUE(r.notes.empty());

  // 20 s: 13 scan times. No hit at first does not stop the scan, nor does a
  // failed call after a hit; a clean call without hits after one does.
  const struct {
    std::set<double> visible;
    std::map<double, std::string> errors;
    std::size_t calls;
    double in_s;
  } cases[] = {
      {{2.0, 2.5, 6.0}, {{4.0, "api_error 500"}}, 4, 6.0},
      {{2.0, 2.5, 6.0}, {}, 3, 2.5},
      {{}, {}, 4, 0.0},
  };
  for (const auto& c : cases) {
    FakeJudge j;
    j.visible = c.visible;
    j.errors = c.errors;
    r = run(&j, prep, {}, 20.0);
    EXPECT_EQ(j.calls.size(), c.calls);
    EXPECT_EQ(r.in_frame, util::round_half_even(c.in_s * 25));
    EXPECT_EQ(r.in_method, c.in_s > 0 ? "vision_scan" : "head_fallback");
  }
  EXPECT_EQ(r.notes, std::vector<std::string>{});  // a scan without hits adds no note
}

TEST(SlateJudge, TailCandidatesNewestFirstInBatches) {
  FakePreparer prep;
  FakeJudge judge;
  judge.visible = {0.7, 1.0, 1.3};  // the in point; no board at the tail
  // In point at 1.0 s; tail onsets from 30 s (half of 60 s), the weakest at 40 s.
  std::vector<Onset> onsets = {onset(1.0, 99)};
  for (double t : {31.0, 40.0, 45.0, 50.0, 52.0, 55.0, 58.0}) onsets.push_back(onset(t, t == 40.0 ? 1.0 : t));
  const auto r = run(&judge, prep, onsets, 60.0);
  ASSERT_EQ(judge.calls.size(), 3u);  // head + two tail calls
  EXPECT_EQ(judge.calls[1].times, (std::vector<double>{58.0, 55.0, 52.0, 50.0}));
  EXPECT_EQ(judge.calls[1].views, (std::vector<std::string>{"full", "right", "left"}));
  EXPECT_EQ(judge.calls[2].times, (std::vector<double>{45.0, 31.0}));  // 40 is not among the six strongest
  EXPECT_EQ(r.out_method, "fallback");
  EXPECT_EQ(r.out_frame, 1500);
  EXPECT_EQ(r.judgments[1].kind, "tail");
  EXPECT_EQ(r.judgments[1].t(), 58.0);
}

TEST(SlateJudge, TheFirstTailCallWithAHitDecides) {
  FakePreparer prep;
  FakeJudge judge;
  judge.visible = {0.7, 1.0, 31.0};
  std::vector<Onset> onsets = {onset(1.0, 99)};
  for (double t : {31.0, 40.0, 45.0, 50.0, 52.0, 55.0, 58.0}) onsets.push_back(onset(t, t == 40.0 ? 1.0 : t));
  const auto r = run(&judge, prep, onsets, 60.0);
  ASSERT_EQ(judge.calls.size(), 3u);
  EXPECT_EQ(judge.calls[2].times, (std::vector<double>{45.0, 31.0}));
  EXPECT_EQ(r.out_frame, 31 * 25);
  EXPECT_EQ(r.out_method, "vision");
  EXPECT_EQ(r.out_frames, std::vector<std::string>{"A001C002_t0031.00_full.png"});
  EXPECT_EQ(r.vision_calls, 3);
  EXPECT_EQ(r.input_tokens, 3000);
}

TEST(SlateJudge, TailCandidatesKeepFiveSecondsFromTheInPoint) {
  FakePreparer prep;
  FakeJudge judge;
  judge.visible = {2.7, 3.0, 3.3};
  // 12 s clip: tail onsets from 6 s, and at 8.0 s or later after the in point at 3.0 s.
  const auto r = run(&judge, prep, {onset(3.0, 99), onset(7.9), onset(8.0)}, 12.0);
  ASSERT_EQ(judge.calls.size(), 2u);
  EXPECT_EQ(judge.calls[1].times, (std::vector<double>{8.0}));
  EXPECT_EQ(r.out_method, "fallback");
}

TEST(SlateJudge, ErrorsBecomeNotesAndNoFramesSkipsTheJudge) {
  FakePreparer prep;
  FakeJudge judge;
  judge.visible = {0.7, 1.0, 1.3};
  judge.errors = {{61.5, "connection_error"}};
  auto r = run(&judge, prep, {onset(1.0, 99), onset(61.5)}, 80.0);
  EXPECT_EQ(r.notes, std::vector<std::string>{"tail t=61.50s 判定エラー(connection_error)"});
  EXPECT_EQ(r.judgments.back().error, "connection_error");
  EXPECT_EQ(r.judgments.back().flags, std::vector<std::optional<bool>>{std::nullopt});
  EXPECT_EQ(r.out_method, "fallback");
  EXPECT_EQ(r.vision_calls, 2);
  EXPECT_EQ(r.input_tokens, 2000);  // the failed call's tokens count too

  FakePreparer none;
  none.missing = {0.7, 1.0, 1.3};
  FakeJudge unused;
  r = run(&unused, none, {onset(1.0)}, 30.0);
  EXPECT_TRUE(unused.calls.empty());
  EXPECT_EQ(r.vision_calls, 0);
  EXPECT_EQ(r.judgments.at(0).error, "no_frames");
  EXPECT_EQ(r.judgments.at(0).verdict, false);
  EXPECT_EQ(r.notes.at(0), "head t=0.70s 判定エラー(no_frames)");
}

TEST(SlateJudge, VisionUnavailablePassesThrough) {
  class Refusing : public Judge {
    JudgeReply judge(const std::vector<FrameSet>&, const std::vector<std::string>&) override {
      throw VisionUnavailable("AuthenticationError: Error code: 401 - invalid x-api-key");
    }
  } refusing;
  FakePreparer prep;
  EXPECT_THROW(detect(CLIP, "k", {onset(1.0)}, 25.0, 750, FRAMES, &refusing, prep.fn()), VisionUnavailable);
}

TEST(Strongest, KeepsTheLargestRatiosInTimeOrder) {
  const std::vector<Onset> in = {onset(1, 5), onset(2, 9), onset(3, 5), onset(4, 7), onset(5, 9)};
  auto times = [](const std::vector<Onset>& v) {
    std::vector<double> t;
    for (const auto& o : v) t.push_back(o.t);
    return t;
  };
  EXPECT_EQ(times(strongest(in, 2)), (std::vector<double>{2, 5}));
  EXPECT_EQ(times(strongest(in, 4)), (std::vector<double>{1, 2, 4, 5}));  // 1 beats 3 at equal ratio
  EXPECT_EQ(times(strongest(in, 10)), (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(strongest({}, 3).empty());
}

TEST(Clamp, KeepsTheTakeInsideTheClipAndLongEnough) {
  const struct {
    std::int64_t in, out;
    const char* out_method;
    std::int64_t want_in, want_out;
    const char* want_method;
    bool too_short;
  } cases[] = {
      {100, 147, "vision", 100, 250, "fallback", true},  // 47 < 2.0 s x 25
      {100, 150, "vision", 100, 150, "vision", false},
      {250, 260, "edge", 249, 250, "fallback", false},  // in pulled back to the last frame
      {300, 250, "edge", 249, 250, "fallback", true},   // ... and then one frame is too short
      {10, 250, "edge", 10, 250, "edge", false},        // exactly the frame count stands
      {10, 251, "edge", 10, 250, "fallback", false},
      {-5, 100, "audio", 0, 100, "audio", false},
      {90, 80, "audio", 90, 250, "fallback", false},  // before the in point
  };
  for (const auto& c : cases) {
    SlateResult r;
    r.in_frame = c.in;
    r.out_frame = c.out;
    r.out_method = c.out_method;
    r.out_frames = {"x.png"};
    clamp(r, 250, 25.0);
    EXPECT_EQ(r.in_frame, c.want_in) << c.in << "-" << c.out;
    EXPECT_EQ(r.out_frame, c.want_out) << c.in << "-" << c.out;
    EXPECT_EQ(r.out_method, c.want_method) << c.in << "-" << c.out;
    EXPECT_EQ(r.out_frames.empty(), std::string(c.want_method) == "fallback");
    EXPECT_EQ(!r.flags.empty(), c.too_short);
    if (c.too_short) {
      EXPECT_EQ(r.flags, std::vector<std::string>{"too_short_rejected"});
      EXPECT_EQ(r.notes, std::vector<std::string>{"アウト候補 " + std::to_string(c.out) +
                                                  "f はインから 2.0s 未満のため不採用"});
    }
  }
  SlateResult empty;
  clamp(empty, 0, 25.0);  // a clip without frames never gets a negative in point
  EXPECT_EQ(empty.in_frame, 0);
  EXPECT_EQ(empty.out_frame, 0);
}

EdgeScore score_at(double t, double score, double burst = 2.0) {
  return {t, score, "right", burst, 12.0, 0.5};
}

TEST(DetectEdge, TurnsTheDecisionIntoFramesNotesAndTheScanRecord) {
  int calls = 0;
  auto r = detect_edge(CLIP, 25.0, 1500, 7, [&](double, double) {
    return ++calls == 1 ? std::vector<EdgeScore>{score_at(3.0, 0.812345678, 1.23456)}
                        : std::vector<EdgeScore>{score_at(50.0, 0.9)};
  });
  EXPECT_EQ(r.in_frame, 50);
  EXPECT_EQ(r.in_method, "edge");
  EXPECT_EQ(r.out_frame, 1275);
  EXPECT_EQ(r.out_method, "edge");
  EXPECT_EQ(r.candidates, 7);
  EXPECT_TRUE(r.in_frames.empty());
  EXPECT_TRUE(r.notes.empty());
  ASSERT_TRUE(r.edge.has_value());
  EXPECT_EQ(r.edge->theta, 0.565);
  EXPECT_EQ(r.edge->pre_s, 1.0);
  EXPECT_EQ(r.edge->post_s, 1.0);
  EXPECT_EQ(r.edge->head->score, 0.8123);
  EXPECT_EQ(r.edge->head->burst, 1.2346);
  EXPECT_EQ(r.edge->head->band, "right");
  EXPECT_EQ(*r.edge->in_s, 2.0);
  EXPECT_EQ(*r.edge->out_s, 51.0);

  // Below the threshold: a note with the score; the tail stays open silently.
  calls = 0;
  r = detect_edge(CLIP, 25.0, 1500, 0, [&](double, double) {
    return ++calls == 1 ? std::vector<EdgeScore>{score_at(3.0, 0.5)}
                        : std::vector<EdgeScore>{score_at(50.0, 0.1)};
  });
  EXPECT_EQ(r.in_method, "head_fallback");
  EXPECT_EQ(r.out_method, "fallback");
  EXPECT_EQ(r.notes, std::vector<std::string>{
                         "頭の走査の最大 0.500 < θ 0.565 のため、インをクリップ頭にした（head_fallback）"});
  EXPECT_FALSE(r.edge->in_s.has_value());
  EXPECT_EQ(r.edge->tail->score, 0.1);

  // No head score at all: no note.
  r = detect_edge(CLIP, 25.0, 1500, 0, [](double, double) { return std::vector<EdgeScore>{}; });
  EXPECT_TRUE(r.notes.empty());
  EXPECT_FALSE(r.edge->head.has_value());

  // An edge out point less than 2 s after the in point is rejected by the clamp.
  calls = 0;
  r = detect_edge(CLIP, 25.0, 250, 0, [&](double, double) {
    // in 1.0 s = frame 25, out 2.8 s = frame 70: 45 frames < 2 s at 25 fps
    return ++calls == 1 ? std::vector<EdgeScore>{score_at(2.0, 0.9)}
                        : std::vector<EdgeScore>{score_at(1.8, 0.9)};
  });
  EXPECT_EQ(r.out_method, "fallback");
  EXPECT_EQ(r.flags, std::vector<std::string>{"too_short_rejected"});
}

// ---- frame images from a real clip --------------------------------------

TEST(PrepareFrames, WritesFourViewsOnceAndClampsTheTime) {
  testing::TempDir dir;
  const auto clip = dir / "clip.mkv";
  const auto made = media::run({media::ffmpeg(), "-v", "error", "-f", "lavfi", "-i",
                                "testsrc=size=160x90:rate=25:duration=2", "-c:v", "ffv1", clip.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const auto frames = dir / "out" / "frames";

  const auto set = prepare_frames(clip, "A001C002", 5.0, 2.0, frames);
  ASSERT_TRUE(set.has_value());
  EXPECT_DOUBLE_EQ(set->t, 1.95);
  EXPECT_EQ(set->paths.at("full"), frames / "A001C002_t0001.95_full.png");
  const struct {
    const char* view;
    int w, h;
  } sizes[] = {{"full", 1280, 720}, {"right", 160, 90}, {"left", 160, 90}, {"top", 160, 45}};
  for (const auto& s : sizes) {
    const auto image = read_image(set->paths.at(s.view));
    EXPECT_EQ(image.width, s.w) << s.view;
    EXPECT_EQ(image.height, s.h) << s.view;
  }

  // The second time the files are reused: the clip is not even read.
  const auto stamp = fs::last_write_time(set->paths.at("top"));
  fs::remove(clip);
  const auto again = prepare_frames(clip, "A001C002", 1.95, 2.0, frames);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(fs::last_write_time(again->paths.at("top")), stamp);

  // A frame that cannot be grabbed writes nothing.
  EXPECT_FALSE(prepare_frames(clip, "A001C002", 0.5, 2.0, frames).has_value());
  EXPECT_FALSE(fs::exists(frames / "A001C002_t0000.50_full.png"));
}

TEST(PrepareFrames, CropsWideFramesToCentredStrips) {
  testing::TempDir dir;
  const auto clip = dir / "wide.mkv";
  const auto made = media::run({media::ffmpeg(), "-v", "error", "-f", "lavfi", "-i",
                                "testsrc=size=1000x200:rate=25:duration=1", "-c:v", "ffv1", clip.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const auto set = prepare_frames(clip, "k", 0.5, 1.0, dir.path());
  ASSERT_TRUE(set.has_value());
  const auto whole = grab_frame(clip, 0.5);
  ASSERT_TRUE(whole.has_value());
  const auto right = read_image(set->paths.at("right"));
  const auto top = read_image(set->paths.at("top"));
  EXPECT_EQ(right.width, 640);
  EXPECT_EQ(top.width, 640);
  EXPECT_EQ(top.height, 100);
  EXPECT_EQ(read_image(set->paths.at("full")).height, 256);
  // Lossless crops: the right view's first pixel is column 360 of the frame,
  // the top view's is column 180.
  EXPECT_EQ(right.rgb[0], whole->rgb[360 * 3]);
  EXPECT_EQ(top.rgb[0], whole->rgb[180 * 3]);
  EXPECT_EQ(frame_file_name("k", 12.5, "full"), "k_t0012.50_full.png");
}

}  // namespace
}  // namespace tavel::analysis
