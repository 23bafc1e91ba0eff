// The fused slate judge (judge "fused"): finds where the clapperboard leaves
// the frame at the head of a clip and enters it at the tail from the same
// grey frames the edge judge reads, made robust to what real footage does to
// them, and checked against the claps in the camera's own sound.
//
// Picture. A board is a rigid, high-contrast, striped or lettered object, so
// an edge band that holds one is rich in fine detail: the band's mean
// gradient (its "texture") steps down when the board leaves and up when it
// comes in. That step does not care whether the board moved or the camera
// panned away from it, barely moves when a hand-held picture shakes, and
// sensor noise only lifts both sides of it. Its size is measured against the
// clip's own texture noise, so one threshold serves bright and dark footage.
// An actor crossing a band leaves no lasting step and little detail.
// Motion confirms the step: each frame is compared with the previous one
// shifted by the picture's global motion (so shake and pans cancel), in units
// of the clip's own frame-difference noise.
// And what made the step must leave (or come) through the band's edge: a
// thing seen on both sides of the step moving as one piece along the band
// (the head and shoulders of someone walking out sideways, in the top band)
// is no board (board_likeness).
//
// Sound. A board leaves some 0.1 to 3 s after its clap (the last clap before
// it, with second sticks); a tail board is clapped while it is in. With
// camera sound an end needs its clap: scenery, a moving camera or an actor
// change an edge band's detail as much as a board does, and only the clap
// tells a board from them. Without camera sound the picture decides alone,
// and a note says so.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/tuning.hpp"

namespace tavel::analysis {

inline constexpr double FUSED_THETA = 4.0;  // smallest board step, in texture-noise units
// Smallest peak motion around a step that was not a pan, in units of the
// clip's motion noise above the band's usual motion; below it the step is a
// change of light, not a board.
inline constexpr double FUSED_MOTION_MIN = 2.0;
inline constexpr double CLAP_BEFORE_EXIT_MIN_S = 0.1;  // a board leaves 0.1 ...
inline constexpr double CLAP_BEFORE_EXIT_MAX_S = 3.0;  // ... to 3 s after its clap
inline constexpr double CLAP_AFTER_ENTRY_MAX_S = 3.0;  // a tail board is clapped within 3 s
// Texture noise below this (grey levels) counts as this: clean synthetic or
// graded footage would otherwise divide by nothing.
inline constexpr double TEXTURE_NOISE_FLOOR = 0.1;
// Sides of the boxes a frame's grey levels are averaged over before its
// texture is measured, pixels of the frames read: a board's stripes and
// outline are coarser than sensor grain. The finer scale keeps the stripes
// and lettering of a small board; the coarser one the outline of a dim board
// under strong noise. A step counts at the scale where it stands out more.
inline constexpr std::array<int, 2> TEXTURE_SCALES = {4, 8};
inline constexpr std::size_t SCALES = TEXTURE_SCALES.size();
// Global motion searched between two frames, pixels of the frames read.
inline constexpr int MAX_SHIFT = 8;

// Regions in a fixed order: the four edge bands of BANDS, then the centre.
inline constexpr std::array<std::string_view, 5> REGIONS = {"top", "bottom", "left", "right", "center"};
inline constexpr std::size_t CENTER = 4;

// What one read of frames shows, frame by frame.
struct FrameFeatures {
  double start = 0.0;  // time of frame 0
  double fps = SAMPLE_FPS;
  int count = 0;
  // Per scale (TEXTURE_SCALES order), per region (REGIONS order), per frame:
  // the mean difference of the grey-level box at each pixel to the boxes one
  // box to the right and one below.
  std::array<std::array<std::vector<double>, 5>, SCALES> texture;
  // Per region, per pair of frames k, k + 1: mean |difference| of frame k + 1
  // and frame k moved by the global shift, over the pixels both cover.
  std::array<std::vector<double>, 5> motion;
  // Per pair: the global shift (columns, rows) that best carries frame k
  // onto frame k + 1.
  std::vector<std::array<int, 2>> shift;
  // The clip's frame-difference noise: median over pairs of the median
  // per-pixel |difference| after the shift, grey levels.
  double noise = 0.0;
  // Per scale, the clip's texture noise: robust spread of the band textures
  // from one frame to the next, grey levels, at least TEXTURE_NOISE_FLOOR:
  // the median over the edge bands of `band_noise`.
  std::array<double, SCALES> texture_noise{};
  // Per scale, each edge band's own texture noise (BANDS order): a band that
  // holds a busy part of the scene fluctuates more than the clip as a whole.
  std::array<std::array<double, 4>, SCALES> band_noise{};
  // The clip's motion noise: median over regions of the robust spread of
  // their motion series, grey levels, at least 0.25.
  double motion_noise = 0.25;

  double time(int k) const { return start + k / fps; }
};

// The features of frames arriving in time order, frame by frame or a read at
// a time: the per-frame and per-pair series grow as frames come, and the
// clip's noises are worked out from all of them when asked. Holds no frame
// but the first and the last, to join a series that follows.
class FeatureSeries {
 public:
  void add(FrameView frames);
  // Joins `later`, whose first frame directly follows this series' last.
  void append(FeatureSeries later);
  int count() const { return f_.count; }
  // The features of every frame so far, frame 0 showing `start`.
  FrameFeatures features(double start, double fps = SAMPLE_FPS) const;

 private:
  void add_one(const std::uint8_t* pixels, int height, int width);
  void add_pair(const std::uint8_t* a, const std::uint8_t* b, const std::vector<double>& b_cols,
                const std::vector<double>& b_rows);

  FrameFeatures f_;  // the series, without the noises
  std::vector<double> pair_medians_;
  int height_ = 0;
  int width_ = 0;
  BandSlices slices_{};
  std::vector<std::uint8_t> first_, last_;
  std::vector<double> last_cols_, last_rows_;  // the last frame's column and row means
};

FrameFeatures frame_features(FrameView frames, double start, double fps = SAMPLE_FPS);

// The shift (dx, dy), |dx|, |dy| <= max_shift, that best carries `a` onto
// `b`: frame b at (x, y) shows what a showed at (x - dx, y - dy).
std::array<int, 2> global_shift(const std::uint8_t* a, const std::uint8_t* b, int height, int width,
                                int max_shift = MAX_SHIFT);

// The board's leaving (head) or coming (tail) in one band.
struct BoardEvent {
  double t = 0.0;                // head: last frame that shows the board; tail: first one
  std::string band;              // "top", "bottom", "left" or "right"
  double strength = 0.0;         // texture step / the band's texture noise: how board-like the change is
  double step = 0.0;             // texture step, grey levels
  double motion = 0.0;           // peak band motion around the step, in motion-noise units
  bool pan = false;              // the camera moved the board out (or in), not the board itself
  std::optional<double> clap_s;  // the clap paired with it
  // The sound that heard that clap, when not the camera's: "wav", the placed
  // recorder WAV (its clap on the clip's time line).
  std::optional<std::string> clap_from;
  // How the thing that made the step moved (board_likeness): the share of
  // it one translation carries, and the share of that translation pointing
  // out through the band's edge; absent when it was not measured (nothing
  // stood out of the noise, or it stood still).
  std::optional<double> rigidity;
  std::optional<double> outward;

  // Measured, and moved along the band rather than out through its edge.
  bool not_a_board() const;
  bool operator==(const BoardEvent&) const = default;
};

// Board exits (head) or entries (tail) with at least `min_strength`, one per
// step (the strongest frame of each), for events whose time lies in
// [t0, t1]; strongest first.
std::vector<BoardEvent> board_exits(const FrameFeatures& f, double t0, double t1, double min_strength);
std::vector<BoardEvent> board_entries(const FrameFeatures& f, double t0, double t1, double min_strength);

// The clap a head exit at `exit_s` pairs with: the last onset from
// exit_s - 3 s to exit_s - 0.1 s. Onsets in any order.
std::optional<double> clap_before_exit(const std::vector<Onset>& onsets, double exit_s);
// The clap of a tail entry at `entry_s`: the first onset from entry_s to
// entry_s + 3 s.
std::optional<double> clap_after_entry(const std::vector<Onset>& onsets, double entry_s);

// The sound of the placed recorder WAV that gives the claps.
inline constexpr std::string_view CLAP_FROM_WAV = "wav";

// The event one end decides, as the judge picks it: the strongest with its
// clap, or without sound the strongest; with sound and no clap, none, and a
// note in `notes` of what was set aside. When no event pairs with a clap of
// the camera, the claps of the placed recorder (`recorder`, on the clip's
// time line) may pair with it: the camera's microphone may be too far from
// the board to hear the sticks.
struct EndChoice {
  std::optional<BoardEvent> event;  // the event decided, or else the strongest seen
  bool decided = false;
};
EndChoice choose_exit(std::vector<BoardEvent> events, bool sound, const std::vector<Onset>& onsets,
                      std::vector<std::string>& notes, const std::vector<Onset>& recorder = {});
EndChoice choose_entry(std::vector<BoardEvent> events, bool sound, const std::vector<Onset>& onsets,
                       std::vector<std::string>& notes, const std::vector<Onset>& recorder = {});

// Frames on either side of a board event that finding it looks at: a read
// that reaches this far past it finds it as a longer read would.
int event_reach_frames();

// The outcome for one clip.
struct FusedDecision {
  std::optional<double> in_s;
  std::optional<double> out_s;
  std::optional<BoardEvent> head;  // the event decided, or else the strongest seen
  std::optional<BoardEvent> tail;
  bool sound = false;  // camera sound was there to pair claps with
  double noise = 0.0;  // frame-difference noise of the head read
  std::vector<std::string> notes;
  int head_frames = 0;  // frames read of the head
  int tail_frames = 0;  // and of the tail
};

// Every constant a fused decision depends on beyond the claps found in the
// sound (sound_tuning): the judge's own, the frame reads and stretches it
// shares with the edge judge, and the shortest take every judge keeps.
Tuning fused_tuning();

// The judge's label for the cache, derived from its tuning, so that entries
// of a judge tuned otherwise are analysed again:
// "fused:4:1:1:0.1:3:3:4+8:2:0.1:0.25:8:8:2:4:0.1:12:4:0.8:8:level_windows=3:edge_noise=3:
// outward_min=0.15:block_rigidity_min=0.6:block_search=48:block_min_move=2:block_min_pixels=24" with the
// constants of this build.
std::string fused_analyzer_key(const Tuning& tuning = fused_tuning());

}  // namespace tavel::analysis
