#include "demo_ladder.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace demo {
namespace {

std::string num(double v) { return fmt::format("{:.4f}", v); }

// Values printed into an ffmpeg expression are used here as printed, so the
// offsets computed for the truth are the ones the filter applies.
double as_printed(double v) { return std::stod(num(v)); }

int even(double value) { return std::max(2, static_cast<int>(std::lround(value / 2.0)) * 2); }

// The jitter is uniform in [-a, a] per frame and axis, drawn afresh every
// frame: its RMS jump from one frame to the next is a * sqrt(2/3).
double jitter_amplitude(const Severity& s) { return as_printed(s.shake * std::sqrt(1.5)); }

// A hash of the frame number to [0, 1) that ffmpeg's expressions can compute
// too: the fraction of |sin(n * 12.9898 + phase)| * 43758.5453.
constexpr double HASH_FREQ = 12.9898;
constexpr double HASH_SCALE = 43758.5453;

std::string jitter_expression(double a, double phase) {
  return fmt::format("{}*(2*mod(abs(sin(n*{}+{}))*{},1)-1)", num(a), num(HASH_FREQ), num(phase),
                     num(HASH_SCALE));
}

double axis_phase(double phase, bool vertical) { return as_printed(vertical ? phase + 1.7 : phase); }

// A grey level of the scene as the light records it.
double lit(const Severity& s, double grey) { return 16 + (grey - 16) * as_printed(s.level); }

std::string box_kernel(int length) {
  std::string k;
  for (int i = 0; i < length; ++i) k += i ? " 1" : "1";
  return k;
}

}  // namespace

std::vector<Rung> ladder_rungs() {
  std::vector<Rung> rungs;
  const auto ladder = [&](const char* condition, std::vector<double> values, auto apply) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      Rung r{condition, static_cast<int>(i), values[i], Severity{}};
      apply(r.severity, values[i]);
      rungs.push_back(r);
    }
  };
  ladder("level", {1.0, 0.7, 0.5, 0.35, 0.25, 0.18, 0.14, 0.10}, [](Severity& s, double v) { s.level = v; });
  ladder("contrast", {200, 140, 100, 70, 50, 30, 20, 10},
         [](Severity& s, double v) { s.contrast = static_cast<int>(v); });
  ladder("noise", {0, 2, 4, 7, 10, 14, 20}, [](Severity& s, double v) { s.noise_sigma = v; });
  // Grain only shows under noise: swept at sigma 10.
  ladder("grain", {1, 2, 3}, [](Severity& s, double v) {
    s.noise_sigma = 10;
    s.grain = static_cast<int>(v);
  });
  ladder("crf", {18, 23, 27, 30, 32, 34, 36}, [](Severity& s, double v) { s.crf = static_cast<int>(v); });
  ladder("shake", {0, 2, 4, 6, 8, 10, 12}, [](Severity& s, double v) { s.shake = v; });
  ladder("blur", {0, 2, 4, 8, 12, 16}, [](Severity& s, double v) { s.blur = static_cast<int>(v); });
  ladder("slow_exit", {0.35, 0.6, 1.0, 1.5, 2.0}, [](Severity& s, double v) { s.move_s = v; });
  ladder("hand", {0, 0.15, 0.30, 0.45, 0.60}, [](Severity& s, double v) { s.hand = v; });
  ladder("corner", {0, 0.25, 0.5, 0.75, 1.0}, [](Severity& s, double v) { s.corner = v; });
  // Dark footage as it comes: the light going down on a board lit on its own
  // (a torch on it), its stripes 30 grey levels apart as recorded, under
  // noise and strong compression.
  ladder("dark", {1.0, 0.5, 0.25, 0.18, 0.14, 0.10}, [](Severity& s, double v) {
    s.level = v;
    s.board_lit = true;
    s.contrast = 30;
    s.noise_sigma = 14;
    s.crf = 32;
  });
  // The board in the middle distance: from half the frame's height down to
  // a tenth of it.
  ladder("board_size", {0.5, 0.4, 0.3, 0.2, 0.15, 0.1}, [](Severity& s, double v) { s.board_height = v; });
  // A small board in the middle distance carried out of frame at a walk:
  // the seconds it takes from where it rests to beyond the edge.
  ladder("carried", {0.6, 1.0, 1.5, 2.0}, [](Severity& s, double v) {
    s.board_height = 0.2;
    s.rest_inset = 0.35;
    s.move_s = v;
  });
  // The camera's microphone far from the board, the recorder's clean.
  ladder("camera_snr", {40, 20, 10, 6, 3, 0, -3, -6, -10},
         [](Severity& s, double v) { s.camera_snr_db = v; });
  // A hand-held take that ends without a tail slate.
  ladder("shake_no_tail", {0, 2, 4, 6, 8, 10, 12}, [](Severity& s, double v) {
    s.shake = v;
    s.tail_slate = false;
  });
  // A take without any slate, a figure (the actor, taller) walking out
  // through an edge band at its start as a door bangs behind it, a clap
  // with no board: its size at the middle speed, then its speed at the
  // middle size.
  const auto walker = [](Severity& s) {
    s.head_slate = false;
    s.tail_slate = false;
    s.bang = true;
    s.walker_height = 0.5;
  };
  ladder("walker_size", {0.2, 0.36, 0.5, 0.7, 0.9}, [&](Severity& s, double v) {
    walker(s);
    s.walker_height = v;
  });
  ladder("walker_speed", {2.0, 1.0, 0.6, 0.35, 0.2}, [&](Severity& s, double v) {
    walker(s);
    s.walker_s = v;
  });
  return rungs;
}

double camera_hiss(const Severity& s) {
  constexpr double CLOSE_HISS = 0.0008;
  constexpr double CLAP_RMS = 0.13;
  if (!s.camera_snr_db) return CLOSE_HISS;
  return CLAP_RMS / std::pow(10.0, *s.camera_snr_db / 20.0);
}

int shake_margin(const Severity& s) { return s.shake > 0 ? even(std::ceil(jitter_amplitude(s)) + 2) : 0; }

double shake_offset(const Severity& s, double phase, int n, bool vertical) {
  const int m = shake_margin(s);
  if (m == 0) return 0.0;
  const double a = jitter_amplitude(s);
  const double h = std::abs(std::sin(n * HASH_FREQ + axis_phase(phase, vertical))) * HASH_SCALE;
  return std::nearbyint(m + a * (2 * (h - std::floor(h)) - 1));
}

std::string shake_filter(const Severity& s, double phase, int w, int h) {
  const int m = shake_margin(s);
  if (m == 0) return "";
  const double a = jitter_amplitude(s);
  return fmt::format("crop=w={}:h={}:x='{}+{}':y='{}+{}':exact=1", w, h, m,
                     jitter_expression(a, axis_phase(phase, false)), m,
                     jitter_expression(a, axis_phase(phase, true)));
}

std::string board_luma(const Severity& s, int stripe, int rule_period, int rule) {
  // Lit by the scene's light: around mid-grey, scaled later with the scene.
  // Lit on its own: as recorded, the dark stripes at the lit mid-grey.
  const double middle = s.board_lit ? lit(s, 128) + s.contrast / 2.0 : 128;
  const auto level = [&](double share) {
    return std::clamp(static_cast<int>(std::lround(middle + share * s.contrast)), 0, 255);
  };
  return fmt::format(
      "if(lt(Y\\,H/4)\\,if(lt(mod(X+Y\\,{})\\,{})\\,{}\\,{})\\,if(lt(mod(Y\\,{})\\,{})\\,{}\\,{}))", stripe,
      stripe / 2, level(0.5), level(-0.5), rule_period, rule, level(0.4), level(-0.4));
}

std::string light_filter(const Severity& s) { return fmt::format("lutyuv=y='16+(val-16)*{}'", num(s.level)); }

std::string hand_filter(const Severity& s, int board_w, int board_h) {
  if (s.hand <= 0) return "";
  const int w = std::min(board_w, even(board_w * std::sqrt(s.hand)));
  const int h = std::min(board_h, even(board_h * std::sqrt(s.hand)));
  return fmt::format("drawbox=x=0:y={}:w={}:h={}:c=0xc08a6a:t=fill", board_h - h, w, h);
}

std::string walker_source(int w, int h, const std::string& rate) {
  // Strides a second, the limbs' swing (radians), the cloth's check (pixels).
  constexpr double STRIDE_HZ = 1.8;
  const int check = std::max(3, h / 14);
  // Registers: 0 the swing, then whether the pixel is in the head (1), the
  // torso (2), the arms (3), the legs (4); 5 and 6 a limb's coordinates
  // along and across it.
  const std::string limb =
      "st(5,(X-{x})*sin({a})+(Y-{y})*cos({a}));st(6,(X-{x})*cos({a})-(Y-{y})*sin({a}));"
      "between(ld(5),0,{l})*lt(abs(ld(6)),{t})";
  const auto segment = [&](double x, double y, const std::string& angle, double length, double half) {
    return fmt::format(fmt::runtime(limb), fmt::arg("x", x), fmt::arg("y", y), fmt::arg("a", angle),
                       fmt::arg("l", length), fmt::arg("t", half));
  };
  const double cx = w / 2.0;
  const std::string parts = fmt::format(
      "st(0,sin(2*PI*{hz}*T));"
      "st(1,lt(pow((X-{cx})/{hr},2)+pow((Y-{hy})/{hv},2),1));"
      "st(2,lt(abs(X-{cx}),{tw})*between(Y,{t0},{t1}));"
      "st(3,max({arm1},{arm2}));"
      "st(4,max({leg1},{leg2}));",
      fmt::arg("hz", STRIDE_HZ), fmt::arg("cx", cx), fmt::arg("hr", 0.16 * w), fmt::arg("hy", 0.075 * h),
      fmt::arg("hv", 0.07 * h), fmt::arg("tw", 0.22 * w), fmt::arg("t0", 0.14 * h), fmt::arg("t1", 0.55 * h),
      fmt::arg("arm1", segment(cx, 0.17 * h, "0.55*ld(0)", 0.34 * h, 0.045 * h)),
      fmt::arg("arm2", segment(cx, 0.17 * h, "-0.55*ld(0)", 0.34 * h, 0.045 * h)),
      fmt::arg("leg1", segment(cx, 0.53 * h, "0.45*ld(0)", 0.46 * h, 0.06 * h)),
      fmt::arg("leg2", segment(cx, 0.53 * h, "-0.45*ld(0)", 0.46 * h, 0.06 * h)));
  // The shirt's check, its columns bent by folds that move with the stride;
  // the sleeves and trousers striped along the limb (the last limb drawn).
  const std::string shirt =
      fmt::format("if(mod(floor((X+{f}*sin(2*PI*{hz}*T+Y/{c}))/{c})+floor(Y/{c}),2),150,85)",
                  fmt::arg("f", check / 2.0), fmt::arg("hz", STRIDE_HZ), fmt::arg("c", check));
  const std::string stripes = fmt::format("if(mod(floor(ld(6)/{}),2),70,40)", std::max(2, check / 2));
  std::string lum = parts + fmt::format("if(ld(3),{s},if(ld(2),{shirt},if(ld(1),160,if(ld(4),{s},0))))",
                                        fmt::arg("s", stripes), fmt::arg("shirt", shirt));
  std::string alpha = parts + "255*max(max(ld(1),ld(2)),max(ld(3),ld(4)))";
  for (std::string* e : {&lum, &alpha}) {
    std::string escaped;
    for (char ch : *e) escaped += ch == ',' ? std::string("\\,") : std::string(1, ch);
    *e = escaped;
  }
  return fmt::format("color=c=black@0:s={}x{}:r={},format=yuva420p,geq=lum='{}':cb=110:cr=150:a='{}'", w, h,
                     rate, lum, alpha);
}

std::string board_overlay(const Severity& s, int board_w, int board_h, const std::string& x,
                          const std::string& y, const std::vector<BoardMove>& moves) {
  if (s.blur <= 0 || moves.empty()) {
    return fmt::format("[staged][board]overlay=x='{}':y='{}':eval=frame", x, y);
  }
  // An odd box of about `blur` pixels, the smear spilling over the board's
  // sides into a transparent margin.
  const int length = std::max(3, s.blur % 2 ? s.blur : s.blur + 1);
  const int pad = length / 2;
  std::string g = fmt::format("[board]split={}[sharp]", moves.size() + 1);
  for (std::size_t i = 0; i < moves.size(); ++i) g += fmt::format("[smear{}]", i);
  g += ";";
  std::string moving;
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const BoardMove& m = moves[i];
    const char* mode = m.horizontal ? "row" : "column";
    g += fmt::format(
        "[smear{i}]format=yuva420p,pad=w={pw}:h={ph}:x={px}:y={py}:color=black@0,"
        "convolution=0m='{k}':0rdiv=1/{n}:0mode={mode}:3m='{k}':3rdiv=1/{n}:3mode={mode}[smeared{i}];",
        fmt::arg("i", i), fmt::arg("pw", board_w + (m.horizontal ? 2 * pad : 0)),
        fmt::arg("ph", board_h + (m.horizontal ? 0 : 2 * pad)), fmt::arg("px", m.horizontal ? pad : 0),
        fmt::arg("py", m.horizontal ? 0 : pad), fmt::arg("k", box_kernel(length)), fmt::arg("n", length),
        fmt::arg("mode", mode));
    moving += fmt::format("{}between(t,{},{})", i ? "+" : "", num(m.t0), num(m.t1));
  }
  g += fmt::format("[staged][sharp]overlay=x='{}':y='{}':eval=frame:enable='not({})'", x, y, moving);
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const BoardMove& m = moves[i];
    g += fmt::format(
        "[blurred{}];[blurred{}][smeared{}]overlay=x='({})-{}':y='({})-{}':eval=frame:enable='between(t,{},{}"
        ")'",
        i, i, i, x, m.horizontal ? pad : 0, y, m.horizontal ? 0 : pad, num(m.t0), num(m.t1));
  }
  return g;
}

std::string sensor_filters(const Severity& s, int w, int h, const std::string& rate) {
  std::string g = "[framed]" + (s.board_lit ? std::string("null") : light_filter(s));
  if (s.noise_sigma <= 0) return g;
  // ffmpeg's noise filter draws from [-s, s] with a bell-shaped spread whose
  // standard deviation is about s / 2.
  const int strength = std::clamp(static_cast<int>(std::lround(2 * s.noise_sigma)), 1, 100);
  if (s.grain <= 1) return g + fmt::format(",noise=c0s={}:c0f=t", strength);
  // Coarse grain: noise drawn on a smaller grey picture, enlarged without
  // smoothing and added to the luma.
  const int gw = (w + s.grain - 1) / s.grain, gh = (h + s.grain - 1) / s.grain;
  g += "[lit];";
  g += fmt::format(
      "color=c=black:s={}x{}:r={},format=yuv420p,lutyuv=y=128:u=128:v=128,noise=c0s={}:c0f=t,"
      "scale={}:{}:flags=neighbor[grain];",
      gw + gw % 2, gh + gh % 2, rate, strength, w, h);
  g += "[lit][grain]blend=c0_expr='A+B-128':c1_expr='A':c2_expr='A':shortest=1";
  return g;
}

}  // namespace demo
