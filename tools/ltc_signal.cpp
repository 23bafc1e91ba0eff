#include "ltc_signal.hpp"

#include <ltc.h>

#include <cmath>
#include <memory>
#include <new>

namespace tavel::tools {

std::vector<float> ltc_samples(const LtcSignal& signal, std::size_t count) {
  const LTC_TV_STANDARD standard = std::lround(signal.fps) == 25   ? LTC_TV_625_50
                                   : std::lround(signal.fps) == 24 ? LTC_TV_FILM_24
                                                                   : LTC_TV_525_60;
  const std::unique_ptr<LTCEncoder, decltype(&ltc_encoder_free)> encoder(
      ltc_encoder_create(signal.sample_rate, signal.fps, standard, 0), &ltc_encoder_free);
  if (!encoder) throw std::bad_alloc();
  SMPTETimecode start{};
  start.hours = static_cast<unsigned char>(signal.hours);
  start.mins = static_cast<unsigned char>(signal.minutes);
  start.secs = static_cast<unsigned char>(signal.seconds);
  start.frame = static_cast<unsigned char>(signal.frames);
  ltc_encoder_set_timecode(encoder.get(), &start);
  // The encoder marks every 29.97 stream drop-frame; a non-drop one is
  // numbered straight through.
  LTCFrame frame;
  ltc_encoder_get_frame(encoder.get(), &frame);
  frame.dfbit = signal.drop_frame ? 1 : 0;
  ltc_encoder_set_frame(encoder.get(), &frame);
  // The encoder writes 8-bit samples at full scale; the level is applied in
  // floats so that a quiet signal keeps its shape.
  ltc_encoder_set_volume(encoder.get(), 0.0);
  const float scale =
      static_cast<float>(std::pow(10.0, signal.level_db / 20.0) / 127.0) * (signal.inverted ? -1 : 1);

  std::vector<float> out;
  out.reserve(count + ltc_encoder_get_buffersize(encoder.get()));
  while (out.size() < count) {
    ltc_encoder_encode_frame(encoder.get());
    ltcsnd_sample_t* buffer = nullptr;
    const int n = ltc_encoder_get_bufferptr(encoder.get(), &buffer, 1);
    for (int i = 0; i < n; ++i) out.push_back((static_cast<float>(buffer[i]) - 128.0f) * scale);
    ltc_encoder_inc_timecode(encoder.get());
  }
  out.resize(count);
  return out;
}

}  // namespace tavel::tools
