#include <cmath>

#include "demo_kinds.hpp"

namespace demo {
namespace {

// A slate-only clip: the board is clapped, pulled out, and the camera cuts.
constexpr double SLATE_ONLY_SECONDS = 3.0;
// Second sticks: the board is clapped again this long after the first clap.
constexpr double SECOND_STICKS_GAP_S = 1.5;

}  // namespace

void plan_condition(Clip& c, Condition condition, Rng& rng) {
  const auto ms = [&](double lo, double hi) { return rng.integer(int(lo * 1000), int(hi * 1000)) / 1000.0; };
  c.condition = condition;
  switch (condition) {
    case Condition::clean:
    case Condition::low_light:
      break;
    case Condition::shake:
      c.shake_phase = ms(0.0, 6.283);
      break;
    case Condition::walk_out: {
      c.tail_slate = false;
      const double s = std::floor(c.duration_s() * 1000) / 1000;
      c.walk_out_s = to_ms(s - 3.6 - ms(0.0, 0.4));
      c.walk_out_band = rng.integer(0, 1) == 0 ? Band::left : Band::right;
      break;
    }
    case Condition::second_sticks:
      c.second_clap_s = to_ms(c.head_clap_s + SECOND_STICKS_GAP_S);
      c.leave_s = to_ms(*c.second_clap_s + ms(0.2, 0.4));
      break;
    case Condition::no_tail_slate:
      c.tail_slate = false;
      break;
    case Condition::slate_only:
      c.tail_slate = false;
      c.frames = static_cast<int>(std::lround(SLATE_ONLY_SECONDS * FPS));
      c.head_clap_s = ms(0.6, 0.9);
      c.leave_s = to_ms(c.head_clap_s + ms(0.2, 0.4));
      break;
  }
  if (!c.tail_slate) {
    // Never seen: the board stays out once it has left.
    c.enter_s = c.duration_s() + 10.0;
    c.tail_clap_s = 0;
  }
}


}  // namespace demo
