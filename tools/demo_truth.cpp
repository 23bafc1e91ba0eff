#include "demo_truth.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "demo_recorder.hpp"
#include "demo_scene.hpp"
#include "demo_sheet.hpp"

using nlohmann::ordered_json;

namespace demo {
namespace {

ordered_json frame_time(std::optional<double> t) {
  return t ? ordered_json(std::round(*t * 1e6) / 1e6) : ordered_json(nullptr);
}

// How the analysis can place the clip's WAV: by both timecodes when the sheet
// names it ("tc"), by sound alone when the clip has no timecode ("waveform"),
// by the WAV's time span when the audio column is empty or the clip has no
// row ("tc_auto"), and when two recordings span the clip, by the one whose
// sound matches the clip's ("tc_auto+xcorr").
std::string sync_by(const Plan& plan, const Clip& c) {
  if (c.in_sheet && c.sheet_names_wav) return c.has_tc ? "tc" : "waveform";
  if (plan.other_recording && plan.other_recording->over_clip == c.index) return "tc_auto+xcorr";
  return "tc_auto";
}

// The band as the clip's picture shows it: swapped left and right in the
// mirrored view of another camera.
Band seen(const Clip& c, Band band) {
  if (!c.angle || c.angle->view != View::mirrored || band == Band::top) return band;
  return band == Band::left ? Band::right : Band::left;
}

// --multicam: the clip's camera and take group, and how it differs from the
// group's A clip.
void add_angle_fields(const Plan& plan, const Clip& c, ordered_json& entry) {
  const int tc_off = c.angle ? c.angle->tc_frames_off : 0;
  const std::int64_t offset = c.angle ? c.angle->offset_frames : 0;
  entry["camera"] = c.camera;
  entry["take_group"] = c.take_group ? ordered_json(*c.take_group) : ordered_json(nullptr);
  // Sequence frames: this clip's frame minus the group's A clip's at the same
  // moment, from the scene; its timecode says tc_offset_frames instead.
  entry["angle_offset_frames"] = c.take_group ? ordered_json(offset) : ordered_json(nullptr);
  entry["tc_offset_frames"] =
      c.take_group && c.has_tc ? ordered_json(offset - tc_off) : ordered_json(nullptr);
  entry["tc_frames_off"] = tc_off;
  entry["tc_mis_jammed"] = tc_off != 0;
  // Frames of the A clip's take before this clip's first one.
  entry["late_start_frames"] = std::max<std::int64_t>(0, -offset);
  entry["sheet_row"] = c.in_sheet ? clip_cell(plan, c.row_of ? plan.clips.at(*c.row_of) : c) : "";
  entry["sheet_camera"] = c.in_sheet && !c.row_of ? camera_cell(plan, c) : "";
}

// --multicam: each take group, its clips in camera order, and where the take
// truly starts and ends by its A clip's board.
ordered_json take_groups(const Plan& plan) {
  ordered_json groups = ordered_json::array();
  const int w = plan.options.width, h = plan.options.height;
  for (const Clip& a : plan.clips) {
    if (!a.take_group || a.angle) continue;
    ordered_json keys = ordered_json::array(), cameras = ordered_json::array();
    std::string logged = "a_camera_only";
    for (const Clip& c : plan.clips) {
      if (c.take_group != a.take_group) continue;
      keys.push_back(c.key);
      cameras.push_back(c.camera);
      if (c.angle && c.in_sheet) logged = c.row_of ? "one_row" : "row_per_camera";
    }
    groups.push_back({
        {"id", *a.take_group},
        {"cut", a.take.cut},
        {"take", a.take.number},
        {"clips", keys},
        {"cameras", cameras},
        {"primary", a.key},
        {"wav", a.wav_path.generic_string()},
        {"sheet", logged},
        {"in_s", a.leave_s},
        {"out_s", a.enter_s},
        {"board_gone_s", frame_time(first_frame(a, w, h, a.leave_s, false))},
        {"tail_board_s", frame_time(first_frame(a, w, h, a.enter_s, true))},
    });
  }
  return groups;
}

}  // namespace

ordered_json truth_json(const Plan& plan) {
  ordered_json clips = ordered_json::array();
  for (const Clip& c : plan.clips) {
    const int w = plan.options.width, h = plan.options.height;
    const double offset_s = static_cast<double>(c.preroll_samples) / SR;
    clips.push_back({
        {"clip", c.path.generic_string()},
        {"key", c.key},
        {"frames", c.frames},
        {"duration_s", c.duration_s()},
        {"timecode", c.has_tc ? ordered_json(c.timecode) : ordered_json(nullptr)},
        {"start_tc", c.timecode},
        // The board starts moving out through `exit_band` at in_s and is out of
        // the picture at gone_s; it starts moving in through `enter_band` at
        // out_s and rests from set_s.
        {"in_s", c.leave_s},
        {"gone_s", to_ms(c.leave_s + c.leave_duration_s)},
        {"out_s", c.enter_s},
        {"set_s", to_ms(c.enter_s + c.enter_duration_s)},
        {"exit_band", band_name(seen(c, c.exit_band))},
        {"enter_band", band_name(seen(c, c.enter_band))},
        {"head_clap_s", c.head_clap_s},
        {"tail_clap_s", c.tail_slate ? ordered_json(c.tail_clap_s) : ordered_json(nullptr)},
        // What the take's frames show, as a judge of in and out points is
        // measured against it: the first frame without any pixel of the
        // board after it leaves, and the first frame with one when it comes
        // back (none without a tail slate).
        {"condition", c.rung ? c.rung->condition : condition_name(c.condition)},
        // On a severity ladder: the rung (0 the mildest) and its value.
        {"rung", c.rung ? ordered_json(c.rung->index) : ordered_json(nullptr)},
        {"severity", c.rung ? ordered_json(c.rung->value) : ordered_json(nullptr)},
        {"second_clap_s", c.second_clap_s ? ordered_json(*c.second_clap_s) : ordered_json(nullptr)},
        {"board_gone_s", frame_time(first_frame(c, w, h, c.leave_s, false))},
        {"tail_board_s", c.tail_slate ? frame_time(first_frame(c, w, h, c.enter_s, true)) : nullptr},
        {"wav", c.wav_path.generic_string()},
        // The camera's first sample lies offset_s into the WAV: offset_samples
        // at 48 kHz, offset_frames (not rounded) at the clip's rate (23.976
        // fps but for the 29.97 B clip).
        {"wav_offset_s", offset_s},
        {"wav_offset_samples", c.preroll_samples},
        {"wav_offset_frames", offset_s * c.fps()},
        {"sync_by", sync_by(plan, c)},
        {"in_sheet", c.in_sheet},
        {"sheet_audio", c.in_sheet && c.sheet_names_wav ? c.wav_key : ""},
        {"cut", c.in_sheet ? c.take.cut : ""},
        {"take", c.in_sheet ? ordered_json(c.take.number) : ordered_json(nullptr)},
        {"judge", c.in_sheet ? c.take.judge : ""},
    });
    if (plan.options.mixed_rates) {
      ordered_json& entry = clips.back();
      entry["clip_fps"] = fmt::format("{}/{}", c.fps_num, c.fps_den);
      // The same offset in frames of the project's rate, not rounded: where
      // the WAV goes on the timeline, rounded once.
      entry["wav_offset_sequence_frames"] = offset_s * plan.fps_num / plan.fps_den;
    }
    if (plan.options.ltc) {
      ordered_json& entry = clips.back();
      entry["clip_fps"] = fmt::format("{}/{}", c.fps_num, c.fps_den);
      // The LTC on the camera's second channel: the label it gives the
      // clip's first sample (where a frame starts), its rate, its level, and
      // how long the channel is silent before it.
      entry["ltc"] = c.camera_ltc ? ordered_json{{"channel", 2},
                                                 {"timecode", c.camera_ltc->timecode},
                                                 {"fps", fmt::format("{}/{}", c.fps_num, c.fps_den)},
                                                 {"drop_frame", c.drop_frame},
                                                 {"level_db", c.camera_ltc->level_db},
                                                 {"starts_s", c.camera_ltc->starts_s},
                                                 {"frames_off", c.camera_ltc->frames_off}}
                                  : ordered_json(nullptr);
    }
    if (plan.options.multicam) add_angle_fields(plan, c, clips.back());
    if (plan.options.bench) {
      // Every recording whose span holds the whole clip, its own first: the
      // analysis picks `wav` among them by the waveform correlation, as only
      // that one hears the take.
      ordered_json covering = ordered_json::array({c.wav_path.generic_string()});
      const auto& other = plan.other_recording;
      if (other && other->over_clip == c.index) covering.push_back(other->path.generic_string());
      clips.back()["covering_wavs"] = covering;
    }
  }
  ordered_json wavs = ordered_json::array();
  for (const Clip& c : plan.clips) {
    if (c.angle) continue;  // the take's A clip has its recording
    // time_reference is where the recording truly starts, whether or not
    // its header says so.
    wavs.push_back({{"wav", c.wav_path.generic_string()},
                    {"time_reference", c.time_reference()},
                    {"n_samples", c.wav_samples()},
                    {"sr", SR},
                    {"depth", 24},
                    {"channels", wav_channels(c)}});
    if (c.wav_poly) {
      ordered_json tracks = ordered_json::array();
      for (std::size_t k = 0; k < POLY_TRACKS.size(); ++k) {
        tracks.push_back(
            {{"channel", k + 1}, {"name", POLY_TRACKS[k].name}, {"silent", POLY_TRACKS[k].gain == 0.0}});
      }
      wavs.back()["tracks"] = std::move(tracks);
    }
    if (plan.options.ltc) {
      wavs.back()["header_time_reference"] =
          c.wav_ltc ? ordered_json(nullptr) : ordered_json(c.time_reference());
      wavs.back()["ltc_channel"] = c.wav_ltc ? ordered_json(2) : ordered_json(nullptr);
    }
    if (plan.options.recorder_ltc) {
      wavs.back()["header_time_reference"] = c.time_reference() + c.wav_clock_off_samples.value_or(0);
      wavs.back()["ltc_in"] = !c.wav_ltc    ? ordered_json(nullptr)
                              : c.wav_split ? ordered_json(split_ltc_path(c).generic_string())
                                            : ordered_json(c.wav_path.generic_string());
    }
    // The clip whose sound the recording holds (none for the other room's).
    if (plan.options.bench) wavs.back()["hears"] = c.key;
  }
  if (const auto& other = plan.other_recording) {
    wavs.push_back({{"wav", other->path.generic_string()},
                    {"time_reference", other->time_reference},
                    {"n_samples", other->samples},
                    {"sr", SR},
                    {"depth", 24},
                    {"channels", 1},
                    {"hears", nullptr}});
  }
  ordered_json files = ordered_json::array();
  for (const Clip& c : plan.clips) files.push_back(c.path.generic_string());
  for (const Clip& c : plan.clips) {
    if (!c.angle) files.push_back(c.wav_path.generic_string());
  }
  if (plan.other_recording) files.push_back(plan.other_recording->path.generic_string());
  files.push_back(plan.sheet_path.generic_string());

  const Options& o = plan.options;
  ordered_json truth{
      {"generator", GENERATOR},
      {"complete", false},
      {"seed", o.seed},
      {"fps", fmt::format("{}/{}", plan.fps_num, plan.fps_den)},
      {"size", fmt::format("{}x{}", o.width, o.height)},
      {"sheet", plan.sheet_path.generic_string()},
      {"clips", clips},
      {"wavs", wavs},
      {"sheet_rows_without_media",
       plan.orphan.key.empty() ? ordered_json::array() : ordered_json::array({plan.orphan.key})},
      {"clips_not_in_sheet",
       [&] {
         ordered_json keys = ordered_json::array();
         for (const Clip& c : plan.clips) {
           if (!c.in_sheet) keys.push_back(c.key);
         }
         return keys;
       }()},
      {"files", files},
  };
  if (o.multicam) truth["take_groups"] = take_groups(plan);
  return truth;
}

}  // namespace demo
