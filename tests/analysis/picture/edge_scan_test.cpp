// The edge judge's scan taken a frame at a time: the scores of all the
// frames at once, and of the frames only those the report can show, which
// give the thumbnails all the frames give.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tavel/analysis/evidence.hpp"
#include "tavel/analysis/picture/edge_motion.hpp"

namespace tavel::analysis {
namespace {

constexpr int H = 36;
constexpr int W = 64;

// n frames of noise, with a striped board that stays in the right band for
// the frames before `leaves` and is gone after (none when negative).
FrameStack take(int n, int leaves, unsigned seed) {
  FrameStack s{n, H, W, std::vector<std::uint8_t>(static_cast<std::size_t>(n) * H * W)};
  std::mt19937 rng(seed);
  for (auto& p : s.pixels) p = static_cast<std::uint8_t>(100 + rng() % 8);
  for (int k = 0; k < std::min(n, leaves); ++k) {
    const int x0 = 44 + std::max(0, k - (leaves - 6)) * 4;  // slides out over its last frames
    for (int y = 4; y < 30; ++y) {
      for (int x = x0; x < W; ++x)
        s.pixels[(static_cast<std::size_t>(k) * H + y) * W + x] = (x / 3) % 2 ? 240 : 10;
    }
  }
  return s;
}

EdgeScan scanned(const FrameStack& s, const ReadWindow& window, const std::vector<double>& times) {
  EdgeScan scan(window, times);
  for (int k = 0; k < s.count; ++k) scan.add(s.view().sub(k, 1));
  return scan;
}

TEST(EdgeScan, ScoresAndThumbnailsAreThoseOfTheWholeStack) {
  const struct {
    int frames;
    int leaves;
  } cases[] = {
      {40, 12},                      // short: every frame kept
      {EdgeScan::KEEP_ALL + 1, 30},  // just long enough to keep only some
      {900, 200},                    // the board leaves in the middle
      {900, 880},                    // near the end: its scores settle only after the last frame
      {900, 3},                      // at the very start
      {900, -1},                     // never: the best is whatever the noise gives
  };
  for (const auto& c : cases) {
    const FrameStack s = take(c.frames, c.leaves, static_cast<unsigned>(c.frames + c.leaves));
    const double start = 2.5;
    const double length = c.frames / static_cast<double>(SAMPLE_FPS);
    const std::vector<double> times = scan_times(start + 0.3, start + length - 3.0);
    EdgeScan scan = scanned(s, {start, length}, times);
    const auto scores = scan.scores();
    ASSERT_EQ(scores, scores_from_frames(s.view(), start, times)) << c.frames << " " << c.leaves;

    EvidenceCapture all, some;
    all.keep_frames(s, start);
    const KeptFrames kept = scan.take_frames();
    EXPECT_EQ(kept.count, c.frames);
    if (c.frames > EdgeScan::KEEP_ALL) {
      EXPECT_LT(kept.frames.size(), 40u) << "only a few frames kept";
    }
    some.keep_frames(kept, start);
    double best_t = scores.front().t, best = scores.front().score;
    for (const auto& score : scores) {
      if (score.score > best) best = score.score, best_t = score.t;
    }
    // Where the report looks: the in point (a clip frame before PRE_S ahead
    // of the best time, or the clip's start), the board, the out point (a
    // clip frame short of POST_S after it), the read's last frame.
    const double clip_frame = 1001.0 / 24000.0;
    for (double t :
         {best_t - PRE_S + clip_frame / 2, best_t - PRE_S - clip_frame / 2, best_t,
          best_t + POST_S - clip_frame, start, start + length - 1.0 / SAMPLE_FPS, start + length}) {
      for (double reach : {0.5, 1.0}) {
        EXPECT_EQ(some.thumbnail("in", t, false, reach), all.thumbnail("in", t, false, reach))
            << c.frames << " " << c.leaves << " t=" << t;
      }
    }
  }
}

TEST(GrayFrameStream, HandsOnTheFramesOfTheStreamHoweverItIsCut) {
  std::string stream = "YUV4MPEG2 W4 H2 F8:1 Ip A1:1 Cmono\n";
  for (int k = 0; k < 3; ++k) stream += "FRAME\n" + std::string(8, static_cast<char>('a' + k));
  stream += "FRAME\nxyz";  // cut off by the end
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, stream.size()}) {
    std::vector<std::string> frames;
    GrayFrameStream reader([&frames](FrameView f) {
      EXPECT_EQ(f.count, 1);
      frames.emplace_back(reinterpret_cast<const char*>(f.pixels), f.frame_size());
    });
    for (std::size_t i = 0; i < stream.size(); i += piece)
      reader.feed(std::string_view(stream).substr(i, piece));
    reader.finish("test");
    EXPECT_EQ(frames, (std::vector<std::string>{"aaaaaaaa", "bbbbbbbb", "cccccccc"})) << piece;
  }
  GrayFrameStream colour([](FrameView) {});
  colour.feed("YUV4MPEG2 W4 H2 F8:1 C420jpeg\n");
  EXPECT_THROW(colour.finish("test"), FrameReadError);
}

}  // namespace
}  // namespace tavel::analysis
