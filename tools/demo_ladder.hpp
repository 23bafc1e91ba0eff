// Severity ladders for make_demo_project --ladder: one condition at a time is
// made worse rung by rung while every other stays at its base setting, so the
// picture judges can be measured for the rung at which they break rather than
// on one instance per condition.
//
// The generator renders a ladder clip as it renders any clip, and asks this
// module for the parts that the severity changes: the board's grey levels,
// the hand over it, its motion blur, the camera's shake, and what the sensor
// and the encoder do to the picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace demo {

struct Severity {
  double level = 0.5;        // light, share of full: grey levels are scaled by it around black
  int contrast = 100;        // grey levels between the board's light and dark stripes
  double noise_sigma = 4.0;  // sensor noise, standard deviation in grey levels
  int grain = 1;             // side of one noise grain, pixels
  int crf = 23;              // H.264 quality (higher compresses more)
  double shake = 0.0;        // hand-held jitter: RMS jump per frame and axis, pixels
  int blur = 0;              // motion blur of the moving board, pixels along its path
  double move_s = 0.35;      // time the board takes to leave (and to come in)
  double hand = 0.0;         // share of the board a hand covers
  double corner = 0.0;       // 0: out straight through the edge; 1: diagonally through a corner
  // The board has its own light (a torch on it in a dark room): its stripes
  // keep `contrast` in the recorded picture whatever `level`, the dark ones
  // at the lit scene's mid-grey. Otherwise the light scales the board with
  // the scene.
  bool board_lit = false;
  double board_height = 0.40;  // the board's height, share of the frame's (its width in proportion)
  // How far in from the edge it leaves by the board rests, share of the
  // frame: near the edge, or in the middle distance, whence it is carried out.
  double rest_inset = 0.03;
  // The camera's signal-to-noise ratio at the clap, dB: its microphone far
  // from the board hears the sticks faintly over its own hiss, while the
  // recorder hears them clean. Absent: the camera hears the scene closely.
  std::optional<double> camera_snr_db;
  bool tail_slate = true;  // the board comes back in at the tail
  // A take without any slate: the board is never in frame and never
  // clapped, and the in point is the clip's start.
  bool head_slate = true;
  // A figure walking out of frame early in the take: its height (share of
  // the frame's; 0: the actor stays in the middle), and the time it takes
  // to leave, from where it stands to beyond the edge.
  double walker_height = 0.0;
  double walker_s = 1.0;
  // A door bangs as the figure starts to walk: a clap with no board.
  bool bang = false;
};

// One rung: the condition swept, its place on the ladder and its value.
struct Rung {
  std::string condition;
  int index = 0;
  double value = 0.0;
  Severity severity;
};

// Every rung of every ladder, condition by condition, mildest first.
std::vector<Rung> ladder_rungs();

// The standard deviation of the camera's own hiss under `s`, full scale:
// the camera's hiss as it is without a camera SNR, else such that the clap's
// loudest 10 ms (some 0.13 full scale at the camera) stands that far above it.
double camera_hiss(const Severity& s);

// How far the picture may wander from the canvas centre under `s`, pixels.
int shake_margin(const Severity& s);
// The crop offset of frame `n` along one axis: margin + jitter, whole pixels,
// exactly as the crop filter of shake_filter computes it.
double shake_offset(const Severity& s, double phase, int n, bool vertical);
// The crop filter that cuts a w x h picture out of the shaken canvas; empty
// without shake.
std::string shake_filter(const Severity& s, double phase, int w, int h);

// The board's grey levels as a geq luma expression: diagonal stripes (period
// `stripe`) on the top quarter, ruled lines (period `rule_period`, `rule`
// thick) below, their light and dark levels `contrast` apart around mid-grey
// (or, lit on its own, as recorded: see Severity::board_lit).
std::string board_luma(const Severity& s, int stripe, int rule_period, int rule);
// The filter that scales the grey levels of the scene by its light; applied
// to the staged picture before the board is laid over when the board has its
// own light, else by sensor_filters to the framed picture.
std::string light_filter(const Severity& s);
// A filter that paints a hand over the board's lower corner; empty without.
std::string hand_filter(const Severity& s, int board_w, int board_h);

// A figure walking out, drawn `w` x `h` on a transparent ground as a source
// of frames at `rate`: a head, a torso in a checked shirt whose folds shift
// with each stride, arms and legs in striped sleeves and trousers swinging
// at a walking pace, so its outline and its texture change from frame to
// frame as a person's do.
std::string walker_source(int w, int h, const std::string& rate);

// The graph from the labelled inputs [staged] and [board] to one unlabelled
// output: the board laid over the staged picture at (x, y), sharp while it
// rests and smeared along its path while it moves in each of `moves` (start,
// end, horizontal), when the severity blurs.
struct BoardMove {
  double t0 = 0.0, t1 = 0.0;
  bool horizontal = true;
};
std::string board_overlay(const Severity& s, int board_w, int board_h, const std::string& x,
                          const std::string& y, const std::vector<BoardMove>& moves);

// The filters after the picture is framed: light level (unless the board
// has its own), sensor noise and grain, from the labelled input [framed] to
// one unlabelled output.
std::string sensor_filters(const Severity& s, int w, int h, const std::string& rate);

}  // namespace demo
