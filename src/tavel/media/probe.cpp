/*
 * Asks ffprobe and ffmpeg about media files and turns their output into checked structs and float
 * samples. For facts, run_ffprobe's JSON goes through parse_probe into video_info_from_probe or
 * wav_info_from_probe, whose helpers throw MediaError when a required value is missing, malformed
 * or out of range; probe_wav tries read_wav_header first. For sound, ffmpeg writes raw f32le
 * samples either to a pipe or to a ScratchFile that is read back and removed. read_sounds joins
 * these, taking several outputs from one run over the clip while another recording is decoded
 * beside it.
 */
#include "tavel/media/probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <system_error>
#include <nlohmann/json.hpp>

#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"
#include "tavel/media/wav_header.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavel::media {
namespace {

std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return std::string(text);
}

// The message shows the tool's error text trimmed, and only if there is some; the exception also
// carries the exit status and the untrimmed text for callers that look into them.
[[noreturn]] void tool_failed(std::string_view tool, const fs::path& path, const ProcessResult& r) {
  std::string message =
      fmt::format("{} が失敗しました（終了状態 {}）: {}", tool, r.exit_status, path.string());
  const std::string detail = trimmed(r.err);
  if (!detail.empty()) message += "\n" + detail;
  throw MediaError(message, r.exit_status, r.err);
}

// Being noreturn, it lets callers use a pointer or optional right after the check that calls it.
[[noreturn]] void bad_output(const fs::path& path, std::string_view what) {
  throw MediaError(fmt::format("ffprobe の出力を読めません（{}）: {}", what, path.string()));
}

template <typename T>
T in_range(T value, T low, T high, std::string_view what, const fs::path& path) {
  // Written as a negated conjunction so that NaN, which fails both comparisons, is refused too.
  // Both limits are themselves allowed.
  if (!(value >= low && value <= high)) {
    throw MediaError(fmt::format("ffprobe の値が扱える範囲を超えています（{} = {}）: {}", what,
                                 util::shortest(static_cast<double>(value)), path.string()));
  }
  return value;
}

// ffprobe writes some integers as JSON numbers and others as text ("48000").
std::optional<std::int64_t> as_int(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Only whole values inside the 64-bit range convert without undefined behaviour.
    if (!(std::trunc(d) == d && d >= -0x1p63 && d < 0x1p63)) return std::nullopt;
    // NaN has been turned away as well, since it does not equal itself. 48000.0 becomes 48000,
    // while 48000.5 gives nothing.
    return static_cast<std::int64_t>(d);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = trimmed(value.get_ref<const std::string&>());
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus sign.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The number must use up the whole text: "48000 Hz" gives nothing, and so does a value that
  // overflows 64 bits.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

// The text forms "inf" and "nan" are parsed as numbers here, so a caller has to check the range,
// as format_duration does.
std::optional<double> as_double(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = trimmed(value.get_ref<const std::string&>());
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// The pointer leads into the caller's JSON and holds only while that lives unchanged. A non-object
// counts as having no members, which lets lookups be chained without a type check before each.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::int64_t required_int(const json& object, std::string_view key, const fs::path& path) {
  const json* value = member(object, key);
  if (!value) bad_output(path, fmt::format("{} がありません", key));
  const auto number = as_int(*value);
  if (!number) bad_output(path, fmt::format("{} が整数ではありません", key));
  return *number;
}

double format_duration(const json& probe, const fs::path& path) {
  const json* format = member(probe, "format");
  const json* duration = format ? member(*format, "duration") : nullptr;
  if (!duration) bad_output(path, "format.duration がありません");
  const auto seconds = as_double(*duration);
  if (!seconds) bad_output(path, "format.duration が数値ではありません");
  return in_range(*seconds, 0.0, MAX_SECONDS, "format.duration", path);
}

// A tag that is not text counts as absent, so callers may call get_ref for a string without
// checking. An empty text is still returned, and each caller decides what it means.
const json* tag(const json& object, std::string_view key) {
  const json* tags = member(object, "tags");
  const json* value = tags ? member(*tags, key) : nullptr;
  return value && value->is_string() ? value : nullptr;
}

// Parsing reports errors by a discarded value instead of an exception, so they become a MediaError
// naming the file. After this check the callers can use at("streams") and at("format") without a
// throw, and iterate over the streams as an array.
json parse_probe(std::string_view text, const fs::path& path) {
  json probe = json::parse(text, nullptr, false);
  if (probe.is_discarded() || !probe.is_object()) bad_output(path, "JSON ではありません");
  const json* streams = member(probe, "streams");
  if (!streams || !streams->is_array()) bad_output(path, "streams がありません");
  const json* format = member(probe, "format");
  if (!format || !format->is_object()) bad_output(path, "format がありません");
  return probe;
}

// Returns a pointer into `probe`, which must outlive it; null when no stream has that type.
const json* first_stream(const json& probe, std::string_view codec_type) {
  for (const auto& stream : probe.at("streams")) {
    const json* type = member(stream, "codec_type");
    if (type && type->is_string() && type->get_ref<const std::string&>() == codec_type) return &stream;
  }
  return nullptr;
}

// Bits per sample: the raw bit count the decoder reports, else the container's
// sample size, else what the codec name says (pcm_s24le, pcm_f32le), else 16.
std::int64_t audio_depth(const json& stream) {
  // This goes first because the container may store samples wider than they are: a raw count of
  // "24" beside a sample size of 32 gives 24.
  if (const json* raw = member(stream, "bits_per_raw_sample");
      raw && raw->is_string() && !raw->get_ref<const std::string&>().empty()) {
    // ffprobe does not print unknown values; text that is not a number counts as absent.
    if (const auto bits = as_int(*raw)) return *bits;
  }
  if (const json* bits = member(stream, "bits_per_sample")) {
    // Zero means no fixed sample size, as with compressed codecs, so the search goes on to the
    // codec name.
    if (const auto value = as_int(*bits); value && *value != 0) return *value;
  }
  if (const json* codec = member(stream, "codec_name"); codec && codec->is_string()) {
    const auto& name = codec->get_ref<const std::string&>();
    for (const char* digits : {"32", "24", "16"}) {
      if (name.find(digits) != std::string::npos) return std::stoi(digits);
    }
  }
  return 16;
}

std::string run_ffprobe(const fs::path& path) {
  const auto r = run(
      {ffprobe(), "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path.string()});
  if (r.exit_status != 0) tool_failed("ffprobe", path, r);
  return r.out;
}

}  // namespace

// Works on text alone, without starting a process. Frame rate comes before frame count, because
// the count may have to be worked out from the rate and the container's duration. Missing audio is
// no error and leaves the audio fields at their defaults.
VideoInfo video_info_from_probe(const fs::path& path, std::string_view probe_json) {
  const json probe = parse_probe(probe_json, path);
  const json* video = first_stream(probe, "video");
  if (!video) throw NoVideoStream(fmt::format("映像ストリームがありません: {}", path.string()));
  const json* audio = first_stream(probe, "audio");

  VideoInfo info;
  info.path = path;
  info.width = required_int(*video, "width", path);
  info.height = required_int(*video, "height", path);

  const json* rate = member(*video, "r_frame_rate");
  if (!rate || !rate->is_string()) bad_output(path, "r_frame_rate がありません");
  const std::string& rate_text = rate->get_ref<const std::string&>();
  const auto slash = rate_text.find('/');
  // The parts are wrapped as JSON text to reuse as_int's strict parsing: "30000/1001" gives 30000
  // and 1001. Without a slash the denominator stays empty and the rate is refused below.
  const auto num = as_int(json(rate_text.substr(0, slash)));
  const auto den = slash == std::string::npos ? std::nullopt : as_int(json(rate_text.substr(slash + 1)));
  if (!num || !den) bad_output(path, fmt::format("r_frame_rate が不正です: {}", rate_text));
  info.fps_num = *num;
  info.fps_den = *den;
  if (info.fps_num < 0 || info.fps_den < 0)
    bad_output(path, fmt::format("r_frame_rate が不正です: {}", rate_text));
  // A denominator of 0 is let through here, as the rate is not needed when the file states its
  // frame count; only the estimate further down refuses it.
  if (info.fps_den > 0) {
    in_range(static_cast<double>(info.fps_num) / static_cast<double>(info.fps_den), 0.0, MAX_FPS,
             "r_frame_rate", path);
  }

  const json* frames = member(*video, "nb_frames");
  // An empty text or "N/A" means the count is unknown and is estimated instead. Other text that is
  // not an integer is an error, not a reason to estimate.
  const bool have_frames =
      frames && !(frames->is_string() && (frames->get_ref<const std::string&>().empty() ||
                                          frames->get_ref<const std::string&>() == "N/A"));
  if (have_frames) {
    const auto count = as_int(*frames);
    if (!count) bad_output(path, "nb_frames が整数ではありません");
    info.nb_frames = in_range<std::int64_t>(*count, 0, MAX_FRAMES, "nb_frames", path);
  } else {
    if (info.fps_den == 0) {
      throw MediaError(
          fmt::format("フレーム数を求められません（フレームレート {}）: {}", rate_text, path.string()));
    }
    const double duration = format_duration(probe, path);
    // For example, 10.01 s at 30000/1001 gives 300 frames. The range is checked before the value
    // is rounded to an integer.
    const double frames = duration * static_cast<double>(info.fps_num) / static_cast<double>(info.fps_den);
    info.nb_frames =
        util::round_half_even(in_range(frames, 0.0, static_cast<double>(MAX_FRAMES), "nb_frames", path));
  }

  // The video stream's own tag wins, even when empty. QuickTime puts the
  // timecode on a separate tmcd data stream; MXF often only on the container.
  if (const json* tc = tag(*video, "timecode")) {
    info.timecode = tc->get<std::string>();
  } else {
    for (const auto& stream : probe.at("streams")) {
      // Empty tags are passed over. The loop runs to the end, so among several tagged streams the
      // last one counts.
      if (const json* tc = tag(stream, "timecode"); tc && !tc->get_ref<const std::string&>().empty()) {
        info.timecode = tc->get<std::string>();
      }
    }
    if (!info.timecode) {
      if (const json* tc = tag(probe.at("format"), "timecode")) info.timecode = tc->get<std::string>();
    }
  }

  if (audio) {
    info.audio_sr = in_range<std::int64_t>(required_int(*audio, "sample_rate", path), 0, MAX_SAMPLE_RATE,
                                           "sample_rate", path);
    info.audio_channels =
        in_range<std::int64_t>(required_int(*audio, "channels", path), 0, MAX_CHANNELS, "channels", path);
    info.audio_depth = audio_depth(*audio);
  }
  return info;
}

// Used when probe_wav gets neither a result nor a refusal from read_wav_header. The length comes
// from the stream's own sample count where there is one, and the start from the container's
// time_reference tag.
WavInfo wav_info_from_probe(const fs::path& path, std::string_view probe_json) {
  const json probe = parse_probe(probe_json, path);
  const json* audio = first_stream(probe, "audio");
  if (!audio) throw MediaError(fmt::format("音声ストリームがありません: {}", path.string()));

  // A recorder writes PCM. Another codec in a file of a recorder's name (an
  // MP3 renamed .WAV) has no sample-exact length or start in its container,
  // and its container's counts are not samples: it is refused, not misread.
  if (const json* codec = member(*audio, "codec_name");
      codec && codec->is_string() && !codec->get_ref<const std::string&>().starts_with("pcm_")) {
    throw MediaError(fmt::format("PCM の録音ではありません（{}）: {}", codec->get_ref<const std::string&>(),
                                 path.string()));
  }

  WavInfo info;
  info.path = path;
  info.sr = in_range<std::int64_t>(required_int(*audio, "sample_rate", path), 0, MAX_SAMPLE_RATE,
                                   "sample_rate", path);
  // A recording without a channel holds no sound.
  info.channels =
      in_range<std::int64_t>(required_int(*audio, "channels", path), 1, MAX_CHANNELS, "channels", path);
  info.depth = audio_depth(*audio);

  std::optional<std::int64_t> duration_ts;
  if (const json* ts = member(*audio, "duration_ts")) duration_ts = as_int(*ts);
  // A missing, unreadable or zero count falls back to the container's duration: 2.5 s at 48000 Hz
  // gives 120000 samples. A negative count does not fall back; in_range refuses it.
  if (duration_ts && *duration_ts != 0) {
    info.n_samples = in_range<std::int64_t>(*duration_ts, 0, MAX_SAMPLES, "duration_ts", path);
  } else {
    info.n_samples = util::round_half_even(format_duration(probe, path) * static_cast<double>(info.sr));
  }

  // A missing or empty tag leaves the field at its default, but text that is not an integer is an
  // error, since a wrong start would put the recording in the wrong place.
  if (const json* reference = tag(probe.at("format"), "time_reference");
      reference && !reference->get_ref<const std::string&>().empty()) {
    const auto samples = as_int(*reference);
    if (!samples)
      bad_output(path, fmt::format("time_reference が整数ではありません: {}", reference->get<std::string>()));
    info.time_reference = *samples;
  }
  return info;
}

// Trims each line, drops ffmpeg's component prefix and the file's folder, skips lines left empty
// and joins the rest with " / ". For /a/b.mov, the lines "[mov @ 0x55] moov atom not found" and
// "/a/b.mov: Invalid data" become "moov atom not found / Invalid data".
std::string one_line_failure(std::string_view message, const fs::path& path) {
  const std::string full = path.string();
  const std::string name = path.filename().string();
  std::vector<std::string> parts;
  while (!message.empty()) {
    const auto end = message.find('\n');
    std::string line = trimmed(message.substr(0, end));
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    if (line.starts_with('[')) {
      const auto close = line.find("] ");
      // Only a bracket holding an address is a log prefix. When " @ 0x" is absent, find returns
      // npos, which is not below `close`, so other bracketed text stays.
      if (close != std::string::npos && line.find(" @ 0x") < close) line = trimmed(line.substr(close + 2));
    }
    // The search resumes after the inserted name. For a bare relative path the full text equals
    // the name, and starting again at the same place would never end. An empty path is excluded
    // because it would match everywhere.
    for (auto at = line.find(full); !full.empty() && at != std::string::npos; at = line.find(full, at)) {
      line.replace(at, full.size(), name);
      at += name.size();
    }
    if (line.starts_with(name + ": ")) line.erase(0, name.size() + 2);
    if (!line.empty()) parts.push_back(std::move(line));
  }
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " / ") + part;
  return out;
}

VideoInfo probe_video(const fs::path& path) { return video_info_from_probe(path, run_ffprobe(path)); }

// There are three outcomes: the native reader's result is used as it is, a refusal with a reason
// becomes a MediaError without asking ffprobe, and no result without a reason leaves the file to
// ffprobe.
WavInfo probe_wav(const fs::path& path) {
  std::string refusal;
  if (auto native = read_wav_header(path, &refusal)) return *native;
  if (!refusal.empty()) throw MediaError(refusal + ": " + path.string());
  return wav_info_from_probe(path, run_ffprobe(path));
}

namespace {

// These must stand before the "-i" they belong to, where ffmpeg applies them to that input. A
// negative start becomes 0 without shortening the length: -0.5 and 2 read from 0 to 2 s.
std::vector<std::string> stretch_options(double start_s, double length_s) {
  return {"-ss", fmt::format("{:.6f}", std::max(0.0, start_s)), "-t",
          fmt::format("{:.6f}", std::max(0.0, length_s))};
}

// ffmpeg ends with status 0 when its output files could not be written
// whole (a full disk): only its messages, the system's reason, tell. Throws
// std::filesystem::filesystem_error naming `folder` with that reason.
void refuse_cut_files(const ProcessResult& r, const fs::path& folder) {
  for (const int error : EVERY_WRITE_REFUSED) {
    const std::error_code code(error, std::generic_category());
    // Its lines end ": <reason>" ("Error writing trailer of …: No space left on device").
    const std::string ending = ": " + code.message() + "\n";
    // The added newline lets the reason match on a last line that has none, and the newline in
    // `ending` keeps it from matching in the middle of a line.
    if ((r.err + "\n").find(ending) != std::string::npos) {
      throw fs::filesystem_error("ffmpeg cannot write the sound it reads", folder, code);
    }
  }
}

// ffmpeg's mono f32le output of the first audio stream; `window` holds the
// input options that pick a stretch, if any; `more_inputs` and
// `more_outputs` are further inputs and outputs of the same run, those that
// are files written into `files_folder`.
std::vector<float> read_mono_with(const fs::path& path, int sr, const std::vector<std::string>& window,
                                  const std::vector<std::string>& more_inputs = {},
                                  const std::vector<std::string>& more_outputs = {},
                                  std::vector<std::function<void(std::string_view)>> pipes = {},
                                  const std::function<void(std::string_view)>& on_progress_line = {},
                                  const std::function<void(std::span<const float>)>& sink = {},
                                  const fs::path& files_folder = {}) {
  static_assert(std::endian::native == std::endian::little, "f32le samples are copied as they are");
  std::vector<float> samples;
  // A read may end inside a sample; its first bytes wait here for the rest.
  char partial[sizeof(float)];
  std::size_t partial_size = 0;

  RunOptions options;
  // Chunks may break anywhere. With 10 bytes and then 6, the first call stores two samples and
  // keeps 2 bytes; the second completes the third sample from 2 more bytes and copies the fourth
  // whole. The lambda refers to locals of this function, so it must not be called after run
  // returns.
  options.on_stdout = [&](std::string_view chunk) {
    if (partial_size > 0) {
      const std::size_t take = std::min(sizeof(float) - partial_size, chunk.size());
      std::memcpy(partial + partial_size, chunk.data(), take);
      partial_size += take;
      chunk.remove_prefix(take);
      // The chunk was too short to complete the sample; the bytes gathered so far wait for the
      // next call.
      if (partial_size < sizeof(float)) return;
      float sample;
      std::memcpy(&sample, partial, sizeof sample);
      samples.push_back(sample);
      partial_size = 0;
    }
    const std::size_t whole = chunk.size() / sizeof(float);
    const std::size_t old_size = samples.size();
    samples.resize(old_size + whole);
    std::memcpy(samples.data() + old_size, chunk.data(), whole * sizeof(float));
    // With a sink the samples are handed on and dropped, so the function returns an empty vector
    // and memory stays small on long files. The span is valid only during the call and may be
    // empty when a chunk completes no sample.
    if (sink) {
      sink(samples);
      samples.clear();
    }
    partial_size = chunk.size() - whole * sizeof(float);
    std::memcpy(partial, chunk.data() + whole * sizeof(float), partial_size);
  };
  options.on_more_outputs = std::move(pipes);
  std::vector<std::string> args{ffmpeg()};
  if (on_progress_line) {
    args.insert(args.end(), {"-progress", "pipe:2", "-nostats"});
    options.on_stderr_line = on_progress_line;
  }
  args.insert(args.end(), {"-v", "error"});
  // ffmpeg applies options to the next file named, so the order matters: the window must come
  // before the clip's "-i", and the further inputs after it, which keeps the clip as input 0 for
  // the "0:a:0" map. Further outputs follow "-", where their options cannot affect the mono
  // output.
  args.insert(args.end(), window.begin(), window.end());
  args.insert(args.end(), {"-i", path.string()});
  args.insert(args.end(), more_inputs.begin(), more_inputs.end());
  args.insert(args.end(),
              {"-vn", "-map", "0:a:0", "-ac", "1", "-ar", std::to_string(sr), "-flush_packets", "0", "-f", "f32le", "-"});
  args.insert(args.end(), more_outputs.begin(), more_outputs.end());
  const auto r = run(args, options);
  // Checked before the exit status, so that a full disk is reported as a filesystem error whether
  // or not ffmpeg ended with a failure.
  if (!files_folder.empty()) refuse_cut_files(r, files_folder);
  if (r.exit_status != 0) tool_failed("ffmpeg", path, r);
  samples.shrink_to_fit();
  return samples;
}

}  // namespace

std::vector<float> read_mono(const fs::path& path, int sr) { return read_mono_with(path, sr, {}); }

std::vector<float> read_mono(const fs::path& path, int sr, double start_s, double length_s) {
  return read_mono_with(path, sr, stretch_options(start_s, length_s));
}

namespace {

// Removes a scratch file however its reading ends.
struct ScratchFile {
  fs::path path;
  // Uses the non-throwing remove, as this may run while an exception is unwinding and the file may
  // not exist. A copy removes the same file when it dies, so none should be made and dropped
  // between ffmpeg's writing and the reading.
  ~ScratchFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
  std::vector<float> samples(const fs::path& source) const {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw MediaError("ffmpeg が音声を書きませんでした: " + source.string());
    // The file was opened at its end, so the position is its size. Bytes that do not fill a last
    // sample are left out.
    std::vector<float> out(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
  }
};

// The "-y" makes ffmpeg overwrite an existing file instead of asking about it.
std::vector<std::string> mono_output(const std::string& map, int sr, const fs::path& file) {
  return {"-map", map, "-ac", "1", "-ar", std::to_string(sr), "-flush_packets", "0", "-f", "f32le", "-y", file.string()};
}

// The folder ffmpeg writes the scratch files named `scratch` plus a suffix into.
fs::path folder_of(const fs::path& scratch) { return scratch.has_parent_path() ? scratch.parent_path() : "."; }

// A recording's mono sound at `sr` (of the stretch that the input options
// `window` pick, if any) by a run of ffmpeg of its own, through a scratch
// file: read back whole, it takes no more memory than its samples, where one
// grown as it arrives would hold a copy of itself at the end.
std::vector<float> read_mono_through(const fs::path& path, int sr, const std::vector<std::string>& window,
                                     const fs::path& scratch) {
  // Declared before ffmpeg runs, so the file is removed on both the normal return and the throws
  // below.
  const ScratchFile file{util::temporary_path(scratch.string() + ".other.f32")};
  std::vector<std::string> args{ffmpeg(), "-v", "error"};
  args.insert(args.end(), window.begin(), window.end());
  args.insert(args.end(), {"-i", path.string()});
  const auto out = mono_output("0:a:0", sr, file.path);
  args.insert(args.end(), out.begin(), out.end());
  const auto r = run(args);
  refuse_cut_files(r, folder_of(scratch));
  if (r.exit_status != 0) tool_failed("ffmpeg", path, r);
  return file.samples(path);
}

// The first `seconds` with every channel kept, interleaved.
std::vector<std::string> channels_output(const std::string& map, int sr, double seconds,
                                         const fs::path& file) {
  // There is no "-ac" here, which keeps the source's channels. As an output option, "-t" shortens
  // this output alone and leaves the run's others at full length.
  return {"-map",  map,  "-t",         fmt::format("{:.6f}", seconds), "-ar", std::to_string(sr),
          "-flush_packets", "0", "-f", "f32le", "-y", file.string()};
}

// The count must be that of the decoded stream, or samples land in the wrong channels; below 1 it
// is taken as 1. An incomplete last frame is dropped: 7 samples in 2 channels give 3 each.
std::vector<std::vector<float>> deinterleave(const std::vector<float>& samples, int channel_count) {
  const auto n = static_cast<std::size_t>(std::max(channel_count, 1));
  std::vector<std::vector<float>> out(n);
  for (auto& channel : out) channel.reserve(samples.size() / n);
  for (std::size_t k = 0; k + n <= samples.size(); k += n) {
    for (std::size_t c = 0; c < n; ++c) out[c].push_back(samples[k + c]);
  }
  return out;
}

}  // namespace

namespace {

std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  // Copied instead of cast, since the bytes of a string need not be aligned for floats.
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace

std::vector<std::vector<float>> read_channels(const fs::path& path, int sr, int channel_count,
                                              double seconds) {
  // Here "-t" stands before the input, so ffmpeg stops reading the file after that many seconds.
  // The whole output is held in memory as bytes and then copied into samples.
  const auto r = run({ffmpeg(), "-v", "error", "-t", fmt::format("{:.6f}", seconds), "-i", path.string(),
                      "-vn", "-map", "0:a:0", "-ar", std::to_string(sr), "-flush_packets", "0", "-f", "f32le", "-"});
  if (r.exit_status != 0) tool_failed("ffmpeg", path, r);
  return deinterleave(floats_of(r.out), channel_count);
}

std::vector<float> read_mono_of(const fs::path& path, int sr, int channel_count,
                                const std::vector<int>& keep) {
  std::string pan = "pan=mono|c0=";
  // Builds an equal-weight mix. Channels are numbered from 1 in `keep` but from 0 in ffmpeg's pan
  // filter: 1 and 3 of four channels become c0 and c2 at 0.5 each. Numbers outside the recording
  // are clamped to its first or last channel.
  for (std::size_t i = 0; i < keep.size(); ++i) {
    pan += fmt::format("{}{}*c{}", i ? "+" : "", util::shortest(1.0 / static_cast<double>(keep.size())),
                       std::clamp(keep[i], 1, std::max(channel_count, 1)) - 1);
  }
  const auto r = run({ffmpeg(), "-v", "error", "-i", path.string(), "-vn", "-map", "0:a:0", "-af", pan, "-ar",
                      std::to_string(sr), "-flush_packets", "0", "-f", "f32le", "-"});
  if (r.exit_status != 0) tool_failed("ffmpeg", path, r);
  return floats_of(r.out);
}

Sounds read_sounds(const SoundRequest& request, const fs::path& scratch) {
  // The other recording is decoded by a run of its own, beside the clip's:
  // a second input makes ffmpeg hand every packet of both over between
  // threads, which on a long take costs more than both decodes together.
  std::future<std::vector<float>> other;
  if (request.other) {
    // The task refers to the caller's arguments, which is sound because a future from std::async
    // waits in its destructor: if the clip's run throws, unwinding does not leave this function
    // until the task has ended.
    other = std::async(std::launch::async, [&request, &scratch] {
      // Without a start the whole recording is read, and other_length_s is not used.
      const std::vector<std::string> window =
          request.other_start_s ? stretch_options(*request.other_start_s, request.other_length_s)
                                : std::vector<std::string>{};
      return read_mono_through(*request.other, request.other_sr, window, scratch);
    });
  }
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<ScratchFile> second;
  std::optional<ScratchFile> channels;
  if (request.channels_s) {
    channels.emplace(ScratchFile{fs::path(scratch.string() + ".channels.f32")});
    const auto out = channels_output("0:a:0", request.sr, *request.channels_s, channels->path);
    outputs.insert(outputs.end(), out.begin(), out.end());
  }
  if (request.second_sr) {
    second.emplace(ScratchFile{util::temporary_path(scratch.string() + ".second.f32")});
    const auto out = mono_output("0:a:0", *request.second_sr, second->path);
    outputs.insert(outputs.end(), out.begin(), out.end());
  }
  // Inputs: the clip, then one per picture read.
  int input_index = 1;
  std::vector<std::function<void(std::string_view)>> pipes;
  for (const auto& picture : request.pictures) {
    inputs.insert(inputs.end(), picture.input.begin(), picture.input.end());
    inputs.insert(inputs.end(), {"-i", request.clip.string()});
    // Input 0 is the clip opened for its sound, so the first picture maps input 1, the next input
    // 2. Each opens the clip again because its own input options must apply to it alone.
    outputs.insert(outputs.end(), {"-map", std::to_string(input_index++) + ":v:0"});
    outputs.insert(outputs.end(), picture.output.begin(), picture.output.end());
    // Descriptors 0 to 2 are the standard streams, so the first picture goes to pipe:3. The number
    // is taken before the sink is added, which keeps each sink's place in `pipes` in step with its
    // descriptor.
    outputs.push_back("pipe:" + std::to_string(3 + pipes.size()));
    pipes.push_back(picture.sink);
  }
  Sounds out;
  // Only files written by the clip's run count here; read_mono_through checks its own.
  const bool to_files = second || channels;
  out.sound = read_mono_with(request.clip, request.sr, {}, inputs, outputs, std::move(pipes),
                             request.on_progress_line, request.sound_sink,
                             to_files ? folder_of(scratch) : fs::path());
  // The scratch files are complete only once read_mono_with has returned, so they are read after
  // it. They are removed when this function ends.
  if (second) out.second = second->samples(request.clip);
  // Waits for the other recording and rethrows here whatever its task threw.
  if (other.valid()) out.other = other.get();
  if (channels) out.channels = deinterleave(channels->samples(request.clip), request.channel_count);
  return out;
}

}  // namespace tavel::media
