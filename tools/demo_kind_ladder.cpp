/*
 * Retimes an already planned clip for one rung: the head clap comes first and the board's exit
 * follows from it, while its return is counted back from the clip's end.
 */
#include <cmath>

#include "demo_kinds.hpp"

namespace demo {
namespace {

// The earliest head clap of a ladder clip, seconds into the clip.
constexpr double LADDER_CLAP_FROM_S = 2.0;

}  // namespace

void plan_rung(Clip& c, const Rung& rung, Rng& rng) {
  const auto ms = [&](double lo, double hi) { return rng.integer(int(lo * 1000), int(hi * 1000)) / 1000.0; };
  c.rung = rung;
  c.shake_phase = ms(0.0, 6.283);
  const double move = rung.severity.move_s;
  const double s = std::floor(c.duration_s() * 1000) / 1000;
  c.head_clap_s = to_ms(LADDER_CLAP_FROM_S + ms(0.0, 0.4));
  c.leave_s = to_ms(c.head_clap_s + ms(0.2, 0.4));
  c.leave_duration_s = move;
  c.enter_duration_s = move;
  // With s = 16 and a move of 2 s, the board enters at 11.55 to 11.95 s and claps by 14.55 s,
  // leaving at least 1.45 s of clip.
  c.enter_s = to_ms(s - 2.05 - move - ms(0.0, 0.4));
  c.tail_clap_s = to_ms(c.enter_s + move + ms(0.3, 0.6));
  c.tail_slate = rung.severity.tail_slate;
  if (!c.tail_slate) c.enter_s = c.duration_s() + 10.0;
  if (!rung.severity.head_slate) c.leave_s = -1.0 - move;  // gone before the camera rolls
  if (rung.severity.walker_height > 0) {
    c.walk_out_s = to_ms(ms(0.3, 0.8));
    c.walk_out_band = rng.integer(0, 1) == 0 ? Band::left : Band::right;
    // Replaces the clap time drawn above: the bang comes 0.2 s before the walk starts, at 0.1 to
    // 0.6 s.
    if (rung.severity.bang) c.head_clap_s = to_ms(*c.walk_out_s - 0.2);
  }
}

}  // namespace demo
