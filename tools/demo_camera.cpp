#include "demo_camera.hpp"

#include <algorithm>
#include <cmath>

#include "demo_scene.hpp"
#include "demo_sound.hpp"

namespace demo {
namespace {

// The camera's second channel: the LTC box's feed, silent until plugged in.
std::vector<float> camera_ltc_sound(const Clip& c) {
  const CameraLtc& ltc = *c.camera_ltc;
  const int timebase = c.drop_frame ? 30 : TIMEBASE;
  auto x = ltc_sound(label_of(c.start_frame + ltc.frames_off, timebase, c.drop_frame), c.fps(), ltc.level_db,
                     0, c.camera_samples());
  std::fill_n(x.begin(), std::min<std::int64_t>(std::llround(ltc.starts_s * SR), c.camera_samples()), 0.0f);
  return x;
}

std::string camera_sound(const Clip& c, const std::vector<float>& scene) {
  // Another camera on the take hears the same scene through its own hiss.
  Rng rng(c.sound_seed ^ 0xcafef00dULL ^ (c.angle ? c.angle->noise_seed : 0));
  const std::vector<float> ltc = c.camera_ltc ? camera_ltc_sound(c) : std::vector<float>();
  std::vector<float> stereo(static_cast<std::size_t>(c.camera_samples()) * 2);
  const double hiss = demo::camera_hiss(c.rung ? c.rung->severity : demo::Severity{});
  for (std::int64_t k = 0; k < c.camera_samples(); ++k) {
    const double s = 0.7 * scene[c.preroll_samples + k];
    stereo[2 * k] = static_cast<float>(s + hiss * rng.gauss());
    stereo[2 * k + 1] = static_cast<float>((ltc.empty() ? s : ltc[k]) + hiss * rng.gauss());
  }
  return float_bytes(stereo);
}

// How another camera of the take sees the set: mirrored from the other
// side, or through the warmer colours of another body.
std::string view_filter(const Clip& c) {
  if (!c.angle) return "";
  switch (c.angle->view) {
    case View::mirrored:
      return ",hflip";
    case View::graded:
      return ",lutyuv=u='val-6':v='val+8'";
  }
  return "";
}

}  // namespace

void write_clip(const Clip& c, const std::vector<float>& scene, int w, int h, const fs::path& root) {
  // With pipe:0 among its inputs ffmpeg reads no keys from standard input.
  std::vector<std::string> args = {
      "ffmpeg", "-v",    "error", "-y",
      "-f",     "lavfi", "-i",    video_graph(c, w, h) + view_filter(c)};
  const std::string crf = std::to_string(c.rung ? c.rung->severity.crf : 20);
  args.insert(args.end(), {"-f",   "f32le",     "-ar",       std::to_string(SR),
                           "-ac",  "2",         "-i",        "pipe:0",
                           "-map", "0:v",       "-map",      "1:a",
                           "-c:v", "libx264",   "-preset",   "ultrafast",
                           "-crf", crf,         "-pix_fmt",  "yuv420p",
                           "-c:a", "pcm_s24le", "-metadata", "reel_name=" + c.key.substr(0, 4)});
  if (c.has_tc) args.insert(args.end(), {"-timecode", c.timecode});
  args.push_back((root / c.path).string());
  run_ffmpeg(args, camera_sound(c, scene), c.path.string());
}

}  // namespace demo
