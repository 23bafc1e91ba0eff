#include "demo_recorder.hpp"

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "demo_sound.hpp"

namespace demo {
namespace {

// What the other room's recorder hears: its own tone and voices.
std::vector<float> other_room_sound(const OtherRecording& r) {
  Rng rng(r.sound_seed);
  std::vector<float> x = room_tone(r.samples, rng);
  add_voice(x, SR, r.samples - SR, rng);
  return x;
}

// The recorder's LTC runs on its own clock, the time of day, from wherever
// in a frame the recording started.
std::vector<float> recorder_ltc_sound(const Clip& c) {
  const std::int64_t frame = c.time_reference() / SAMPLES_PER_FRAME;
  return ltc_sound(label_of(frame, TIMEBASE, false), FPS, -18.0,
                   c.time_reference() - frame * SAMPLES_PER_FRAME, c.wav_samples());
}

std::string recorder_sound(const Clip& c, std::vector<float> scene) {
  Rng rng(c.sound_seed ^ 0x5eed5eedULL);
  for (auto& v : scene) v = static_cast<float>(v + 0.0003 * rng.gauss());
  if (c.wav_poly) {
    std::vector<float> poly;
    poly.reserve(scene.size() * POLY_TRACKS.size());
    for (const float v : scene) {
      for (const auto& track : POLY_TRACKS) poly.push_back(static_cast<float>(v * track.gain));
    }
    return float_bytes(poly);
  }
  if (!c.wav_ltc || c.wav_split) return float_bytes(scene);
  const auto ltc = recorder_ltc_sound(c);
  std::vector<float> stereo(scene.size() * 2);
  for (std::size_t k = 0; k < scene.size(); ++k) {
    stereo[2 * k] = scene[k];
    stereo[2 * k + 1] = ltc[k];
  }
  return float_bytes(stereo);
}

// How a recorder's WAV header places it on the day: absent for a recorder
// that writes LTC on a track instead (a plain WAV header).
struct RecorderHeader {
  std::int64_t time_reference = 0;  // samples since midnight
  int day = 1;
  std::string scene, take;
};

// A recorder's 24-bit WAV of `channels` interleaved float channels.
void write_recording(const fs::path& root, const fs::path& path, int channels,
                     const std::optional<RecorderHeader>& header, std::string samples) {
  std::vector<std::string> args = {"ffmpeg", "-v",
                                   "error",  "-y",
                                   "-f",     "f32le",
                                   "-ar",    std::to_string(SR),
                                   "-ac",    std::to_string(channels),
                                   "-i",     "pipe:0",
                                   "-c:a",   "pcm_s24le"};
  if (header) {
    const std::int64_t start_s = header->time_reference / SR;
    args.insert(
        args.end(),
        {"-write_bext", "1", "-metadata", fmt::format("time_reference={}", header->time_reference),
         "-metadata", "originator=DEMO-REC", "-metadata", "origination_date=" + date_text(header->day),
         "-metadata",
         fmt::format("origination_time={:02}:{:02}:{:02}", start_s / 3600, start_s / 60 % 60, start_s % 60),
         "-metadata", fmt::format("description=sSCENE={}\r\nsTAKE={}\r\n", header->scene, header->take)});
  }
  args.push_back((root / path).string());
  run_ffmpeg(args, std::move(samples), path.string());
}

// Appends a recorder's iXML chunk to a RIFF WAV, naming the tracks of
// POLY_TRACKS that have names, with the scene and take.
void append_poly_ixml(const fs::path& file, const RecorderHeader& header) {
  std::string tracks;
  int named = 0;
  for (std::size_t k = 0; k < POLY_TRACKS.size(); ++k) {
    if (*POLY_TRACKS[k].name == '\0') continue;
    ++named;
    tracks += fmt::format(
        "<TRACK><CHANNEL_INDEX>{0}</CHANNEL_INDEX><INTERLEAVE_INDEX>{0}</INTERLEAVE_INDEX>"
        "<NAME>{1}</NAME></TRACK>",
        k + 1, POLY_TRACKS[k].name);
  }
  std::string ixml = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION>"
      "<SCENE>{}</SCENE><TAKE>{}</TAKE><TRACK_LIST><TRACK_COUNT>{}</TRACK_COUNT>{}</TRACK_LIST></BWFXML>",
      header.scene, header.take, named, tracks);
  if (ixml.size() % 2 != 0) ixml += ' ';
  std::fstream wav(file, std::ios::in | std::ios::out | std::ios::binary);
  if (!wav) throw std::runtime_error("cannot open " + file.string() + " to add its iXML");
  const auto le32 = [](std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  wav.seekp(0, std::ios::end);
  const auto end = static_cast<std::uint64_t>(wav.tellp());
  wav << "iXML" << le32(ixml.size()) << ixml;
  wav.seekp(4);
  wav << le32(end + 8 + ixml.size() - 8);  // the RIFF size: the file less its first 8 bytes
  if (!wav) throw std::runtime_error("cannot add the iXML to " + file.string());
}

// The header of a clip's recording: the time of day, or the recorder's own
// clock beside LTC on a track; none for LTC alone.
std::optional<RecorderHeader> header_of(const Clip& c) {
  if (c.wav_ltc && !c.wav_clock_off_samples) return std::nullopt;
  return RecorderHeader{c.time_reference() + c.wav_clock_off_samples.value_or(0), c.day, c.take.cut,
                        std::to_string(c.take.number)};
}

}  // namespace

int wav_channels(const Clip& c) {
  if (c.wav_poly) return static_cast<int>(POLY_TRACKS.size());
  return c.wav_ltc && !c.wav_split ? 2 : 1;
}

fs::path split_ltc_path(const Clip& c) {
  std::string stem = c.wav_path.stem().string();
  stem.replace(stem.size() - 1, 1, "2");  // "_Tr1" → "_Tr2"
  return c.wav_path.parent_path() / (stem + c.wav_path.extension().string());
}

void write_wav(const Clip& c, const fs::path& root) {
  const std::optional<RecorderHeader> header = header_of(c);
  write_recording(root, c.wav_path, wav_channels(c), header, recorder_sound(c, scene_sound(c)));
  if (c.wav_poly) append_poly_ixml(root / c.wav_path, *header);
}

void write_split_ltc(const Clip& c, const fs::path& root) {
  write_recording(root, split_ltc_path(c), 1, header_of(c), float_bytes(recorder_ltc_sound(c)));
}

void write_other_recording(const OtherRecording& r, const fs::path& root) {
  write_recording(root, r.path, 1, RecorderHeader{r.time_reference, r.day, "ROOM2", "1"},
                  float_bytes(other_room_sound(r)));
}

}  // namespace demo
