// The fused judge's reads: the head forward and the tail backward a chunk at
// a time, stopping once each end is decided, from a fake reader that draws
// the frames asked for and counts what was asked.
#include "tavel/analysis/picture/fused_reads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace tavel::analysis {
namespace {

constexpr int H = 180, W = 320;
constexpr double FPS = SAMPLE_FPS;

// A long take seen at 8 frames a second: a still set, sensor noise, and a
// striped board in the left band at the head until `leaves_s` (moving out
// 32 pixels a frame) and at the tail from `enters_s` on.
struct LongTake {
  double duration_s = 120.0;
  std::optional<double> leaves_s{};
  std::optional<double> enters_s{};
};

std::optional<int> board_x(const LongTake& t, int k) {
  constexpr int HOME = 10, SPEED = 32, BOARD_W = 96;
  if (t.enters_s && k >= std::lround(*t.enters_s * FPS)) {
    return std::min(HOME, -BOARD_W + SPEED * static_cast<int>(k - std::lround(*t.enters_s * FPS) + 1));
  }
  if (!t.leaves_s) return std::nullopt;
  const int moved = static_cast<int>(k - std::lround(*t.leaves_s * FPS) + 1);
  if (moved <= 0) return HOME;
  const int x = HOME - SPEED * moved;
  return x + BOARD_W > 0 ? std::optional<int>(x) : std::nullopt;
}

void draw(const LongTake& t, int k, std::uint8_t* out) {
  std::mt19937 rng(static_cast<unsigned>(k) + 1);
  std::normal_distribution<double> noise(0.0, 2.0);
  const auto bx = board_x(t, k);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      double v = y > 135 ? 40 : 70;
      if (x > 200 && x < 275 && y > 20 && y < 75) v = 170;
      if (bx && x >= *bx && x < *bx + 96 && y >= 50 && y < 122) v = ((x - *bx + y) / 8) % 2 ? 240 : 15;
      out[static_cast<std::size_t>(y) * W + x] =
          static_cast<std::uint8_t>(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
    }
  }
}

// Draws the frames of each read asked for, as ffmpeg would bring them, and
// keeps the reads asked.
struct FakeReader {
  LongTake take;
  std::vector<ReadWindow> asked{};

  FrameReader reader() {
    return [this](double start, double duration) {
      asked.push_back({start, duration});
      const int first = static_cast<int>(std::lround(start * FPS));
      const int last = static_cast<int>(std::lround(take.duration_s * FPS));
      const int n = std::clamp(static_cast<int>(std::lround(duration * FPS)), 0, last - first);
      FrameStack s{n, H, W, std::vector<std::uint8_t>(static_cast<std::size_t>(n) * H * W)};
      for (int k = 0; k < n; ++k)
        draw(take, first + k, s.pixels.data() + static_cast<std::size_t>(k) * H * W);
      return s;
    };
  }
  double seconds_read() const {
    double s = 0.0;
    for (const auto& w : asked) s += w.length;
    return s;
  }
};

std::vector<Onset> claps(std::initializer_list<double> times) {
  std::vector<Onset> out;
  for (double t : times) out.push_back({t, 1.0});
  return out;
}

TEST(FusedChunks, ReadsCoverTheWindowOnceJoinedFrameToFrame) {
  const ReadWindow windows[] = {{0.0, 9.0}, {0.0, 15.0}, {0.0, 39.0}, {59.7, 60.3}, {5.7, 6.3}, {3.1, 26.45}};
  for (const auto& w : windows) {
    SCOPED_TRACE(testing::PrintToString(w.start) + "+" + testing::PrintToString(w.length));
    const auto head = head_chunks(w);
    const auto tail = tail_chunks(w);
    if (w.length <= 1.5 * FUSED_CHUNK_S) {
      // A short window is one read, exactly the window a read made ahead brings.
      EXPECT_THAT(head, ::testing::ElementsAre(w));
      EXPECT_THAT(tail, ::testing::ElementsAre(w));
      continue;
    }
    // Forward from the start, each read where the one before ended.
    EXPECT_DOUBLE_EQ(head.front().start, w.start);
    for (std::size_t i = 1; i < head.size(); ++i) {
      EXPECT_DOUBLE_EQ(head[i].start, head[i - 1].start + head[i - 1].length);
    }
    EXPECT_DOUBLE_EQ(head.back().start + head.back().length, w.start + w.length);
    // Backward from the end, each read ending where the one before began,
    // on whole frames, never before the window's start.
    EXPECT_DOUBLE_EQ(tail.front().start + tail.front().length, w.start + w.length);
    for (std::size_t i = 1; i < tail.size(); ++i) {
      EXPECT_NEAR(tail[i].start + tail[i].length, tail[i - 1].start, 1e-9);
      const double frames = tail[i].length * FPS;
      EXPECT_NEAR(frames, std::round(frames), 1e-6);
    }
    EXPECT_GE(tail.back().start, w.start - 1e-9);
    EXPECT_LT(tail.back().start, w.start + 1.0 / FPS);
    for (const auto* chunks : {&head, &tail}) {
      for (const auto& c : *chunks) {
        EXPECT_GT(c.length, 0.0);
        EXPECT_LE(c.length, 1.5 * FUSED_CHUNK_S + 1e-9);
      }
    }
  }
  EXPECT_TRUE(fused_reads_whole(12.0));
  EXPECT_TRUE(fused_reads_whole(16.0));
  EXPECT_FALSE(fused_reads_whole(60.0));
}

TEST(FeatureSeries, ReadsJoinedEndToEndGiveTheFeaturesOfOneRead) {
  FakeReader fake{{.duration_s = 6.0, .leaves_s = 2.0}};
  const FrameStack whole = fake.reader()(0.0, 6.0);
  const FrameFeatures one = frame_features(whole.view(), 0.0);
  // Read backward: the later stretch first, the earlier joined before it.
  FeatureSeries later, earlier;
  later.add(whole.view().sub(20, whole.count - 20));
  earlier.add(whole.view().sub(0, 20));
  earlier.append(std::move(later));
  const FrameFeatures joined = earlier.features(0.0);
  EXPECT_EQ(joined.count, one.count);
  EXPECT_EQ(joined.texture, one.texture);
  EXPECT_EQ(joined.motion, one.motion);
  EXPECT_EQ(joined.shift, one.shift);
  EXPECT_EQ(joined.noise, one.noise);
  EXPECT_EQ(joined.texture_noise, one.texture_noise);
  EXPECT_EQ(joined.band_noise, one.band_noise);
  EXPECT_EQ(joined.motion_noise, one.motion_noise);
}

TEST(DecideFusedReads, TheHeadStopsOnceDecidedAndTheTailGoesBackChunkByChunk) {
  // Two minutes: the board leaves at 3 s after its clap at 2.4 s, and comes
  // back at 95 s, clapped at 96 s; the edge judge's windows hold 99 s.
  FakeReader fake{{.duration_s = 120.0, .leaves_s = 3.0, .enters_s = 95.0}};
  std::vector<std::pair<KeptFrames, double>> kept;
  const auto d =
      decide_fused(120.0, fake.reader(), claps({2.4, 96.0}), true,
                   [&kept](KeptFrames f, double start) { kept.emplace_back(std::move(f), start); });
  ASSERT_TRUE(d.in_s && d.out_s);
  EXPECT_NEAR(*d.in_s, 3.0 + 2 / FPS - PRE_S, 0.26);
  EXPECT_NEAR(*d.out_s, 95.0 + POST_S, 0.26);
  EXPECT_EQ(d.head->clap_s, 2.4);
  EXPECT_EQ(d.tail->clap_s, 96.0);

  // One read of the head; the tail from the end back past the board's entry
  // and the frames before it that finding the entry looks at.
  EXPECT_THAT(fake.asked,
              ::testing::ElementsAre(ReadWindow{0.0, 10.0}, ReadWindow{110.0, 10.0}, ReadWindow{100.0, 10.0},
                                     ReadWindow{90.0, 10.0}, ReadWindow{80.0, 10.0}));
  EXPECT_EQ(d.head_frames, 80);
  EXPECT_EQ(d.tail_frames, 320);

  // Of the frames only those the report may show: the head's first, its in
  // point and board; the tail's last and its out point.
  ASSERT_EQ(kept.size(), 2u);
  const auto& [head, head_start] = kept[0];
  const auto& [tail, tail_start] = kept[1];
  EXPECT_EQ(head_start, 0.0);
  EXPECT_EQ(head.count, 80);
  EXPECT_TRUE(head.frames.contains(0));
  EXPECT_TRUE(head.frames.contains(static_cast<int>(std::lround(d.head->t * FPS))));
  EXPECT_TRUE(head.frames.contains(static_cast<int>(std::lround(*d.in_s * FPS))));
  EXPECT_EQ(tail_start, 80.0);
  EXPECT_TRUE(tail.frames.contains(tail.count - 1));
  EXPECT_TRUE(tail.frames.contains(static_cast<int>(std::lround((*d.out_s - tail_start) * FPS))));
  EXPECT_LE(head.frames.size() + tail.frames.size(), 18u);
}

TEST(DecideFusedReads, AClipWithoutBoardsReadsNoMoreThanTheEdgeJudgesWindows) {
  const auto windows = judge_windows(120.0);
  const double whole = windows[0].length + windows[1].length;
  struct Case {
    const char* name;
    std::vector<Onset> onsets;
    bool sound;
    double most_s;  // seconds read at most
  } cases[] = {
      // Without sound the picture decides alone: it looks everywhere.
      {"no sound", {}, false, whole},
      // Claps all through: any stretch could hold a clapped board.
      {"claps throughout", claps({5.0, 30.0, 61.0, 90.0, 118.0}), true, whole},
      // No clap at all: no board can be decided; one read of each end
      // brings its first and last frames.
      {"no claps", {}, true, 2 * FUSED_CHUNK_S},
      // A clap at 8 s: no exit past 11 s can pair with it.
      {"one clap early", claps({8.0}), true, 2 * FUSED_CHUNK_S + FUSED_CHUNK_S},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader fake{{.duration_s = 120.0}};
    const auto d = decide_fused(120.0, fake.reader(), c.onsets, c.sound);
    EXPECT_FALSE(d.in_s);
    EXPECT_FALSE(d.out_s);
    EXPECT_LE(fake.seconds_read(), c.most_s + 1e-6);
    // Never a stretch twice, never outside the windows.
    for (std::size_t i = 0; i < fake.asked.size(); ++i) {
      const auto& a = fake.asked[i];
      const bool in_head = a.start >= windows[0].start - 1e-9 &&
                           a.start + a.length <= windows[0].start + windows[0].length + 1e-9;
      const bool in_tail = a.start >= windows[1].start - 1e-9 &&
                           a.start + a.length <= windows[1].start + windows[1].length + 1e-9;
      EXPECT_TRUE(in_head || in_tail) << a.start;
      for (std::size_t j = 0; j < i; ++j) {
        const auto& b = fake.asked[j];
        EXPECT_TRUE(a.start + a.length <= b.start + 1e-9 || b.start + b.length <= a.start + 1e-9);
      }
    }
  }
}

TEST(DecideFusedReads, WithoutSoundThePictureDecidesAndStopsAsEarly) {
  FakeReader fake{{.duration_s = 120.0, .leaves_s = 3.0, .enters_s = 113.0}};
  const auto d = decide_fused(120.0, fake.reader(), {}, false);
  ASSERT_TRUE(d.in_s && d.out_s);
  EXPECT_NEAR(*d.out_s, 113.0 + POST_S, 0.26);
  EXPECT_THAT(fake.asked, ::testing::ElementsAre(ReadWindow{0.0, 10.0}, ReadWindow{110.0, 10.0},
                                                 ReadWindow{100.0, 10.0}));
}

}  // namespace
}  // namespace tavel::analysis
