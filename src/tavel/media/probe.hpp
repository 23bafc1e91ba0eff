// What ffprobe tells about a camera clip or a recorder WAV, and a clip's or
// WAV's sound decoded to one channel of floats. The field names of VideoInfo
// and WavInfo are also the keys of the analysis cache: changing a field here
// changes the cache format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/media/ixml.hpp"

namespace tavel::media {

// The facts of one camera clip.
struct VideoInfo {
  std::filesystem::path path;
  std::int64_t width = 0;  // of the first video stream
  std::int64_t height = 0;
  std::int64_t fps_num = 0;  // the clip's own rate is fps_num ÷ fps_den (24000/1001)
  std::int64_t fps_den = 0;
  std::int64_t nb_frames = 0;
  // Start timecode as the file states it ("01:00:00:00", "01:00:00;00" for
  // drop-frame). May be present but empty; callers treat that like none.
  std::optional<std::string> timecode;
  std::optional<std::int64_t> audio_sr;  // first audio stream; none without audio
  std::int64_t audio_channels = 0;       // 0 without audio
  std::int64_t audio_depth = 0;          // bits per sample; 0 without audio

  friend bool operator==(const VideoInfo&, const VideoInfo&) = default;
};

// The facts of one recorder file.
struct WavInfo {
  std::filesystem::path path;
  std::int64_t sr = 0;
  std::int64_t channels = 0;
  std::int64_t depth = 0;      // bits per sample
  std::int64_t n_samples = 0;  // per channel
  // Broadcast Wave time reference: samples since midnight at the start of the
  // recording. None without a bext chunk; 0 means the recording began at midnight.
  std::optional<std::int64_t> time_reference;
  // The recorder's iXML notes (scene, take, track names); none without them.
  std::optional<RecorderNotes> recorder;
  // The highest sample of each channel over a sparse sample of the sound
  // (1.0 full scale, see channel_peaks); empty when not measured.
  std::vector<double> channel_peaks;
  // Why `time_reference` is not the header's (the recording's LTC track
  // said otherwise), for the notes; empty when it is the header's.
  std::string time_note{};

  friend bool operator==(const WavInfo&, const WavInfo&) = default;
};

// Bounds far beyond any real clip or recording (a year of 1000 fps picture, a
// year of 768 kHz sound) but well inside the whole numbers the timing
// arithmetic multiplies them into; a damaged or hostile file that claims more
// is refused instead of overflowing a conversion.
inline constexpr double MAX_SECONDS = 366.0 * 86400.0;
inline constexpr double MAX_FPS = 1000.0;
inline constexpr std::int64_t MAX_FRAMES = static_cast<std::int64_t>(MAX_SECONDS * MAX_FPS);
inline constexpr std::int64_t MAX_SAMPLE_RATE = 768000;
inline constexpr std::int64_t MAX_SAMPLES = static_cast<std::int64_t>(MAX_SECONDS * MAX_SAMPLE_RATE);
// As many channels as ffmpeg itself decodes: the channels of a sound are
// read one by one into buffers of their own, so a header's count must not
// decide how many are made.
inline constexpr std::int64_t MAX_CHANNELS = 512;

// A media file could not be read: the tool failed, printed something that is
// not what we expect, or the file lacks the stream asked for. The message is
// meant for the user and names the file; the tool's exit status and error
// text are kept when there is a tool failure behind it.
class MediaError : public std::runtime_error {
 public:
  explicit MediaError(const std::string& message, std::optional<int> exit_status = std::nullopt,
                      std::string tool_stderr = {})
      : std::runtime_error(message), exit_status_(exit_status), tool_stderr_(std::move(tool_stderr)) {}

  std::optional<int> exit_status() const { return exit_status_; }
  const std::string& tool_stderr() const { return tool_stderr_; }

 private:
  std::optional<int> exit_status_;
  std::string tool_stderr_;
};

// The file was probed and holds no picture at all: sound kept in a file with
// a camera's extension (an OP-Atom audio MXF, a P2 card's AUDIO folder).
class NoVideoStream : public MediaError {
 public:
  using MediaError::MediaError;
};

// A media failure's message on one line, fit for a note: the file named by
// its name alone, the lines of the tool's error text joined by " / ", and
// without the "[decoder @ 0x…] " prefixes whose addresses differ from run to run.
std::string one_line_failure(std::string_view message, const std::filesystem::path& path);

// Runs ffprobe on the clip. Throws NoVideoStream when it has no video stream,
// MediaError when it cannot be probed, ToolNotFound when ffprobe cannot be
// started.
VideoInfo probe_video(const std::filesystem::path& path);

// The recording's facts: its header read natively where read_wav_header
// understands the file (most recorder WAVs), else ffprobe's readings. Throws
// MediaError when it cannot be probed, has no audio stream or its sound is
// not PCM (an MP3 renamed .WAV), ToolNotFound when ffprobe cannot be started.
WavInfo probe_wav(const std::filesystem::path& path);

// The same readings from ffprobe's JSON output (-show_format -show_streams)
// already at hand; `path` is only recorded and named in errors.
VideoInfo video_info_from_probe(const std::filesystem::path& path, std::string_view probe_json);
WavInfo wav_info_from_probe(const std::filesystem::path& path, std::string_view probe_json);

// The first audio stream of the file mixed down to one channel at `sr`
// samples per second, as 32-bit floats. Holds the whole track in memory (an
// hour at 48 kHz is about 690 MB). Throws MediaError when ffmpeg fails (also
// for a file without audio), ToolNotFound when it cannot be started.
std::vector<float> read_mono(const std::filesystem::path& path, int sr);

// The same for the stretch from `start_s` (at least 0) lasting `length_s`
// seconds; shorter when the track ends sooner. ffmpeg seeks to the sample.
std::vector<float> read_mono(const std::filesystem::path& path, int sr, double start_s, double length_s);

// The first `seconds` of the first audio stream, each of its `channel_count`
// channels on its own, at `sr`; one run of ffmpeg. Throws like read_mono.
std::vector<std::vector<float>> read_channels(const std::filesystem::path& path, int sr, int channel_count,
                                              double seconds);

// The first audio stream mixed down to one channel at `sr` from only the
// `keep` channels (counted from 1) of its `channel_count`, at equal weights.
std::vector<float> read_mono_of(const std::filesystem::path& path, int sr, int channel_count,
                                const std::vector<int>& keep);

// The sounds one clip's analysis needs: the clip's, decoded by one run of
// ffmpeg (starting ffmpeg costs more than reading a short stretch, and the
// clip's sound is decoded once for every rate it is wanted at), and another
// recording's, decoded at the same time by a run of its own.
struct SoundRequest {
  std::filesystem::path clip;
  int sr = 48000;                // the clip's sound, read_mono(clip, sr)
  std::optional<int> second_sr;  // and again at this rate, read_mono(clip, *second_sr)
  // Another recording at other_sr: whole, or the stretch from other_start_s
  // lasting other_length_s (read_mono(other, other_sr, start, length)).
  std::optional<std::filesystem::path> other;
  int other_sr = 8000;
  std::optional<double> other_start_s;
  double other_length_s = 0.0;
  // Reads of the clip's picture in the same run: each is an input of its own
  // (`input` options before "-i", such as a stretch) whose first video
  // stream gets the `output` options and goes chunk by chunk to `sink`.
  struct PictureRead {
    std::vector<std::string> input;
    std::vector<std::string> output;
    std::function<void(std::string_view)> sink;
  };
  std::vector<PictureRead> pictures;
  // When set, ffmpeg reports its progress ("-progress" key=value lines) and
  // each line goes here as it arrives.
  std::function<void(std::string_view)> on_progress_line;
  // When set, the first `channels_s` seconds of the clip's sound again, each
  // of its `channel_count` channels on its own, at `sr`.
  std::optional<double> channels_s = std::nullopt;
  int channel_count = 0;
  // When set, the clip's sound goes here in pieces as it arrives, and
  // Sounds::sound stays empty: a long take need not be held whole.
  std::function<void(std::span<const float>)> sound_sink = {};
};
struct Sounds {
  std::vector<float> sound;                       // empty when the request had a sound_sink
  std::vector<float> second;                      // empty unless second_sr was asked for
  std::vector<float> other;                       // empty unless other was asked for
  std::vector<std::vector<float>> channels = {};  // empty unless channels_s was asked for
};
// The sounds go through files named `scratch` plus a suffix and this
// process's own temporary mark (util::temporary_path: processes reading the
// same clip at once never share one), removed again; the pictures through
// pipes of their own. Throws MediaError when ffmpeg fails, naming the clip
// or the other recording, and std::filesystem::filesystem_error with the
// system's reason (no space, quota, read-only) naming the scratch folder
// when ffmpeg could not write the files whole, which it tells only in its
// messages.
Sounds read_sounds(const SoundRequest& request, const std::filesystem::path& scratch);

}  // namespace tavel::media
