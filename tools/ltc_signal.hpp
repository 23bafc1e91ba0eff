// LTC as sound, made with libltc's own encoder: the test media of the
// timecode reader (unit tests and the demo generator).
#pragma once

#include <cstddef>
#include <vector>

namespace tavel::tools {

struct LtcSignal {
  // Label of the frame that starts at the first sample.
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
  // 24000.0 / 1001, 24, 25, 30000.0 / 1001 or 30.
  double fps = 25.0;
  // Only at 29.97: drop-frame numbering (the usual one) or not.
  bool drop_frame = false;
  int sample_rate = 48000;
  // Peak level, dB re full scale; sync boxes feed cameras at about -18.
  double level_db = -18.0;
  // Upside down, as a miswired cable delivers it.
  bool inverted = false;
};

// `count` samples of continuous LTC, frame numbers rising from the label.
std::vector<float> ltc_samples(const LtcSignal& signal, std::size_t count);

}  // namespace tavel::tools
