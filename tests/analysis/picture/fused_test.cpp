#include "tavel/analysis/picture/fused.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/picture/slate.hpp"

namespace tavel::analysis {
namespace {

constexpr int H = 180, W = 320;
constexpr int BOARD_W = 96, BOARD_H = 72;

// One synthetic take seen at 8 frames per second: a set with a window and a
// floor line, a board at rest in the left band that leaves (moving 32 pixels
// a frame) or comes in, and an actor. Each hard condition of real footage is
// a switch.
struct Take {
  int frames = 48;
  std::optional<int> board_leaves{};  // first frame of the move out
  std::optional<int> board_enters{};  // first frame of the move in
  bool shake = false;                 // hand-held: drift and jitter of the whole picture
  bool low_light = false;             // dim, grey board and noise of sigma 10
  bool worn_board = false;            // greyer still: about half the contrast of a dim board
  std::optional<int> actor_walks{};   // the actor crosses the right band, starting at this frame
  bool pan_away = false;              // the camera pans right, leaving the board behind
  // Sensor noise of this sigma instead of low light's 10, drawn per grain of
  // grain x grain pixels.
  std::optional<double> noise_sigma{};
  int grain = 1;
  double level = 1.0;  // light: grey levels scaled by this around black (low light: 0.35)
  int speed = 32;      // pixels the board moves a frame (32: a 3-frame exit)
  // Bold stripes on the board's left quarter only (its sticks), faint lines
  // on the rest: an entering board shows its faint part first.
  bool sticks = false;
  // The board lit on its own (a torch on it in a dark room): its stripes 30
  // grey levels apart as recorded whatever the light, the dark ones at the
  // lit scene's level.
  bool torch = false;
};

// Where the board's left edge is in frame k; nothing when it is out of the picture.
std::optional<int> board_x(const Take& t, int k) {
  constexpr int HOME = 10;
  if (t.board_enters) {
    if (k < *t.board_enters) return std::nullopt;
    const int x = -BOARD_W + t.speed * (k - *t.board_enters + 1);
    return std::min(x, HOME);
  }
  if (!t.board_leaves || k < *t.board_leaves) return HOME;
  const int x = HOME - t.speed * (k - *t.board_leaves + 1);
  return x + BOARD_W > 0 ? std::optional<int>(x) : std::nullopt;
}

// The camera's offset in frame k (pixels of the set seen at the frame's origin).
std::array<int, 2> camera(const Take& t, int k) {
  if (t.pan_away && t.board_leaves && k >= *t.board_leaves)
    return {std::min(6 * (k - *t.board_leaves + 1), 150), 0};
  if (!t.shake) return {0, 0};
  const double dx = 3.0 * std::sin(0.4 * k) + 2.0 * std::sin(2.1 * k + 1.0);
  const double dy = 2.0 * std::sin(0.3 * k + 2.0) + 1.5 * std::sin(2.7 * k);
  return {static_cast<int>(std::lround(dx)), static_cast<int>(std::lround(dy))};
}

FrameStack render(const Take& t) {
  FrameStack s{t.frames, H, W, std::vector<std::uint8_t>(static_cast<std::size_t>(t.frames) * H * W)};
  std::mt19937 noise_rng(7);
  const double sigma = t.noise_sigma.value_or(t.low_light ? 10.0 : 0.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double gain = t.low_light ? 0.35 : t.level;
  std::vector<double> grains(static_cast<std::size_t>((W / t.grain + 1) * (H / t.grain + 1)));
  for (int k = 0; k < t.frames; ++k) {
    for (auto& g : grains) g = sigma * noise(noise_rng);
    const auto [cx, cy] = camera(t, k);
    const auto bx = board_x(t, k);
    std::optional<int> actor;
    if (t.actor_walks && k >= *t.actor_walks) actor = 200 + 40 * (k - *t.actor_walks);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        // The set, in its own coordinates.
        const int sx = x + cx, sy = y + cy;
        double v = 70;
        if (sy > 135) v = 40;                                     // floor
        if (sx > 200 && sx < 275 && sy > 20 && sy < 75) v = 170;  // window
        if (sx > 60 && sx < 64 && sy > 0 && sy < 135) v = 120;    // door frame
        if (actor && x >= *actor && x < *actor + 30 && y >= 70 && y < 135) v = 130;
        v = 16 + (v - 16) * gain;
        // The board rides with the camera: it is held in front of it.
        if (bx && x >= *bx && x < *bx + BOARD_W && y >= 50 && y < 50 + BOARD_H) {
          const bool stripe = ((x - *bx + y) / 8) % 2;
          if (t.torch)
            v = 16 + (70 - 16) * gain + (stripe ? 30 : 0);
          else if (t.sticks && x - *bx >= BOARD_W / 4)
            v = 16 + ((y % 8 < 2 ? 150 : 110) - 16) * gain;
          else
            v = 16 + ((t.worn_board  ? (stripe ? 165 : 95)
                       : t.low_light ? (stripe ? 200 : 60)
                                     : (stripe ? 240 : 15)) -
                      16) *
                         gain;
        }
        if (sigma > 0) v += grains[static_cast<std::size_t>((y / t.grain) * (W / t.grain + 1) + x / t.grain)];
        s.pixels[(static_cast<std::size_t>(k) * H + y) * W + x] =
            static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return s;
}

// Time of the last frame that shows the board before it is gone for good.
double last_board_frame(const Take& t) {
  int last = 0;
  for (int k = 0; k < t.frames; ++k) {
    if (board_x(t, k)) last = k;
  }
  return last / 8.0;
}

double first_board_frame(const Take& t) {
  for (int k = 0; k < t.frames; ++k) {
    if (board_x(t, k)) return k / 8.0;
  }
  return -1;
}

struct ExitCase {
  const char* name;
  Take take;
};

TEST(BoardExits, FindsTheBoardLeavingUnderEveryCondition) {
  const ExitCase cases[] = {
      {"clean", {.board_leaves = 12}},
      {"hand-held", {.board_leaves = 12, .shake = true}},
      {"low light", {.board_leaves = 12, .low_light = true}},
      {"hand-held in low light", {.board_leaves = 12, .shake = true, .low_light = true}},
      {"camera pans away", {.board_leaves = 12, .pan_away = true}},
      // Coarse grain is as strong in the fine detail as a board's stripes;
      // the board stands out at its own, coarser scale.
      {"dim worn board under 2-pixel grain",
       {.board_leaves = 12, .worn_board = true, .noise_sigma = 10.0, .grain = 2, .level = 0.3}},
      {"dim worn board under 3-pixel grain",
       {.board_leaves = 12, .worn_board = true, .noise_sigma = 12.0, .grain = 3, .level = 0.3}},
      {"very dark board under strong noise", {.board_leaves = 12, .noise_sigma = 14.0, .level = 0.12}},
      {"torch-lit board in a tenth of the light under strong grain",
       {.board_leaves = 12, .noise_sigma = 14.0, .grain = 2, .level = 0.1, .torch = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stack = render(c.take);
    const auto f = frame_features(stack.view(), 0.0);
    const auto exits = board_exits(f, 0.0, 6.0, FUSED_THETA);
    ASSERT_FALSE(exits.empty());
    EXPECT_EQ(exits.front().band, "left");
    // The last frame showing the board, or the one before (a sliver of board).
    EXPECT_NEAR(exits.front().t, last_board_frame(c.take), 0.126);
    EXPECT_GE(exits.front().strength, FUSED_THETA);
  }
}

TEST(BoardExits, CompensatesTheCameraAndMeasuresTheNoise) {
  // A still board in a shaking picture: no step, whatever the camera does.
  const auto shaky = frame_features(render({.shake = true}).view(), 0.0);
  EXPECT_TRUE(board_exits(shaky, 0.0, 6.0, FUSED_THETA).empty());
  EXPECT_TRUE(board_entries(shaky, 0.0, 6.0, FUSED_THETA).empty());
  EXPECT_DOUBLE_EQ(shaky.noise, 0.0);

  const auto dark = frame_features(render({.low_light = true}).view(), 0.0);
  // Noise of sigma 10 on both frames: |difference| has a median near 9.5.
  EXPECT_NEAR(dark.noise, 9.5, 1.0);
  EXPECT_TRUE(board_exits(dark, 0.0, 6.0, FUSED_THETA).empty());
}

TEST(BoardSteps, GrainInTheDarkIsNoBoard) {
  // Strong grain, fine or coarse, in little light, over a board that stays
  // put or over an empty set an actor walks out of: nothing steps.
  const struct {
    const char* name;
    Take take;
  } cases[] = {
      {"still board, fine grain, a tenth of the light", {.noise_sigma = 14.0, .level = 0.1}},
      {"still board, 2-pixel grain, a tenth of the light", {.noise_sigma = 14.0, .grain = 2, .level = 0.1}},
      {"still torch-lit board, 3-pixel grain",
       {.noise_sigma = 14.0, .grain = 3, .level = 0.1, .torch = true}},
      {"actor walks out under 2-pixel grain at a fifth of the light",
       {.board_leaves = 0, .actor_walks = 20, .noise_sigma = 10.0, .grain = 2, .level = 0.2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = frame_features(render(c.take).view(), 0.0);
    // From 1 s on: a board leaving at frame 0 is gone by then.
    const auto exits = board_exits(f, 1.0, 6.0, FUSED_THETA);
    const auto entries = board_entries(f, 1.0, 6.0, FUSED_THETA);
    EXPECT_TRUE(exits.empty()) << exits.front().t << " " << exits.front().band << " "
                               << exits.front().strength;
    EXPECT_TRUE(entries.empty()) << entries.front().t << " " << entries.front().band << " "
                                 << entries.front().strength;
  }
}

TEST(GlobalShift, FindsHowFarThePictureMoved) {
  // The set of a take, seen through a camera moved by (cx, cy) in the second frame.
  for (const auto& [cx, cy] : std::vector<std::array<int, 2>>{{0, 0}, {3, 0}, {-5, 2}, {0, -4}, {8, 8}}) {
    Take moved{.frames = 2};
    FrameStack a = render(moved);
    const auto one = static_cast<std::ptrdiff_t>(a.view().frame_size());
    FrameStack b = a;
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const int sx = std::clamp(x + cx, 0, W - 1), sy = std::clamp(y + cy, 0, H - 1);
        b.pixels[one + y * W + x] = a.pixels[sy * W + sx];
      }
    }
    EXPECT_EQ(global_shift(b.pixels.data(), b.pixels.data() + one, H, W), (std::array<int, 2>{-cx, -cy}))
        << cx << "," << cy;
  }
  // Noise over a flat picture: no shift stands out, so none is taken.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(60.0, 10.0);
  std::vector<std::uint8_t> flat(2 * H * W);
  for (auto& p : flat) p = static_cast<std::uint8_t>(std::clamp(std::lround(noise(rng)), 0L, 255L));
  EXPECT_EQ(global_shift(flat.data(), flat.data() + H * W, H, W), (std::array<int, 2>{0, 0}));
}

TEST(BoardEntries, TakeTheTailBoardButNotAnActorWalkingOut) {
  const struct {
    const char* name;
    Take take;
    bool entry;
  } cases[] = {
      {"tail board", {.board_enters = 20}, true},
      {"tail board, hand-held", {.board_enters = 20, .shake = true}, true},
      {"tail board, low light", {.board_enters = 20, .low_light = true}, true},
      {"actor walks out, no board", {.board_leaves = 0, .actor_walks = 20}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = frame_features(render(c.take).view(), 0.0);
    const auto entries = board_entries(f, 0.0, 6.0, FUSED_THETA);
    if (!c.entry) {
      EXPECT_TRUE(entries.empty()) << entries.front().t << " " << entries.front().band;
      continue;
    }
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().band, "left");
    EXPECT_NEAR(entries.front().t, first_board_frame(c.take), 0.126);
  }
}

TEST(BoardSteps, ASlowBoardIsTimedFromItsWholeMoveNotItsMiddle) {
  // A board taking up to two seconds to leave or come in: the head keeps a
  // frame that still shows it (never one after it has gone), the tail a
  // frame within half a second of its first.
  const struct {
    const char* name;
    Take take;
  } cases[] = {
      {"exit over 1 s", {.frames = 64, .board_leaves = 12, .speed = 13}},
      {"exit over 2 s", {.frames = 64, .board_leaves = 12, .speed = 7}},
      {"exit over 2 s under noise", {.frames = 64, .board_leaves = 12, .noise_sigma = 8.0, .speed = 7}},
      {"entry over 1 s", {.frames = 64, .board_enters = 20, .speed = 13}},
      {"entry over 2 s", {.frames = 64, .board_enters = 20, .speed = 7}},
      {"entry over 2 s under noise", {.frames = 64, .board_enters = 20, .noise_sigma = 8.0, .speed = 7}},
      {"entry over 2 s, its sticks last", {.frames = 64, .board_enters = 20, .speed = 7, .sticks = true}},
      {"exit over 2 s, its sticks first", {.frames = 64, .board_leaves = 12, .speed = 7, .sticks = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = frame_features(render(c.take).view(), 0.0);
    if (c.take.board_leaves) {
      const auto exits = board_exits(f, 0.0, 8.0, FUSED_THETA);
      ASSERT_FALSE(exits.empty());
      EXPECT_EQ(exits.front().band, "left");
      EXPECT_LE(exits.front().t, last_board_frame(c.take) + 1e-9);
      EXPECT_GE(exits.front().t, last_board_frame(c.take) - 0.5);
    } else {
      const auto entries = board_entries(f, 0.0, 8.0, FUSED_THETA);
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.front().band, "left");
      EXPECT_NEAR(entries.front().t, first_board_frame(c.take), 0.5);
    }
  }
}

std::vector<Onset> claps(std::initializer_list<double> times) {
  std::vector<Onset> out;
  for (double t : times) out.push_back({t, 20.0, -10.0});
  return out;
}

TEST(ClapPairing, PairsAnExitWithTheLastClapBeforeIt) {
  const struct {
    std::vector<Onset> onsets;
    double exit_s;
    std::optional<double> clap;
  } cases[] = {
      {claps({0.8}), 1.4, 0.8},
      {claps({0.8, 2.3}), 2.9, 2.3},       // second sticks: the second clap
      {claps({2.3, 0.8}), 2.9, 2.3},       // in any order
      {claps({1.35}), 1.4, std::nullopt},  // too close: the board was still being clapped
      {claps({1.3}), 1.4, 1.3},            // 0.1 s is close enough
      {claps({0.5}), 3.5, 0.5},            // 3 s is not too far
      {claps({0.4}), 3.5, std::nullopt},   // 3.1 s is
      {claps({2.0}), 1.4, std::nullopt},   // after the exit
      {{}, 1.4, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clap_before_exit(c.onsets, c.exit_s), c.clap) << c.exit_s;
  }
}

TEST(ClapPairing, PairsAnEntryWithTheFirstClapWhileTheBoardIsIn) {
  const struct {
    std::vector<Onset> onsets;
    double entry_s;
    std::optional<double> clap;
  } cases[] = {
      {claps({9.9}), 9.3, 9.9},           {claps({10.5, 9.9}), 9.3, 9.9},
      {claps({9.3}), 9.3, 9.3},           {claps({12.3}), 9.3, 12.3},
      {claps({12.4}), 9.3, std::nullopt}, {claps({8.0}), 9.3, std::nullopt},  // before the board came in
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clap_after_entry(c.onsets, c.entry_s), c.clap) << c.entry_s;
  }
}

// A reader that hands out stretches of one rendered take (8 frames a second).
FrameReader reader_of(const FrameStack& take) {
  return [&take](double start, double duration) {
    const int first = static_cast<int>(std::lround(start * 8));
    const int n = std::clamp(static_cast<int>(std::lround(duration * 8)), 0, take.count - first);
    FrameStack s{n, take.height, take.width, {}};
    const auto size = static_cast<std::ptrdiff_t>(take.view().frame_size());
    s.pixels.assign(take.pixels.begin() + first * size, take.pixels.begin() + (first + n) * size);
    return s;
  };
}

TEST(DecideFused, SoundConfirmsEndsAndPictureAloneIsNoted) {
  // 10 s take: the board leaves at 1.5 s and comes back at 7.5 s.
  Take with_both{.frames = 80, .board_leaves = 12};
  auto stack = render(with_both);
  const auto tail = render({.frames = 80, .board_enters = 60});
  const auto size = static_cast<std::ptrdiff_t>(stack.view().frame_size());
  std::copy(tail.pixels.begin() + 40 * size, tail.pixels.end(), stack.pixels.begin() + 40 * size);
  const double gone = last_board_frame({.frames = 40, .board_leaves = 12});
  const double back = first_board_frame({.frames = 80, .board_enters = 60});

  const auto clapped = decide_fused(10.0, reader_of(stack), claps({1.0, back + 0.6}), true);
  ASSERT_TRUE(clapped.in_s && clapped.out_s);
  // The test's reader starts at whole frames; the decision may be one off.
  EXPECT_NEAR(*clapped.in_s, gone - PRE_S, 0.126);
  EXPECT_NEAR(*clapped.out_s, back + POST_S, 0.126);
  EXPECT_EQ(clapped.head->clap_s, 1.0);
  EXPECT_EQ(clapped.tail->clap_s, back + 0.6);
  EXPECT_THAT(clapped.notes, ::testing::IsEmpty());

  const auto silent = decide_fused(10.0, reader_of(stack), {}, false);
  EXPECT_EQ(silent.in_s, clapped.in_s);
  EXPECT_EQ(silent.out_s, clapped.out_s);
  EXPECT_THAT(silent.notes, ::testing::ElementsAre("カメラ音声がないため、fused 判定は映像だけで決めた"));

  // Sound without a clap near the board: however clear the picture, scenery
  // changes as much as a board does, so neither end is taken, and the notes
  // say which claps were missing.
  const auto unclapped = decide_fused(10.0, reader_of(stack), claps({5.0}), true);
  EXPECT_FALSE(unclapped.in_s);
  EXPECT_FALSE(unclapped.out_s);
  ASSERT_TRUE(unclapped.head && unclapped.tail);
  EXPECT_EQ(unclapped.head->t, clapped.head->t);
  EXPECT_THAT(unclapped.notes, ::testing::ElementsAre(::testing::HasSubstr("頭: 板の退場"),
                                                      ::testing::HasSubstr("尻: 板の入場")));
}

TEST(DecideFused, AFaintBoardWithoutItsClapIsSetAsideWithANote) {
  // In low light a worn board is board-like enough to be seen, not enough to
  // decide without its clap.
  Take faint{.frames = 80, .board_leaves = 12, .low_light = true, .worn_board = true};
  const auto stack = render(faint);
  const auto d = decide_fused(10.0, reader_of(stack), claps({6.0}), true);
  ASSERT_TRUE(d.head);
  EXPECT_GE(d.head->strength, FUSED_THETA);
  EXPECT_FALSE(d.in_s);
  EXPECT_THAT(d.notes, ::testing::Contains(::testing::HasSubstr("インをクリップ頭にした")));

  const auto confirmed = decide_fused(10.0, reader_of(stack), claps({1.0}), true);
  ASSERT_TRUE(confirmed.in_s);
  EXPECT_NEAR(*confirmed.in_s, last_board_frame(faint) - PRE_S, 0.126);
}

TEST(DecideFused, TheRecordersClapConfirmsAnEndTheCameraDidNotHear) {
  // The camera's microphone is far from the board and hears no clap; the
  // placed recorder hears it. Its clap pairs only where no camera clap does,
  // says which sound gave it, and is asked for only where a clap is.
  Take take{.frames = 80, .board_leaves = 12};
  const auto stack = render(take);
  const auto camera_deaf = decide_fused(10.0, reader_of(stack), claps({6.0}), true, {}, claps({1.0}));
  ASSERT_TRUE(camera_deaf.in_s && camera_deaf.head);
  EXPECT_NEAR(*camera_deaf.in_s, last_board_frame(take) - PRE_S, 0.126);
  EXPECT_EQ(camera_deaf.head->clap_s, 1.0);
  EXPECT_EQ(camera_deaf.head->clap_from, std::string(CLAP_FROM_WAV));
  EXPECT_THAT(camera_deaf.notes, ::testing::Contains(::testing::HasSubstr("録音 WAV の拍子 1.00s")));

  const auto camera_heard = decide_fused(10.0, reader_of(stack), claps({1.1}), true, {}, claps({1.0}));
  ASSERT_TRUE(camera_heard.head);
  EXPECT_EQ(camera_heard.head->clap_s, 1.1);
  EXPECT_FALSE(camera_heard.head->clap_from);
  EXPECT_EQ(camera_heard.in_s, camera_deaf.in_s);

  // A recorder clap that does not pair with the board confirms nothing.
  const auto far = decide_fused(10.0, reader_of(stack), claps({6.0}), true, {}, claps({5.0}));
  EXPECT_FALSE(far.in_s);
  ASSERT_TRUE(far.head);
  EXPECT_FALSE(far.head->clap_from);

  // The cache keeps which sound gave the clap; entries without it load as the camera's.
  const auto r = detect_fused("take.mov", 24.0, 240, claps({6.0}), true, reader_of(stack), {}, claps({1.0}));
  ASSERT_TRUE(r.fused && r.fused->head);
  const nlohmann::ordered_json json = slate_json(r);
  EXPECT_EQ(json["fused"]["head"]["clap_from"], "wav");
  EXPECT_EQ(slate_from(json).fused->head, r.fused->head);
  nlohmann::ordered_json old = json;
  old["fused"]["head"].erase("clap_from");
  EXPECT_FALSE(slate_from(old).fused->head->clap_from);
  EXPECT_FALSE(
      slate_json(detect_fused("take.mov", 24.0, 240, claps({1.0}), true, reader_of(stack)))["fused"]["head"]
          .contains("clap_from"));
}

TEST(DetectFused, RecordsItsEvidenceAndTheCacheKeepsIt) {
  Take take{.frames = 80, .board_leaves = 12};
  const auto stack = render(take);
  const auto r = detect_fused("take.mov", 24.0, 240, claps({1.0}), true, reader_of(stack));
  EXPECT_EQ(r.in_method, "fused");
  // The last frame that shows the board, or the one before it (a sliver of
  // board is below the texture's scale): 3 frames at 24 fps.
  EXPECT_NEAR(r.in_frame, std::lround((last_board_frame(take) - PRE_S) * 24), 3);
  EXPECT_EQ(r.out_method, "fallback");
  EXPECT_EQ(r.out_frame, 240);
  ASSERT_TRUE(r.fused && r.fused->head);
  EXPECT_EQ(r.fused->head->band, "left");
  EXPECT_EQ(r.fused->head->clap_s, 1.0);
  EXPECT_FALSE(r.edge);

  const auto back = slate_from(slate_json(r));
  ASSERT_TRUE(back.fused);
  EXPECT_EQ(back.fused->head, r.fused->head);
  EXPECT_EQ(back.fused->in_s, r.fused->in_s);
  EXPECT_EQ(back.fused->sound, true);

  // Entries of the other judges have no fused record at all, as before.
  SlateResult plain = r;
  plain.fused.reset();
  EXPECT_FALSE(slate_json(plain).contains("fused"));
  EXPECT_FALSE(slate_from(slate_json(plain)).fused);
}

TEST(ChooseEnd, AThingPassingAlongTheBandNeverMakesAnEndEvenWithAClap) {
  // A figure's head crosses the top band 0.8 s after a door bangs; a board
  // measured going out through the edge, and one not measured, pair as
  // before.
  const auto event = [](double t, const char* band, double strength, std::optional<double> outward) {
    BoardEvent e;
    e.t = t;
    e.band = band;
    e.strength = strength;
    if (outward) e.rigidity = 0.95;
    e.outward = outward;
    return e;
  };
  const BoardEvent figure = event(1.5, "top", 20.0, 0.0);
  const BoardEvent board = event(3.0, "left", 9.0, 0.9);
  const BoardEvent unmeasured = event(1.5, "top", 20.0, std::nullopt);
  const std::vector<Onset> bang = {{.t = 0.7, .ratio = 10.0, .level_db = -20.0}};
  const std::vector<Onset> claps = {{.t = 0.7, .ratio = 10.0, .level_db = -20.0},
                                    {.t = 2.4, .ratio = 12.0, .level_db = -20.0}};
  struct Case {
    std::string what;
    std::vector<BoardEvent> events;
    const std::vector<Onset>& onsets;
    bool sound;
    std::optional<double> decided_t;
  };
  const std::vector<Case> cases = {
      {"a figure and a door bang", {figure}, bang, true, std::nullopt},
      {"a figure without sound", {figure}, bang, false, std::nullopt},
      {"the board behind a stronger figure", {figure, board}, claps, true, 3.0},
      {"a thing not measured is not set aside", {unmeasured}, bang, true, 1.5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes;
    const EndChoice choice = choose_exit(c.events, c.sound, c.onsets, notes);
    EXPECT_EQ(choice.decided, c.decided_t.has_value()) << c.what;
    if (c.decided_t) {
      ASSERT_TRUE(choice.event) << c.what;
      EXPECT_DOUBLE_EQ(choice.event->t, *c.decided_t) << c.what;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.what;
      EXPECT_EQ(notes[0],
                "頭: 1.50s に top の帯で動いたものは帯の縁から出ず、帯に沿って動いたため、板としない")
          << c.what;
    }
  }
  std::vector<std::string> notes;
  EXPECT_FALSE(choose_entry({event(10.0, "top", 20.0, -0.1)}, true,
                            {{.t = 10.5, .ratio = 10.0, .level_db = -20.0}}, notes)
                   .decided);
}

TEST(FusedAnalyzerKey, CarriesItsParameters) {
  // The parameters it always carried come first, the texture scales after them.
  EXPECT_THAT(fused_analyzer_key(), ::testing::StartsWith("fused:4:1:1:0.1:3:3:4+8:"));
  // The frame reads it shares with the edge judge show once they are retuned.
  Tuning wider = fused_tuning();
  for (auto& c : wider) {
    if (c.name == "width") c.value = 480;
  }
  EXPECT_THAT(fused_analyzer_key(wider), ::testing::HasSubstr(":8:width=480:level_windows=3:edge_noise=3:"));
}

}  // namespace
}  // namespace tavel::analysis
