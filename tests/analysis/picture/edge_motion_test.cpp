#include "tavel/analysis/picture/edge_motion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "support/testing.hpp"
#include "tavel/media/decoder_threads.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/media/process.hpp"

namespace tavel::analysis {
namespace {

namespace fs = std::filesystem;

// A stack of n frames of h x w, all filled with a static pattern.
FrameStack still_stack(int n, int h = 180, int w = 320) {
  FrameStack s{n, h, w, std::vector<std::uint8_t>(static_cast<std::size_t>(n) * h * w)};
  for (int k = 0; k < n; ++k) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        s.pixels[(static_cast<std::size_t>(k) * h + y) * w + x] =
            static_cast<std::uint8_t>(60 + (x * 7 + y * 3) % 90);
      }
    }
  }
  return s;
}

// Paints a striped board of bw x bh at (x, y) into frame k (clipped to it).
void paint_board(FrameStack& s, int k, int x, int y, int bw, int bh) {
  for (int yy = std::max(0, y); yy < std::min(s.height, y + bh); ++yy) {
    for (int xx = std::max(0, x); xx < std::min(s.width, x + bw); ++xx) {
      s.pixels[(static_cast<std::size_t>(k) * s.height + yy) * s.width + xx] = ((xx + yy) / 6) % 2 ? 250 : 5;
    }
  }
}

// Adds `delta` to every pixel of frame k inside the region.
void brighten(FrameStack& s, int k, const Region& r, int delta) {
  for (int y = r.row0; y < r.row1; ++y) {
    for (int x = r.col0; x < r.col1; ++x) {
      auto& p = s.pixels[(static_cast<std::size_t>(k) * s.height + y) * s.width + x];
      p = static_cast<std::uint8_t>(p + delta);
    }
  }
}

TEST(BandSlices, CutsTheEdgeBandsAndTheCentre) {
  const auto s = band_slices(180, 320);
  EXPECT_EQ(s.top, (Region{0, 27, 0, 320}));
  EXPECT_EQ(s.bottom, (Region{153, 180, 0, 320}));
  EXPECT_EQ(s.left, (Region{0, 180, 0, 48}));
  EXPECT_EQ(s.right, (Region{0, 180, 272, 320}));
  EXPECT_EQ(s.center, (Region{27, 153, 48, 272}));
  EXPECT_EQ(&s["center"], &s.center);
  // Bands are at least one pixel thick; 0.15 x 10 = 1.5 rounds to 2 (ties to even).
  EXPECT_EQ(band_slices(3, 3).top, (Region{0, 1, 0, 3}));
  EXPECT_EQ(band_slices(10, 10).left, (Region{0, 10, 0, 2}));
  EXPECT_EQ(band_slices(10, 30).right, (Region{0, 10, 26, 30}));  // 4.5 -> 4
}

TEST(BandDiffs, MeasuresTheMeanChangePerRegion) {
  auto s = still_stack(3);
  const auto slices = band_slices(180, 320);
  brighten(s, 1, slices.right, 10);  // frame 1 differs from 0 and 2 in the right band only
  const auto d = band_diffs(s.view());
  ASSERT_EQ(d.right.size(), 2u);
  EXPECT_DOUBLE_EQ(d.right[0], 10.0);
  EXPECT_DOUBLE_EQ(d.right[1], 10.0);
  EXPECT_DOUBLE_EQ(d.center[0], 0.0);
  EXPECT_DOUBLE_EQ(d.left[0], 0.0);
  // The top band shares its right corner (27 x 48 of 27 x 320 pixels).
  EXPECT_DOUBLE_EQ(d.top[0], 10.0 * 48 / 320);
  EXPECT_TRUE(band_diffs(still_stack(1).view()).center.empty());
  EXPECT_TRUE(band_diffs(FrameView{}).top.empty());
}

TEST(ScoreFrames, ABoardLeavingThroughTheRightEdgeScoresHigh) {
  // 8 burst frames: the board slides out through the right band; 12 quiet
  // frames: everything still.
  auto burst = still_stack(8);
  for (int k = 0; k < 8; ++k) paint_board(burst, k, 280 + k * 8, 60, 60, 80);
  const auto quiet = still_stack(12);
  const auto score = score_frames(burst.view(), quiet.view(), 2.5);
  EXPECT_EQ(score.band, "right");
  EXPECT_EQ(score.t, 2.5);
  EXPECT_GT(score.score, THETA);
  EXPECT_DOUBLE_EQ(score.quiet_motion, 0.0);
  EXPECT_DOUBLE_EQ(score.score, score.burst);  // a still quiet window keeps the whole burst

  // The same motion in the middle of the picture: the centre divides it away.
  auto centre = still_stack(8);
  for (int k = 0; k < 8; ++k) paint_board(centre, k, 100 + k * 8, 60, 60, 80);
  EXPECT_LT(score_frames(centre.view(), quiet.view()).score, 0.1);

  // A band that keeps moving as much afterwards is no board leaving.
  auto busy = still_stack(12);
  for (int k = 0; k < 12; ++k) paint_board(busy, k, 280 + (k % 8) * 8, 60, 60, 80);
  EXPECT_DOUBLE_EQ(score_frames(burst.view(), busy.view()).score, 0.0);
}

TEST(ScoreFrames, TiesGoTopThenBottomThenLeftThenRight) {
  // Frame 1 changes by 20 grey levels over the given rectangles; the
  // rectangles are chosen so that the named bands get equal means.
  const struct {
    std::vector<Region> changed;
    const char* band;
  } cases[] = {
      {{{0, 180, 0, 320}}, "top"},                           // every band equal
      {{{153, 180, 0, 320}, {0, 153, 272, 320}}, "bottom"},  // bottom = right = 20
      {{{0, 180, 0, 48}, {0, 180, 272, 320}}, "left"},       // left = right = 20
      {{{27, 153, 272, 320}}, "right"},                      // right alone
  };
  for (const auto& c : cases) {
    auto burst = still_stack(2);
    for (const auto& r : c.changed) brighten(burst, 1, r, 20);
    EXPECT_EQ(score_frames(burst.view(), still_stack(3).view()).band, c.band) << c.band;
  }
  auto br = still_stack(2);
  brighten(br, 1, {153, 180, 0, 320}, 20);
  brighten(br, 1, {0, 153, 272, 320}, 20);
  const auto d = band_diffs(br.view());
  EXPECT_DOUBLE_EQ(d.bottom[0], d.right[0]);
}

TEST(ScoreFrames, OneFrameOrNoneScoresZero) {
  for (int n : {0, 1}) {
    const auto s = still_stack(n);
    const auto score = score_frames(s.view(), still_stack(12).view(), 1.0);
    EXPECT_EQ(score.score, 0.0) << n;
    EXPECT_EQ(score.band, "top") << n;
  }
  // A quiet window of one frame (beyond the clip's end): quiet = burst motion.
  auto burst = still_stack(8);
  for (int k = 0; k < 8; ++k) paint_board(burst, k, 280 + k * 8, 60, 60, 80);
  const auto score = score_frames(burst.view(), still_stack(1).view());
  EXPECT_EQ(score.score, 0.0);
  EXPECT_EQ(score.quiet_motion, score.band_motion);
}

TEST(ScoresFromFrames, CutsTheSameWindowsAsScoringCopies) {
  // Random motion everywhere so every window differs.
  FrameStack s = still_stack(60, 36, 64);
  std::mt19937 rng(7);
  for (auto& p : s.pixels) p = static_cast<std::uint8_t>(rng() % 256);
  const double start = 1.25;
  const std::vector<double> times = {0.0, 1.0, 1.5, 2.0, 3.25, 5.0, 7.5, 8.0, 20.0};
  const auto scores = scores_from_frames(s.view(), start, times);
  ASSERT_EQ(scores.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    // Frames whose time start + k/8 lies in the closed windows.
    auto pick = [&](double lo, double hi) {
      int first = -1, last = -1;
      for (int k = 0; k < s.count; ++k) {
        const double f = start + k / 8.0;
        if (f >= lo - 1e-6 && f <= hi + 1e-6) {
          if (first < 0) first = k;
          last = k;
        }
      }
      return first < 0 ? FrameView{s.pixels.data(), 0, 36, 64} : s.view().sub(first, last - first + 1);
    };
    const auto expected = score_frames(pick(t - 0.3, t + 0.7), pick(t + 1.5, t + 3.0), t);
    EXPECT_EQ(scores[i], expected) << "t=" << t;
  }
  // t = 1.5: burst frames at 1.25 .. 2.125 (8 frames); quiet at 3.0 .. 4.5 (13 frames).
  EXPECT_GT(scores[2].band_motion, 0.0);
}

TEST(ScanTimes, CoversTheRangeOnTheStepGrid) {
  const struct {
    double t0, t1, step;
    std::vector<double> times;
  } cases[] = {
      {0.0, 1.0, 0.25, {0.0, 0.25, 0.5, 0.75, 1.0}},
      {0.0, 1.2, 0.25, {0.0, 0.25, 0.5, 0.75, 1.0}},
      {1.0, 0.5, 0.25, {}},
      {2.0, 2.0, 0.25, {2.0}},
      {0.1, 0.3, 0.1, {0.1, 0.2, 0.3}},  // 0.1 + 2 x 0.1 is 0.30000000000000004 before rounding
      {1.2, 2.0, 0.25, {1.2, 1.45, 1.7, 1.95}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_times(c.t0, c.t1, c.step), c.times) << c.t0 << ".." << c.t1;
}

EdgeScore at(double t, double score) { return EdgeScore{t, score, "right", score, 10.0, 0.0}; }

TEST(Decide, ScansHeadThenTailAndAppliesTheThreshold) {
  std::vector<std::pair<double, double>> calls;
  const auto d = decide(4.0, [&](double t0, double t1) {
    calls.emplace_back(t0, t1);
    return calls.size() == 1 ? std::vector<EdgeScore>{at(0.0, 0.1), at(0.5, 0.9), at(0.75, 0.9)}
                             : std::vector<EdgeScore>{at(2.0, 0.2), at(3.5, 0.7)};
  });
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_DOUBLE_EQ(calls[0].first, 0.0);
  EXPECT_DOUBLE_EQ(calls[0].second, 1.2);
  EXPECT_DOUBLE_EQ(calls[1].first, 2.0);
  EXPECT_DOUBLE_EQ(calls[1].second, 4.0);
  EXPECT_EQ(d.head->t, 0.5);  // equal maxima: the earliest wins
  EXPECT_EQ(*d.in_s, 0.0);    // 0.5 - 1.0 is held at the clip's start
  EXPECT_EQ(*d.out_s, 4.0);   // 3.5 + 1.0 is held at the clip's end
  EXPECT_EQ(d.tail->t, 3.5);
}

TEST(Decide, ThresholdBoundaries) {
  const struct {
    double head_score;
    bool decided;
  } cases[] = {{0.565, true}, {std::nextafter(0.565, 0.0), false}, {0.0, false}, {3.0, true}};
  for (const auto& c : cases) {
    int call = 0;
    const auto d = decide(100.0, [&](double, double) {
      return ++call == 1 ? std::vector<EdgeScore>{at(10.0, c.head_score)} : std::vector<EdgeScore>{};
    });
    EXPECT_EQ(d.in_s.has_value(), c.decided) << c.head_score;
    if (c.decided) {
      EXPECT_DOUBLE_EQ(*d.in_s, 9.0);
    }
    ASSERT_TRUE(d.head.has_value());
    EXPECT_EQ(d.head->score, c.head_score);
    EXPECT_FALSE(d.tail.has_value());
    EXPECT_FALSE(d.out_s.has_value());
  }
}

TEST(AnalyzerKey, ShortestNumbers) {
  EXPECT_EQ(analyzer_key(), "edge:0.565:1:1");
  EXPECT_EQ(analyzer_key(0.6, 1.5, 0.25), "edge:0.6:1.5:0.25");
  EXPECT_EQ(analyzer_key(1.0 / 3, 10, 2), "edge:0.333333:10:2");
}

TEST(ProgressLines, ReadTheMicrosecondsOfOutTimeMs) {
  const struct {
    const char* line;
    std::optional<double> seconds;
  } cases[] = {
      {"out_time_ms=1500000", 1.5},
      {"out_time_ms=N/A", std::nullopt},
      {"out_time_ms=-40000", 0.0},
      {"  out_time_ms=250000\r", 0.25},
      {"out_time_us=1500000", std::nullopt},
      {"out_time=00:00:01.500000", std::nullopt},
      {"frame=12", std::nullopt},
      {"out_time_ms=", std::nullopt},
      {"out_time_ms=12.5", std::nullopt},
      {"progress=end", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_seconds(c.line), c.seconds) << c.line;
}

// ---- reading real media -------------------------------------------------

void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {media::ffmpeg(), "-v", "error", "-y"});
  const auto r = media::run(args);
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// An 8 s clip, 320x180 at 25 fps (each still picture is computed once and
// repeated, which keeps the generation fast): a static pattern, a small object drifting
// in the centre, and a striped board held in the right band that is pulled
// out to the right from 2.0 s and is gone at 2.225 s.
constexpr double BOARD_GONE_S = 2.225;

fs::path board_clip(const testing::TempDir& dir) {
  const auto path = dir / "board.mp4";
  ffmpeg(
      {"-f",
       "lavfi",
       "-i",
       "color=c=0x707070:size=320x180:rate=25:duration=0.04,geq=lum='80+60*sin(X/9)*cos(Y/7)':cb=128:cr=128,"
       "loop=loop=199:size=1",
       "-f",
       "lavfi",
       "-i",
       "color=c=white:size=70x110:rate=25:duration=0.04,geq=lum='255*mod(floor((X+Y)/8),2)':cb=128:cr=128,"
       "loop=loop=199:size=1",
       "-f",
       "lavfi",
       "-i",
       "color=c=0x303030:size=24x24:rate=25:duration=8",
       "-filter_complex",
       "[0][1]overlay=x='if(lt(t,2),W-45,W-45+(t-2)*200)':y=30:eval=frame[a];"
       "[a][2]overlay=x='130+10*sin(t)':y=80:eval=frame",
       "-c:v",
       "libx264",
       "-preset",
       "ultrafast",
       "-pix_fmt",
       "yuv420p",
       path.string()});
  return path;
}

TEST(EdgeMotionRead, FindsTheBoardPulledOutOfTheRightBand) {
  testing::TempDir dir;
  const auto clip = board_clip(dir);
  const auto decision = decide(8.0, [&](double t0, double t1) { return scan(clip, t0, t1, 8.0); });
  ASSERT_TRUE(decision.head.has_value());
  EXPECT_EQ(decision.head->band, "right");
  ASSERT_TRUE(decision.in_s.has_value()) << "head score " << decision.head->score;
  EXPECT_LE(*decision.in_s, BOARD_GONE_S);
  EXPECT_GE(*decision.in_s, BOARD_GONE_S - 1.5);
  // Nothing enters at the tail.
  EXPECT_FALSE(decision.out_s.has_value());
  // The single-time form sees the same board (its read starts elsewhere, so
  // the sampled frames and the exact score differ).
  const auto single = edge_motion(clip, decision.head->t);
  EXPECT_EQ(single.band, "right");
  EXPECT_GE(single.score, THETA);
}

// The analysis makes the judges' two grey reads in the same run of ffmpeg as
// the clip's sound; each must hand over exactly the frames of its own read,
// also when a worker's share of the cores gives its decoders fewer threads.
TEST(EdgeMotionRead, ReadsBesideTheSoundEqualTheirOwnReads) {
  testing::TempDir dir;
  const auto clip = dir / "clip.mov";
  ffmpeg({"-f",   "lavfi",     "-i",        "testsrc2=size=320x180:rate=24000/1001:duration=12",
          "-f",   "lavfi",     "-i",        "anoisesrc=d=12:c=pink:r=48000:a=0.3",
          "-c:v", "libx264",   "-preset",   "veryfast",
          "-g",   "48",        "-pix_fmt",  "yuv420p",
          "-c:a", "pcm_s24le", "-shortest", clip.string()});
  const double duration = 12.0;
  const auto windows = judge_windows(duration);
  for (const int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    std::array<GrayFrames, 2> grey;
    media::SoundRequest request;
    request.clip = clip;
    {
      const media::DecoderThreads share(threads);
      for (std::size_t i = 0; i < windows.size(); ++i) {
        request.pictures.push_back({window_options(windows[i]), gray_output_options(),
                                    [&grey, i](std::string_view chunk) { grey[i].feed(chunk); }});
      }
    }
    const media::Sounds sounds = media::read_sounds(request, dir / "scratch");
    EXPECT_EQ(sounds.sound, media::read_mono(clip, 48000));
    for (std::size_t i = 0; i < windows.size(); ++i) {
      SCOPED_TRACE(i);
      const FrameStack together = grey[i].finish(WIDTH, clip.string());
      const FrameStack alone = read_gray(clip, windows[i].start, windows[i].length);
      EXPECT_GT(together.count, 20);
      EXPECT_EQ(together.count, alone.count);
      EXPECT_EQ(together.width, alone.width);
      EXPECT_EQ(together.height, alone.height);
      EXPECT_TRUE(together.pixels == alone.pixels);
    }
  }
}

TEST(EdgeMotionRead, FramesHaveTheScaledSizeAndProgressIsFollowed) {
  testing::TempDir dir;
  const auto clip = dir / "small.mkv";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x72:rate=25:duration=3", "-c:v", "ffv1", clip.string()});
  std::vector<std::pair<double, double>> reports;
  const auto stack = read_gray(clip, 0.5, 2.0, SAMPLE_FPS, WIDTH, [&](double done, double total) {
    reports.emplace_back(done, total);
    throw std::runtime_error("a listener that fails must not stop the read");
  });
  EXPECT_EQ(stack.width, 320);
  EXPECT_EQ(stack.height, 180);
  EXPECT_EQ(stack.count, 16);
  EXPECT_EQ(stack.pixels.size(), 16u * 320 * 180);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (std::pair{2.0, 2.0}));
  for (const auto& [done, total] : reports) {
    EXPECT_GE(done, 0.0);
    EXPECT_LE(done, 2.0);
    EXPECT_EQ(total, 2.0);
  }
  // A read past the end yields what exists.
  EXPECT_EQ(read_gray(clip, 2.5, 5.0).count, 4);
}

TEST(EdgeMotionRead, RotatedAndOddSizedSources) {
  testing::TempDir dir;
  const auto plain = dir / "plain.mp4";
  const auto rotated = dir / "rotated.mp4";
  const auto tie = dir / "tie.mkv";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=1", "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p", plain.string()});
  ffmpeg({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated.string()});
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=128x2:rate=8:duration=1", "-pix_fmt", "yuv444p", "-c:v",
          "ffv1", tie.string()});
  // ffmpeg turns the picture upright before scaling: 180 x 320 -> 320 x 568.
  const auto upright = read_gray(rotated, 0, 1.0);
  EXPECT_EQ(upright.height, 568);
  EXPECT_EQ(upright.count, 8);
  const auto flat = read_gray(tie, 0, 1.0);
  EXPECT_EQ(flat.height, 6);
  EXPECT_EQ(flat.count, 8);
}

TEST(EdgeMotionRead, AFailedReadCarriesTheToolsMessages) {
  testing::TempDir dir;
  const auto missing = dir / "missing.mov";
  for (bool with_progress : {false, true}) {
    try {
      read_gray(missing, 0, 1.0, SAMPLE_FPS, WIDTH,
                with_progress ? ReadProgress([](double, double) {}) : ReadProgress());
      ADD_FAILURE() << "no error";
    } catch (const FrameReadError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("exit status"), std::string::npos) << what;
      EXPECT_NE(what.find("missing.mov"), std::string::npos) << what;
      EXPECT_NE(what.find("No such file"), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace tavel::analysis
