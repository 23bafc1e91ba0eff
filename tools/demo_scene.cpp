#include "demo_scene.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace demo {
namespace {

// Hand-held shake: the picture is cut from a canvas this much larger on
// every side (share of the width), and wanders inside that margin.
constexpr double SHAKE_MARGIN = 0.04;
// Low light: grey levels are scaled by this around black, then noise of
// this standard deviation (grey levels) is added to every pixel.
constexpr double LOW_LIGHT_GAIN = 0.35;
constexpr double LOW_LIGHT_NOISE_SIGMA = 10.0;

struct Point {
  double x, y;
};

std::string num(double v) { return fmt::format("{:.4f}", v); }

// Where things stand, in pixels of the canvas the picture is cut from. The
// canvas is the frame plus `margin` on every side, a margin that only a
// hand-held take has: its picture wanders inside it.
struct Stage {
  int w = 0, h = 0;  // the frame
  int margin = 0;
  double corner = 0.0;  // share of the way to the nearest corner the board leaves by
  double inset = 0.03;  // how far in from its edge the board rests, share of the frame
  int board_w = 0, board_h = 0;
  int actor_w = 0, actor_h = 0;

  Stage(const Clip& c, int width, int height)
      : w(width),
        h(height),
        margin(c.rung                            ? demo::shake_margin(c.rung->severity)
               : c.condition == Condition::shake ? even(SHAKE_MARGIN * width)
                                                 : 0),
        corner(c.rung ? c.rung->severity.corner : 0.0),
        inset(c.rung ? c.rung->severity.rest_inset : 0.03),
        board_w(even(0.30 * width * board_scale(c))),
        board_h(even(0.40 * height * board_scale(c))),
        actor_w(even(0.094 * width * actor_scale(c))),
        actor_h(even(0.36 * height * actor_scale(c))) {}

  // The board's and the actor's size against their usual one.
  static double board_scale(const Clip& c) { return c.rung ? c.rung->severity.board_height / 0.40 : 1.0; }
  static double actor_scale(const Clip& c) {
    return c.rung && c.rung->severity.walker_height > 0 ? c.rung->severity.walker_height / 0.36 : 1.0;
  }

  int canvas_w() const { return w + 2 * margin; }
  int canvas_h() const { return h + 2 * margin; }

  // The board at rest near an edge of the frame.
  Point home(Band band) const {
    switch (band) {
      case Band::left:
        return {margin + std::round(inset * w), margin + std::round(0.26 * h)};
      case Band::right:
        return {margin + static_cast<double>(w - board_w) - std::round(inset * w),
                margin + std::round(0.26 * h)};
      case Band::top:
        return {margin + std::round(0.36 * w), margin + std::round(inset * h)};
    }
    return {0, 0};
  }
  // The board out of the picture, beyond the margin too.
  Point off(Band band) const {
    Point p = home(band);
    if (band == Band::left) p.x = -(board_w + 8.0);
    if (band == Band::right) p.x = canvas_w() + 8.0;
    if (band == Band::top) p.y = -(board_h + 8.0);
    // Through a corner: out along the other axis too, to the left for the
    // top band (its board rests left of centre) and to the top for the sides.
    if (band == Band::top) {
      p.x += corner * (-(board_w + 8.0) - p.x);
    } else {
      p.y += corner * (-(board_h + 8.0) - p.y);
    }
    return p;
  }
};

// One piece of a path in time: from `from` at t0 to `to` at t1 in a straight
// line; before t0 at `from`, after t1 at `to`.
struct Move {
  double t0, t1;
  double from, to;
};

// The position along moves in time order, and its ffmpeg expression in t.
double position(const std::vector<Move>& moves, double t) {
  for (const Move& m : moves) {
    if (t < m.t0) return m.from;
    if (t < m.t1) return m.from + (m.to - m.from) * (t - m.t0) / (m.t1 - m.t0);
  }
  return moves.back().to;
}

std::string position_expression(const std::vector<Move>& moves) {
  std::string expr = num(moves.back().to);
  for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
    expr = fmt::format("if(lt(t,{t0}),{a},if(lt(t,{t1}),{a}+({b}-{a})*(t-{t0})/{d},{rest}))",
                       fmt::arg("t0", num(m->t0)), fmt::arg("t1", num(m->t1)), fmt::arg("a", num(m->from)),
                       fmt::arg("b", num(m->to)), fmt::arg("d", num(m->t1 - m->t0)), fmt::arg("rest", expr));
  }
  return expr;
}

// The board along one axis: at home near the exit edge until it leaves, out
// through that edge, hidden, then in through the entry edge to rest.
std::vector<Move> board_moves(const Clip& c, const Stage& stage, double Point::*axis) {
  const Point he = stage.home(c.exit_band), oe = stage.off(c.exit_band);
  const Point hi = stage.home(c.enter_band), oi = stage.off(c.enter_band);
  return {{c.leave_s, c.leave_s + c.leave_duration_s, he.*axis, oe.*axis},
          {c.leave_s + c.leave_duration_s, c.enter_s, oi.*axis, oi.*axis},  // hidden
          {c.enter_s, c.enter_s + c.enter_duration_s, oi.*axis, hi.*axis}};
}

// The hand-held wander of the frame inside the canvas: a slow drift and a
// jitter of a few pixels from frame to frame, always within the margin.
struct Wave {
  double amplitude;  // share of the margin
  double omega;      // radians per second
  double phase;
};

std::vector<Wave> shake_waves(const Clip& c, bool vertical) {
  const double p = c.shake_phase;
  if (!vertical) return {{0.45, 0.6, p}, {0.25, 7.3, 2 * p}, {0.2, 13.1, 3 * p}};
  return {{0.3, 0.45, p + 1}, {0.2, 8.9, p}, {0.15, 15.7, 2 * p}};
}

double shake_offset(const Clip& c, const Stage& stage, bool vertical, double t) {
  double v = stage.margin;
  for (const Wave& w : shake_waves(c, vertical))
    v += stage.margin * w.amplitude * std::sin(w.omega * t + w.phase);
  return std::floor(v);  // crop takes whole pixels
}

std::string shake_expression(const Clip& c, const Stage& stage, bool vertical) {
  std::string expr = std::to_string(stage.margin);
  for (const Wave& w : shake_waves(c, vertical)) {
    expr += fmt::format("+{}*sin({}*t+{})", num(stage.margin * w.amplitude), num(w.omega), num(w.phase));
  }
  return expr;
}

// The actor's horizontal place: drifting in the centre, and for a walk-out
// leaving through a side of the frame in one second.
std::string actor_expression(const Clip& c, const Stage& stage) {
  const double base = stage.margin + 0.39 * stage.w, swing = 0.094 * stage.w, phase = c.index * 1.3;
  const std::string drift = fmt::format("{}+{}*sin(t*0.9+{})", num(base), num(swing), num(phase));
  if (!c.walk_out_s) return drift;
  const double tw = *c.walk_out_s;
  const double from = base + swing * std::sin(tw * 0.9 + phase);
  const double to = c.walk_out_band == Band::left ? -(stage.actor_w + 8.0) : stage.canvas_w() + 8.0;
  const double walk_s = c.rung ? c.rung->severity.walker_s : 1.0;
  return fmt::format("if(lt(t,{tw}),{drift},{from}+({to}-{from})*min(1,(t-{tw}){per}))",
                     fmt::arg("tw", num(tw)), fmt::arg("drift", drift), fmt::arg("from", num(from)),
                     fmt::arg("to", num(to)),
                     fmt::arg("per", walk_s == 1.0 ? std::string() : "/" + num(walk_s)));
}

// Whether any pixel of the board is in the frame at clip time t.
bool board_visible(const Clip& c, const Stage& stage, double t) {
  const double bx = std::trunc(position(board_moves(c, stage, &Point::x), t));
  const double by = std::trunc(position(board_moves(c, stage, &Point::y), t));
  double fx = c.condition == Condition::shake ? shake_offset(c, stage, false, t) : 0.0;
  double fy = c.condition == Condition::shake ? shake_offset(c, stage, true, t) : 0.0;
  if (c.rung && stage.margin > 0) {
    const int n = static_cast<int>(std::lround(t * FPS));
    fx = demo::shake_offset(c.rung->severity, c.shake_phase, n, false);
    fy = demo::shake_offset(c.rung->severity, c.shake_phase, n, true);
  }
  return bx < fx + stage.w && bx + stage.board_w > fx && by < fy + stage.h && by + stage.board_h > fy;
}

// The first frame at or after `from` whose picture shows the board (or not):
// its time in the clip, or nothing.
std::optional<double> first_frame(const Clip& c, const Stage& stage, double from, bool visible) {
  for (int k = std::max(0, static_cast<int>(std::floor(from * c.fps()))); k < c.frames; ++k) {
    const double t = k / c.fps();
    if (t >= from && board_visible(c, stage, t) == visible) return t;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> first_frame(const Clip& c, int w, int h, double from, bool visible) {
  return first_frame(c, Stage(c, w, h), from, visible);
}

std::string video_graph(const Clip& c, int w, int h) {
  const Stage stage(c, w, h);
  const int m = stage.margin, cw = stage.canvas_w(), ch = stage.canvas_h();
  const int bw = stage.board_w, bh = stage.board_h;
  const bool dim = c.condition == Condition::low_light;
  const demo::Severity* severity = c.rung ? &c.rung->severity : nullptr;
  const std::string rate = fmt::format("{}/{}", c.fps_num, c.fps_den);
  const std::string wall = c.day == 1 ? "0x46505a" : "0x5a5248";
  const int stripe = std::max(8, even(bw / 6.0));
  const int rule = std::max(2, even(bh / 72.0));

  std::string g;
  // The set and the board are drawn once and repeated: drawing them per
  // frame costs most of the generation time at full HD. The fps filter gives
  // the repeated frames their rate back.
  const std::string repeat = fmt::format("loop=loop=-1:size=1,setpts=N*{}/{}/TB", c.fps_den, c.fps_num);
  g += fmt::format("color=c={}:s={}x{}:r={},trim=end_frame=1", wall, cw, ch, rate);
  g += fmt::format(",drawbox=x=0:y={}:w={}:h={}:c=0x3a3026:t=fill", m + even(0.75 * h), cw,
                   ch - m - even(0.75 * h));
  g += fmt::format(",drawbox=x={}:y={}:w={}:h={}:c=0x9fb4c8:t=fill,{},fps={}[set];", m + even(0.656 * w),
                   m + even(0.11 * h), even(0.234 * w), even(0.30 * h), repeat, rate);
  // Diagonal stripes on the top quarter (the clapstick), ruled lines below;
  // a board in poor light is a worn one, greyer.
  const std::string stripes =
      severity ? demo::board_luma(*severity, stripe, even(bh / 7.0), rule)
               : fmt::format(
                     "if(lt(Y\\,H/4)\\,if(lt(mod(X+Y\\,{})\\,{})\\,{}\\,{})\\,if(lt(mod(Y\\,{})\\,{})\\,{}"
                     "\\,{}))",
                     stripe, stripe / 2, dim ? 200 : 235, dim ? 60 : 16, even(bh / 7.0), rule,
                     dim ? 170 : 190, dim ? 80 : 40);
  const std::string hand = severity ? demo::hand_filter(*severity, bw, bh) : "";
  g += fmt::format(
      "color=c=black:s={}x{}:r={},trim=end_frame=1,format=gray,geq=lum='{}',format=yuv420p,{}{}[board];", bw,
      bh, rate, stripes, hand.empty() ? "" : hand + ",", repeat);
  // The actor stays inside the centre region, away from every edge band,
  // unless the take has them walk out of frame.
  if (severity && severity->walker_height > 0) {
    g += demo::walker_source(stage.actor_w, stage.actor_h, rate) + "[actor];";
  } else {
    g += fmt::format("color=c=0xb07050:s={}x{}:r={}[actor];", stage.actor_w, stage.actor_h, rate);
  }
  // A board with its own light is laid over the scene after the scene is lit.
  const bool board_lit = severity && severity->board_lit;
  // An actor taller than usual stands on the same floor.
  const int actor_y =
      stage.actor_scale(c) == 1.0 ? even(0.39 * h) : std::max(0, even(0.75 * h) - stage.actor_h);
  g += fmt::format("[set][actor]overlay=x='{}':y={}:eval=frame{};", actor_expression(c, stage), m + actor_y,
                   board_lit ? "," + demo::light_filter(*severity) + "[staged]" : "[staged]");
  const std::string board_x = position_expression(board_moves(c, stage, &Point::x));
  const std::string board_y = position_expression(board_moves(c, stage, &Point::y));
  if (severity) {
    const std::vector<demo::BoardMove> moves = {
        {c.leave_s, c.leave_s + c.leave_duration_s, c.exit_band != Band::top},
        {c.enter_s, c.enter_s + c.enter_duration_s, c.enter_band != Band::top}};
    g += demo::board_overlay(*severity, bw, bh, board_x, board_y, moves);
    g += fmt::format(",trim=end_frame={}", c.frames);
    const std::string shake = demo::shake_filter(*severity, c.shake_phase, w, h);
    if (!shake.empty()) g += "," + shake;
    g += "[framed];" + demo::sensor_filters(*severity, w, h, rate);
    return g;
  }
  g += fmt::format("[staged][board]overlay=x='{}':y='{}':eval=frame,trim=end_frame={}", board_x, board_y,
                   c.frames);
  if (c.condition == Condition::shake) {
    g += fmt::format(",crop=w={}:h={}:x='{}':y='{}':exact=1", w, h, shake_expression(c, stage, false),
                     shake_expression(c, stage, true));
  }
  if (dim) {
    // ffmpeg's noise filter draws from [-s, s] with a bell-shaped spread
    // whose standard deviation is about s / 2.
    g += fmt::format(",lutyuv=y='16+(val-16)*{}',noise=c0s={}:c0f=t", num(LOW_LIGHT_GAIN),
                     static_cast<int>(std::lround(2 * LOW_LIGHT_NOISE_SIGMA)));
  }
  return g;
}

}  // namespace demo
