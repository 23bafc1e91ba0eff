/*
 * Tests the media probes and sound reads on small files that make generates with ffmpeg, on
 * ffprobe output given as JSON text, and on real camera and recorder files. The JSON cases call
 * video_info_from_probe and wav_info_from_probe directly, to reach values that are hard to get
 * from a real file. The last part feeds byte strings to parse_wav_header through a read callback
 * and holds the native header reader against ffprobe_readings of the same files. The generated
 * files live in a temporary folder, and the scratch tests count its entries afterwards to find
 * leftovers.
 */
#include "tavel/media/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "support/testing.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/media/process.hpp"
#include "tavel/media/wav_header.hpp"
#include "tavel/timing/timecode.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace tavel::media {
namespace {

// ---- media made on the spot by ffmpeg (tiny: half a second, 64x48) -------

const std::vector<std::string> PICTURE_2997 = {"-f", "lavfi", "-i",
                                               "testsrc=size=64x48:rate=30000/1001:duration=0.5"};
// Half a second at this rate is 11.99 frames, which comes out as 12 in the clip.
const std::vector<std::string> PICTURE_23976 = {"-f", "lavfi", "-i",
                                                "testsrc=size=64x48:rate=24000/1001:duration=0.5"};
// Half a second is 12.5 frames here. The frame starting at 0.48 s is still made, so the clip has
// 13 frames and lasts 0.52 s.
const std::vector<std::string> PICTURE_25 = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.5"};

// Strings the argument groups together in the order given, with the output path last. The order
// matters to ffmpeg: inputs come first, then the options for the output. Returning the path lets a
// test build a file and name it in one expression.
fs::path make(const fs::path& out, std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> argv = {ffmpeg(), "-v", "error", "-y"};
  for (const auto& part : parts) argv.insert(argv.end(), part.begin(), part.end());
  argv.push_back(out.string());
  const auto r = run(argv);
  // A clip that could not be made throws with ffmpeg's own text, so a broken fixture is not
  // mistaken for a wrong reading.
  if (r.exit_status != 0) throw std::runtime_error("ffmpeg could not make " + out.string() + ": " + r.err);
  return out;
}

// Gives an input and a channel count for the output. Because -ac follows -i, it applies to the
// output as long as no further input comes after it, so this group must be the last input in the
// list. The source itself is mono and ffmpeg spreads it over the channels.
std::vector<std::string> sine(int sr, double seconds, int channels = 1) {
  return {
      "-f",  "lavfi",
      "-i",  "sine=frequency=440:sample_rate=" + std::to_string(sr) + ":duration=" + std::to_string(seconds),
      "-ac", std::to_string(channels)};
}

// ---- probe_video on generated clips ----------------------------------------

TEST(ProbeVideo, QuickTimeClipWithTimecodeOnTheVideoStream) {
  testing::TempDir dir;
  const auto clip =
      make(dir / "A001C001.mov", {PICTURE_2997,
                                  sine(48000, 0.5, 2),
                                  {"-c:v", "mpeg4", "-c:a", "pcm_s24le", "-timecode", "01:00:00;00"}});
  const VideoInfo info = probe_video(clip);
  EXPECT_EQ(info.path, clip);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  // The rate is kept as the exact fraction, not as a rounded 29.97.
  EXPECT_EQ(info.fps_num, 30000);
  EXPECT_EQ(info.fps_den, 1001);
  // 0.5 s × 30000/1001 is 14.985, which the clip holds as 15 whole frames.
  EXPECT_EQ(info.nb_frames, 15);
  EXPECT_EQ(info.timecode, "01:00:00;00");  // as the file states it, drop-frame mark kept
  EXPECT_EQ(info.audio_sr, 48000);
  EXPECT_EQ(info.audio_channels, 2);
  EXPECT_EQ(info.audio_depth, 24);
}

TEST(ProbeVideo, TimecodeOnlyOnTheTimecodeTrack) {
  testing::TempDir dir;
  const auto made =
      make(dir / "made.mov",
           {PICTURE_23976, sine(44100, 0.5), {"-c:v", "mpeg4", "-c:a", "aac", "-timecode", "01:02:03:04"}});
  // Unlink the video track from its timecode track (the 'tref' box becomes
  // 'free'), as cameras that write a loose tmcd track do: only the data
  // stream then carries the timecode tag.
  std::string bytes = testing::read_file(made);
  const auto at = bytes.find("tref");
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same four bytes of length, so the box sizes and offsets in the file
  // stay valid.
  bytes.replace(at, 4, "free");
  const auto clip = dir / "loose-tmcd.mov";
  testing::write_file(clip, bytes);

  // This checks the fixture and not the probe. If the video stream still had its tag, the
  // expectations below would pass without the timecode track being consulted.
  const auto r = run({ffprobe(), "-v", "error", "-show_entries", "stream_tags=timecode", "-select_streams",
                      "v", "-of", "csv=p=0", clip.string()});
  ASSERT_EQ(r.out, "\n") << "the video stream should have lost its timecode tag";

  const VideoInfo info = probe_video(clip);
  EXPECT_EQ(info.timecode, "01:02:03:04");
  EXPECT_EQ(info.fps_num, 24000);
  EXPECT_EQ(info.fps_den, 1001);
  EXPECT_EQ(info.nb_frames, 12);
  EXPECT_EQ(info.audio_sr, 44100);
  EXPECT_EQ(info.audio_channels, 1);
  EXPECT_EQ(info.audio_depth, 16);  // AAC states no bit depth
}

TEST(ProbeVideo, MxfWithTimecodeOnTheContainerAndNoAudio) {
  testing::TempDir dir;
  const auto clip = make(dir / "clip.mxf", {PICTURE_25, {"-c:v", "mpeg2video", "-timecode", "10:00:00:00"}});
  const VideoInfo info = probe_video(clip);
  EXPECT_EQ(info.timecode, "10:00:00:00");
  EXPECT_EQ(info.fps_num, 25);
  EXPECT_EQ(info.fps_den, 1);
  EXPECT_EQ(info.nb_frames, 13);  // no frame count in MXF: 0.52 s × 25
  // A clip without sound leaves the rate unset but reports 0 for channels and depth, so the two
  // kinds of absence have to be tested differently.
  EXPECT_EQ(info.audio_sr, std::nullopt);
  EXPECT_EQ(info.audio_channels, 0);
  EXPECT_EQ(info.audio_depth, 0);
}

TEST(ProbeVideo, ClipWithoutAnyTimecode) {
  testing::TempDir dir;
  const auto clip = make(dir / "plain.mp4", {PICTURE_25, {"-c:v", "mpeg4"}});
  // A missing timecode is an ordinary result and not a failure: the probe returns normally with
  // the field unset.
  EXPECT_EQ(probe_video(clip).timecode, std::nullopt);
}

TEST(ProbeVideo, FailuresCarryTheToolsStatusAndText) {
  testing::TempDir dir;
  testing::write_file(dir / "notes.mov", "this is not a movie");
  const auto wav = make(dir / "sound.wav", {sine(48000, 0.1)});
  // One path exists but holds no media and the other does not exist. Both make ffprobe itself
  // fail, unlike the WAV further down, which it can read.
  const fs::path cases[] = {dir / "notes.mov", dir / "missing.mov"};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    try {
      probe_video(path);
      ADD_FAILURE() << "probed";
    } catch (const MediaError& e) {
      // NoVideoStream is a kind of MediaError and would be caught here too, so the cast is needed
      // to tell them apart.
      EXPECT_EQ(dynamic_cast<const NoVideoStream*>(&e), nullptr)
          << "a file that cannot be probed is no sound file";
      EXPECT_THAT(e.what(), HasSubstr("ffprobe"));
      EXPECT_THAT(e.what(), HasSubstr(path.filename().string()));
      // The status is optional, and value_or(0) makes an unset one fail this check just as a zero
      // would.
      EXPECT_NE(e.exit_status().value_or(0), 0);
      EXPECT_FALSE(e.tool_stderr().empty());
      // Comparing the first 20 bytes of the tool's text leaves the message free to shorten or
      // reshape the rest.
      EXPECT_THAT(e.what(), HasSubstr(e.tool_stderr().substr(0, 20)));
    }
  }
  // Here the probing works and the search for a video stream comes up empty. The handler takes
  // NoVideoStream alone, so a plain MediaError would escape it and fail the test.
  try {
    probe_video(wav);
    ADD_FAILURE() << "a WAV has no video stream";
  } catch (const NoVideoStream& e) {
    EXPECT_THAT(e.what(), HasSubstr("映像ストリームがありません"));
    EXPECT_THAT(e.what(), HasSubstr("sound.wav"));
  }
}

// ---- probe_wav on generated recordings -------------------------------------

TEST(ProbeWav, BroadcastWaveTimeReferenceAndDepth) {
  testing::TempDir dir;
  // ffmpeg writes the bext chunk that carries the time reference when -write_bext is set.
  const auto midnight = make(
      dir / "midnight.wav",
      {sine(48000, 0.25, 2), {"-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", "time_reference=0"}});
  // The reference counts samples since midnight: 3917280000 / 48000 is 81610 s, or 22:40:10.
  const auto late =
      make(dir / "late.wav",
           {sine(48000, 0.25),
            {"-c:a", "pcm_s16le", "-write_bext", "1", "-metadata", "time_reference=3917280000"}});
  // This recording has no bext chunk, so its time reference must come back unset.
  const auto plain = make(dir / "plain.wav", {sine(44100, 0.5), {"-c:a", "pcm_f32le"}});

  WavInfo info = probe_wav(midnight);
  EXPECT_EQ(info.path, midnight);
  EXPECT_EQ(info.sr, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.depth, 24);
  // Samples are counted per channel: 0.25 s × 48000 is 12000 for this stereo file, not 24000.
  EXPECT_EQ(info.n_samples, 12000);
  EXPECT_EQ(info.time_reference, 0);  // midnight, not "none"

  info = probe_wav(late);
  EXPECT_EQ(info.depth, 16);
  EXPECT_EQ(info.time_reference, 3917280000);  // beyond 32 bits

  info = probe_wav(plain);
  EXPECT_EQ(info.sr, 44100);
  // Floating-point samples report their storage width as the depth.
  EXPECT_EQ(info.depth, 32);
  EXPECT_EQ(info.n_samples, 22050);
  EXPECT_EQ(info.time_reference, std::nullopt);
}

TEST(ProbeWav, FileWithoutAudioFails) {
  testing::TempDir dir;
  const auto clip = make(dir / "mute.mp4", {PICTURE_25, {"-c:v", "mpeg4"}});
  // The clip is a valid movie without sound, so the error has to come from the missing audio
  // stream, and its message must say so.
  try {
    probe_wav(clip);
    ADD_FAILURE() << "probed";
  } catch (const MediaError& e) {
    EXPECT_THAT(e.what(), HasSubstr("音声ストリームがありません"));
  }
}

// ---- read_mono ------------------------------------------------------------

TEST(ReadMono, MixesDownAndResamples) {
  testing::TempDir dir;
  // Left a 440 Hz tone, right silent: the mix holds the tone, below full level
  // (ffmpeg mixes at -3 dB) and above nothing, so neither channel alone was taken.
  const auto wav =
      make(dir / "stereo.wav",
           {{"-f", "lavfi", "-i", "aevalsrc=sin(2*PI*440*t)|0:s=48000:d=0.5"}, {"-c:a", "pcm_s24le"}});
  const auto samples = read_mono(wav, 8000);
  // 0.5 s × 8000 is 4000: the two channels have become one, and the count follows the requested
  // rate instead of the file's 48000.
  EXPECT_EQ(samples.size(), 4000u);
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.3);
  EXPECT_LT(peak, 0.9);

  // Asking for the file's own rate gives its own count, 0.5 s × 48000.
  EXPECT_EQ(read_mono(wav, 48000).size(), 24000u);
}

TEST(ReadMono, ReadsTheSoundOfAClip) {
  testing::TempDir dir;
  const auto clip =
      make(dir / "clip.mov",
           {PICTURE_25, sine(48000, 0.5, 2), {"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"}});
  const auto samples = read_mono(clip, 48000);
  // The clip is written with -shortest, and where ffmpeg ends the sound is not exact to the
  // sample, so the count may differ from 24000 by up to 1024.
  EXPECT_NEAR(static_cast<double>(samples.size()), 24000.0, 1024.0);
}

TEST(ReadMono, FileWithoutAudioFails) {
  testing::TempDir dir;
  const auto clip = make(dir / "mute.mp4", {PICTURE_25, {"-c:v", "mpeg4"}});
  try {
    // Unlike probe_wav, this read learns of the missing sound from ffmpeg's failure, so the
    // exception carries the tool's exit status and error text.
    read_mono(clip, 8000);
    ADD_FAILURE() << "read";
  } catch (const MediaError& e) {
    EXPECT_THAT(e.what(), HasSubstr("ffmpeg"));
    EXPECT_THAT(e.what(), HasSubstr("mute.mp4"));
    EXPECT_NE(e.exit_status().value_or(0), 0);
    EXPECT_FALSE(e.tool_stderr().empty());
  }
}

// One run of ffmpeg must hand over exactly the samples of the separate
// reads it replaces: waveform sync's peak ratios are compared with a
// threshold, so a single changed sample could move a take across it.
TEST(ReadSounds, EveryOutputEqualsItsSeparateRead) {
  testing::TempDir dir;
  const auto clip = make(dir / "clip.mov", {PICTURE_25,
                                            {"-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:r=48000:a=0.3"},
                                            {"-ac", "2", "-c:v", "mpeg4", "-c:a", "pcm_s24le", "-shortest"}});
  const auto wav = make(dir / "rec.wav", {{"-f", "lavfi", "-i", "anoisesrc=d=3:c=brown:r=48000:a=0.5"},
                                          {"-ac", "2", "-c:a", "pcm_s24le"}});
  const fs::path scratch = dir / "scratch";

  // As the checks below show, the values are the clip, the rate of its sound, the rate of a second
  // reading, the other recording with its rate, and the start and length in seconds of the stretch
  // wanted from it. With the start unset the other recording is read whole.
  SoundRequest whole{clip, 48000, 8000, wav, 8000, std::nullopt, 0.0, {}, {}};
  Sounds got = read_sounds(whole, scratch);
  EXPECT_EQ(got.sound, read_mono(clip, 48000));
  EXPECT_EQ(got.second, read_mono(clip, 8000));
  EXPECT_EQ(got.other, read_mono(wav, 8000));
  // Two empty readings would also compare equal, so this makes sure the comparison above had
  // something to compare.
  EXPECT_FALSE(got.second.empty());

  // Leaving the second rate unset must give an empty second reading, while the sound stays as
  // before.
  SoundRequest stretch{clip, 48000, std::nullopt, wav, 8000, 0.75, 1.5, {}, {}};
  got = read_sounds(stretch, scratch);
  EXPECT_EQ(got.sound, read_mono(clip, 48000));
  EXPECT_TRUE(got.second.empty());
  EXPECT_EQ(got.other, read_mono(wav, 8000, 0.75, 1.5));
  // 1.5 s × 8000 is 12000, which shows that 1.5 is a length. As an end time, with a start of 0.75
  // s, it would give 6000.
  EXPECT_EQ(got.other.size(), 12000u);

  // Without another recording its rate of 8000 has no effect, and the reading for it stays empty.
  got = read_sounds(SoundRequest{clip, 48000, 8000, std::nullopt, 8000, std::nullopt, 0.0, {}, {}}, scratch);
  EXPECT_EQ(got.second, read_mono(clip, 8000));
  EXPECT_TRUE(got.other.empty());
  // Searching for a part of the path also finds files whose names merely contain the scratch name
  // that was passed in.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find("scratch"), std::string::npos) << "left behind: " << entry.path();
  }
}

// ffmpeg only says it failed when the disk under its scratch files fills
// up; the read says why, and leaves nothing behind.
TEST(ReadSounds, AFullScratchDiskIsNamedAsSuch) {
  testing::TempDir dir;
  const auto clip = make(dir / "clip.mov", {PICTURE_25,
                                            {"-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:r=48000:a=0.3"},
                                            {"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"}});
  // The empty second group adds no arguments, which leaves the choice of sample format to ffmpeg.
  const auto wav = make(dir / "rec.wav", {{"-f", "lavfi", "-i", "anoisesrc=d=3:c=brown:r=48000:a=0.5"}, {}});
  testing::SmallDisk disk(dir / "small", "1m");
  // Where the small disk cannot be set up the test is skipped with the reason, since nothing about
  // the read has been shown either way.
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  disk.fill_leaving(32);  // the two scratch files need some 160 KB
  const SoundRequest request{clip, 48000, 8000, wav, 8000, std::nullopt, 0.0, {}, {}};
  try {
    read_sounds(request, dir / "small/scratch");
    ADD_FAILURE() << "read into a full disk";
  } catch (const fs::filesystem_error& e) {
    // The failure must arrive as a filesystem error and not as the MediaError of a failed tool
    // run, which this handler would let through. The path it names is the folder holding the
    // scratch files, not one of the files.
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    EXPECT_EQ(e.path1(), dir / "small");
  }
  // One entry belongs to the filled disk itself, so a scratch file left behind would raise the
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "small"), fs::directory_iterator()), 1);
}

// The other recording is decoded beside the clip: when it cannot be read,
// the read fails naming it (the clip's analysis then reads the clip alone),
// and none of the clip's scratch files stays behind.
TEST(ReadSounds, AnUnreadableOtherRecordingIsNamed) {
  testing::TempDir dir;
  const auto clip = make(dir / "clip.mov", {PICTURE_25,
                                            {"-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:r=48000:a=0.3"},
                                            {"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"}});
  const fs::path wav = dir / "broken.wav";
  // The text starts like a WAVE file but holds no sound to decode, so the failure lies with this
  // file while the clip stays readable.
  testing::write_file(wav, "RIFF....WAVEjunk");
  const SoundRequest request{clip, 48000, 8000, wav, 8000, std::nullopt, 0.0, {}, {}};
  try {
    read_sounds(request, dir / "scratch");
    ADD_FAILURE() << "read an unreadable recording";
  } catch (const MediaError& e) {
    EXPECT_THAT(e.what(), HasSubstr("broken.wav"));
  }
  // The two entries are clip.mov and broken.wav; any more would be scratch.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Processes analysing the same clip at once (shards of different counts, or
// a retry beside a stuck run) pass the same scratch name: none may read what
// another is still writing.
TEST(ReadSounds, ReadsOfOneClipAtOnceKeepTheirScratchApart) {
  testing::TempDir dir;
  const auto clip = make(dir / "clip.mov", {PICTURE_25,
                                            {"-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:r=48000:a=0.3"},
                                            {"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-shortest"}});
  const auto wav = make(dir / "rec.wav", {{"-f", "lavfi", "-i", "anoisesrc=d=2:c=brown:r=48000:a=0.5"}, {}});
  const SoundRequest request{clip, 48000, 8000, wav, 8000, std::nullopt, 0.0, {}, {}};
  // A read on its own, before any thread starts, gives the result that the simultaneous ones must
  // match.
  const Sounds expected = read_sounds(request, dir / "scratch");
  constexpr int READERS = 4;
  // The vector gets its full size before the threads start, so each thread writes its own element
  // without a lock and nothing moves underneath them.
  std::vector<Sounds> got(READERS);
  std::vector<std::thread> readers;
  for (int i = 0; i < READERS; ++i) {
    // The index is captured by value because the loop goes on changing it. The other captures are
    // references, which hold because the threads are joined before those variables go away. An
    // exception leaving a thread would end the whole test program.
    readers.emplace_back([&, i] { got[i] = read_sounds(request, dir / "scratch"); });
  }
  for (auto& reader : readers) reader.join();
  for (const auto& sounds : got) {
    EXPECT_EQ(sounds.second, expected.second);
    EXPECT_EQ(sounds.other, expected.other);
  }
  // Just the clip and the recording may remain once all the reads are done.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Left a tone, right a quieter one an octave up: every channel keeps its own.
TEST(ReadChannels, EachChannelOnItsOwnAndMixesOfSome) {
  testing::TempDir dir;
  const auto clip =
      make(dir / "clip.mov",
           {PICTURE_25,
            {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*880*t):s=48000:d=0.5"},
            {"-c:v", "mpeg4", "-c:a", "pcm_f32le", "-shortest"}});
  // Takes the absolute value, so a negative half-wave counts as much as a positive one.
  const auto peak = [](const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
  };
  // The last argument limits the read to the first 0.25 s: 0.25 × 48000 is 12000 samples per
  // channel, though the clip holds about twice that.
  const auto channels = read_channels(clip, 48000, 2, 0.25);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].size(), 12000u);
  EXPECT_EQ(channels[1].size(), 12000u);
  EXPECT_NEAR(peak(channels[0]), 0.5, 0.01);
  EXPECT_NEAR(peak(channels[1]), 0.25, 0.01);

  // A mix of the second channel alone is that channel; of both, their mean.
  const auto second = read_mono_of(clip, 48000, 2, {2});
  // Channels are numbered from 1 in the list, and with no length given the mix covers the whole
  // clip, hence the comparison with a plain read_mono.
  EXPECT_EQ(second.size(), read_mono(clip, 48000).size());
  // The loop runs over the 12000 samples that were read per channel, which is the first half of
  // the longer mix. ASSERT stops at the first difference instead of reporting thousands.
  for (std::size_t k = 0; k < channels[1].size(); ++k) ASSERT_NEAR(second[k], channels[1][k], 1e-6) << k;
  const auto both = read_mono_of(clip, 48000, 2, {1, 2});
  for (std::size_t k = 0; k < channels[1].size(); ++k) {
    ASSERT_NEAR(both[k], (channels[0][k] + channels[1][k]) / 2, 1e-6) << k;
  }

  // The combined read hands over the same channels beside an unchanged mix.
  SoundRequest request{clip, 48000, std::nullopt, std::nullopt, 8000, std::nullopt, 0.0, {}, {}};
  // These two fields go together: the first 0.25 s of two separate channels, the same stretch that
  // read_channels gave above.
  request.channels_s = 0.25;
  request.channel_count = 2;
  const Sounds got = read_sounds(request, dir / "scratch");
  // This comparison is exact, without the tolerance allowed for the mixes above.
  EXPECT_EQ(got.channels, channels);
  EXPECT_EQ(got.sound, read_mono(clip, 48000));
}

// ---- readings from given ffprobe output -------------------------------------

std::string video_json(const std::string& video_extra, const std::string& more_streams = "",
                       const std::string& format_extra = "") {
  // The arguments are spliced in as raw JSON text, so each must bring its own leading comma. The
  // first lands inside the video stream, the second after it in the stream list, and the third in
  // the format section behind the duration. A key given again replaces the one already there,
  // which the cases with a bad width or duration rely on.
  return R"({"streams": [{"index": 0, "codec_type": "video", "width": 1920, "height": 1080,
             "r_frame_rate": "24000/1001")" +
         video_extra + "}" + more_streams + R"(], "format": {"duration": "10.000000")" + format_extra + "}}";
}

TEST(VideoInfoFromProbe, FrameCountFallsBackToTheDurationTiesToEven) {
  // A frame count that is empty or "N/A" is treated as not stated, so it leads to the duration and
  // not to an error.
  const std::pair<std::string, std::int64_t> cases[] = {
      {R"(, "nb_frames": "250")", 250},
      {"", 240},  // 10 s × 24000/1001 = 239.76
      {R"(, "nb_frames": "")", 240},
      {R"(, "nb_frames": "N/A")", 240},
  };
  for (const auto& [extra, frames] : cases) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(video_info_from_probe("c.mov", video_json(extra)).nb_frames, frames);
  }
  // 2.5 s at 1 frame per second is exactly 2.5 frames. Ties go to the even number, so the answer
  // is 2 where rounding half up would give 3.
  const std::string half =
      R"({"streams": [{"codec_type": "video", "width": 2, "height": 2, "r_frame_rate": "1/1"}],
                               "format": {"duration": "2.5"}})";
  EXPECT_EQ(video_info_from_probe("c.mov", half).nb_frames, 2);
}

TEST(VideoInfoFromProbe, TimecodeSearchOrder) {
  // The audio stream carries a timecode of its own so that the cases can show it being passed
  // over: with it listed ahead of the data stream, 03:00:00:00 still wins.
  const std::string audio_a =
      R"(, {"codec_type": "audio", "sample_rate": "48000", "channels": 2, "tags": {"timecode": "02:00:00:00"}})";
  const std::string data_b = R"(, {"codec_type": "data", "tags": {"timecode": "03:00:00:00"}})";
  const std::string data_empty = R"(, {"codec_type": "data", "tags": {"timecode": ""}})";
  const std::string container = R"(, "tags": {"timecode": "04:00:00:00"})";
  struct Case {
    std::string video_extra, streams, format_extra;
    std::optional<std::string> timecode;
  };
  // The order is the video stream, then the data streams, then the container. An empty tag means
  // different things on the way: on the video stream it ends the search, on a data stream it is
  // skipped, as the fourth case shows by reaching the container's 04:00:00:00.
  const Case cases[] = {
      {R"(, "tags": {"timecode": "01:00:00:00"})", audio_a + data_b, container, "01:00:00:00"},
      {R"(, "tags": {"timecode": ""})", audio_a + data_b, container, ""},  // present but empty: kept
      {R"(, "tags": {"handler_name": "x"})", audio_a + data_b + data_empty, container,
       "03:00:00:00"},  // last non-empty
      {"", data_empty, container, "04:00:00:00"},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video_extra + c.streams + c.format_extra);
    EXPECT_EQ(video_info_from_probe("c.mov", video_json(c.video_extra, c.streams, c.format_extra)).timecode,
              c.timecode);
  }
}

TEST(VideoInfoFromProbe, AudioDepthRule) {
  // The rows fix an order of sources: bits_per_raw_sample if it is not empty, then bits_per_sample
  // if it is not 0, then the number in a PCM codec's name, and 16 when none of these helps. So a
  // 24-bit stream that states 20 raw bits gives 20, and pcm_s16le stated as 24 bits gives 24.
  const std::pair<std::string, std::int64_t> cases[] = {
      {R"("codec_name": "pcm_s24le")", 24},
      {R"("codec_name": "pcm_f32le", "bits_per_sample": 0)", 32},
      {R"("codec_name": "pcm_s16be", "bits_per_raw_sample": "")", 16},
      {R"("codec_name": "aac", "bits_per_sample": 0)", 16},
      {R"("codec_name": "pcm_s24le", "bits_per_raw_sample": "20", "bits_per_sample": 24)", 20},
      {R"("codec_name": "pcm_s16le", "bits_per_sample": 24)", 24},
      {R"("codec_name": "alac")", 16},
  };
  for (const auto& [fields, depth] : cases) {
    SCOPED_TRACE(fields);
    const std::string audio =
        R"(, {"codec_type": "audio", "sample_rate": "48000", "channels": 1, )" + fields + "}";
    EXPECT_EQ(video_info_from_probe("c.mov", video_json("", audio)).audio_depth, depth);
  }
}

TEST(VideoInfoFromProbe, UnreadableOutputIsAMediaError) {
  // The cases run from text that is not JSON, through missing sections and a missing or
  // non-numeric width, to a frame count that cannot be worked out, as with a rate of 0/0 or with
  // neither nb_frames nor a duration.
  const std::string cases[] = {
      "not json",
      "[]",
      R"({"streams": []})",
      R"({"streams": [], "format": {}})",  // no video stream
      video_json(R"(, "width": "wide")"),
      R"({"streams": [{"codec_type": "video", "height": 2, "r_frame_rate": "1/1", "nb_frames": "1"}], "format": {}})",
      R"({"streams": [{"codec_type": "video", "width": 2, "height": 2, "r_frame_rate": "0/0"}], "format": {"duration": "1"}})",
      R"({"streams": [{"codec_type": "video", "width": 2, "height": 2, "r_frame_rate": "25"}], "format": {}})",
      R"({"streams": [{"codec_type": "video", "width": 2, "height": 2, "r_frame_rate": "1/1"}], "format": {}})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(video_info_from_probe("c.mov", text), MediaError);
  }
  // A frame count present makes a zero denominator harmless.
  const auto info = video_info_from_probe(
      "c.mov",
      R"({"streams": [{"codec_type": "video", "width": 2, "height": 2, "r_frame_rate": "0/0", "nb_frames": "7"}], "format": {}})");
  EXPECT_EQ(info.nb_frames, 7);
  // The zero is handed on as it was read, so code that divides by fps_den has to check it first.
  EXPECT_EQ(info.fps_den, 0);
}

TEST(VideoInfoFromProbe, AbsurdValuesAreRefusedNamingTheFieldAndTheClip) {
  // The second text of each pair is the field the message must name. 99999999999999999 would fit a
  // 64-bit integer and is still refused, so the limit is on plausible values and not on what the
  // type can hold. A count of -5 is an error too, unlike an empty one, which counts as not stated.
  const std::pair<std::string, std::string> cases[] = {
      {video_json(R"(, "nb_frames": 1e300)"), "nb_frames"},
      {video_json(R"(, "nb_frames": "99999999999999999")"), "nb_frames"},
      {video_json(R"(, "nb_frames": -5)"), "nb_frames"},
      {video_json("", "", R"(, "duration": "1e300")"), "format.duration"},
      {video_json("", "", R"(, "duration": "inf")"), "format.duration"},
      {video_json("", "", R"(, "duration": "nan")"), "format.duration"},
      {video_json("", "", R"(, "duration": "-3")"), "format.duration"},
      {R"({"streams": [{"codec_type": "video", "width": 2, "height": 2, "r_frame_rate": "9000000000000000000/1"}],
           "format": {"duration": "10"}})",
       "r_frame_rate"},
      {R"({"streams": [{"codec_type": "video", "width": 2, "height": 2, "r_frame_rate": "-24/1"}],
           "format": {"duration": "10"}})",
       "r_frame_rate"},
      {video_json("", R"(, {"codec_type": "audio", "channels": 2, "sample_rate": "900000000000"})"),
       "sample_rate"},
      {video_json("", R"(, {"codec_type": "audio", "channels": 2147483647, "sample_rate": "48000"})"),
       "channels"},
  };
  for (const auto& [text, field] : cases) {
    SCOPED_TRACE(text);
    try {
      // The path has a folder in front so that the check below can tell that the message gives it
      // in full.
      video_info_from_probe("dir/A001.mov", text);
      ADD_FAILURE() << "accepted";
    } catch (const MediaError& e) {
      EXPECT_THAT(e.what(), HasSubstr(field));
      EXPECT_THAT(e.what(), HasSubstr("dir/A001.mov"));
    }
  }
}

TEST(WavInfoFromProbe, AbsurdValuesAreRefused) {
  // The first text states its sample count outright, while the second leaves it to be worked out
  // from the duration, so both ways to a count are covered.
  const std::string cases[] = {
      R"({"streams": [{"codec_type": "audio", "sample_rate": "48000", "channels": 1, "duration_ts": 9000000000000000000}], "format": {"duration": "1"}})",
      R"({"streams": [{"codec_type": "audio", "sample_rate": "48000", "channels": 1}], "format": {"duration": "1e300"}})",
      R"({"streams": [{"codec_type": "audio", "sample_rate": "1e300", "channels": 1}], "format": {"duration": "1"}})",
      // No sound at all, and more channels than any buffer should be made for.
      R"({"streams": [{"codec_type": "audio", "sample_rate": "48000", "channels": 0}], "format": {"duration": "1"}})",
      R"({"streams": [{"codec_type": "audio", "sample_rate": "48000", "channels": 2147483647}], "format": {"duration": "1"}})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(wav_info_from_probe("T1.wav", text), MediaError);
  }
}

TEST(WavInfoFromProbe, SampleCountAndTimeReference) {
  struct Case {
    std::string stream_extra, format;
    std::int64_t n_samples;
    std::optional<std::int64_t> time_reference;
  };
  // A non-zero duration_ts is the sample count and wins over the duration: 240239, not 5.0 × 48000
  // = 240000. A duration_ts of 0 counts as not stated, so 0.5 s gives 24000. For the time
  // reference it is the other way round: "0" is a real value, and an empty text means unset.
  const Case cases[] = {
      {R"(, "duration_ts": 240239)", R"({"duration": "5.0", "tags": {"time_reference": "2190940753"}})",
       240239, 2190940753},
      {R"(, "duration_ts": 0)", R"({"duration": "0.5", "tags": {"time_reference": "0"}})", 24000, 0},
      {"", R"({"duration": "0.00003125", "tags": {"time_reference": ""}})", 2, std::nullopt},  // 1.5 -> 2
      {"", R"({"duration": "0.00005208333333333333"})", 2, std::nullopt},                      // 2.5 -> 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string text =
        R"({"streams": [{"codec_type": "audio", "codec_name": "pcm_s24le", "sample_rate": "48000", "channels": 2)" +
        c.stream_extra + "}], \"format\": " + c.format + "}";
    const WavInfo info = wav_info_from_probe("a.wav", text);
    EXPECT_EQ(info.n_samples, c.n_samples);
    EXPECT_EQ(info.time_reference, c.time_reference);
    EXPECT_EQ(info.depth, 24);
  }
  EXPECT_THROW(wav_info_from_probe(
                   "a.wav", R"({"streams": [{"codec_type": "audio", "sample_rate": "48000", "channels": 2,
      "duration_ts": 5}], "format": {"tags": {"time_reference": "soon"}}})"),
               MediaError);
}

// A recorder file whose stream is not PCM (an MP3 renamed .WAV, whose
// duration_ts counts ticks of 1/14112000 s, not samples) is refused.
TEST(WavInfoFromProbe, OnlyPcmIsARecording) {
  // 161464320 ticks of 1/14112000 s are the 11.44 s that the duration states. Taken as samples at
  // 44100 Hz they would make a recording of about 3661 s, over an hour.
  const auto probe = [](const std::string& codec) {
    return R"({"streams": [{"codec_type": "audio", "codec_name": ")" + codec +
           R"(", "sample_rate": "44100", "channels": 2, "duration_ts": 161464320}], "format": {"duration": "11.441633"}})";
  };
  // adpcm_ima_wav has "pcm" inside its name but is compressed, so looking for those letters
  // anywhere in the name would wrongly let it in.
  for (const std::string codec : {"mp3", "aac", "flac", "adpcm_ima_wav"}) {
    SCOPED_TRACE(codec);
    try {
      wav_info_from_probe("dir/T1.WAV", probe(codec));
      ADD_FAILURE() << "accepted";
    } catch (const MediaError& e) {
      EXPECT_THAT(e.what(), HasSubstr("PCM の録音ではありません（" + codec + "）"));
      EXPECT_THAT(e.what(), HasSubstr("dir/T1.WAV"));
    }
  }
  for (const std::string codec : {"pcm_s16le", "pcm_s24le", "pcm_f32le", "pcm_s24be"}) {
    SCOPED_TRACE(codec);
    // For a PCM codec the same duration_ts is taken as the sample count unchanged, in either byte
    // order.
    EXPECT_EQ(wav_info_from_probe("T1.WAV", probe(codec)).n_samples, 161464320);
  }
}

TEST(OneLineFailure, NamesTheFileAndKeepsOnlyWhatDoesNotChange) {
  struct Case {
    std::string message, expected;
  };
  // In the first case the decoder's prefix goes, because its address differs from run to run. The
  // file's folder goes from the first line, and the whole path in front of the last line's text.
  // The lines that remain are joined with " / ", and the third case shows blank lines and outer
  // spaces dropped.
  const Case cases[] = {
      {"ffprobe が失敗しました（終了状態 1）: /p/Day1/zero.mov\n[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55e8476d0040] "
       "moov "
       "atom not found\n/p/Day1/zero.mov: Invalid data found when processing input\n",
       "ffprobe が失敗しました（終了状態 1）: zero.mov / moov atom not found / Invalid data found when "
       "processing input"},
      {"PCM の録音ではありません（mp3）: /p/Day1/zero.mov", "PCM の録音ではありません（mp3）: zero.mov"},
      // A bracket that is not a decoder's prefix stays.
      {"[A001] line one\n\n  line two  ", "[A001] line one / line two"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The path is passed along so that its mentions in the message can be found and shortened.
    EXPECT_EQ(one_line_failure(c.message, "/p/Day1/zero.mov"), c.expected);
  }
}

// ---- real files from cameras and recorders --------------------------------

TEST(RealData, CameraClipsWithTimecodeTracks) {
  TAVEL_REQUIRE_REALDATA(root);
  struct Case {
    const char* file;
    std::int64_t width, height, fps_num, fps_den, nb_frames;
    std::optional<std::string> timecode;
    std::optional<std::int64_t> audio_sr;
    std::int64_t channels, depth;
  };
  // The MXF rows have no sound, so their last three values are an unset rate and two zeros.
  const Case cases[] = {
      {"camera/karma.mp4", 854, 480, 30000, 1001, 362, "19:26:48:04", 48000, 2, 16},
      {"camera/max-heromode.mp4", 848, 480, 30000, 1001, 315, "15:44:35:10", 48000, 2, 16},
      {"mxf/indirect.mxf", 3840, 2160, 25, 1, 1, "01:00:00:00", std::nullopt, 0, 0},
      {"mxf/open-incomplete-header.mxf", 1920, 1080, 25, 1, 1, "00:00:00:00", std::nullopt, 0, 0},
      {"mxf/video1.mxf", 1920, 1080, 24000, 1001, 1, "00:00:00:00", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const VideoInfo info = probe_video(root / c.file);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.fps_num, c.fps_num);
    EXPECT_EQ(info.fps_den, c.fps_den);
    EXPECT_EQ(info.nb_frames, c.nb_frames);
    EXPECT_EQ(info.timecode, c.timecode);
    EXPECT_EQ(info.audio_sr, c.audio_sr);
    EXPECT_EQ(info.audio_channels, c.channels);
    EXPECT_EQ(info.audio_depth, c.depth);
    // The stored ffprobe output reads the same as a fresh probe.
    const auto stored = root / fs::path(c.file).parent_path() / "probes" /
                        (fs::path(c.file).filename().string() + ".ffprobe.json");
    // For camera/karma.mp4 the stored text is camera/probes/karma.mp4.ffprobe.json. The path given
    // is that of the media file, since it is part of the readings being compared.
    EXPECT_EQ(video_info_from_probe(root / c.file, testing::read_file(stored)), info);
  }
  EXPECT_THROW(probe_video(root / "mxf/audio1.mxf"), MediaError);  // sound only
}

TEST(RealData, RecorderTimeReferencesGiveTheirStartTimecodes) {
  TAVEL_REQUIRE_REALDATA(root);
  struct Case {
    const char* file;
    std::int64_t sr, channels, depth, time_reference;
    double tc_rate;
    const char* start_tc;
  };
  // The frame is rounded down, as the metacorder rows show: 2354414956 / 48000 is 49050.31 s, and
  // 0.31 s × 25 is 7.79 frames, which gives 13:37:30:07.
  const Case cases[] = {
      {"bwf/sounddevices_702T/A101_1.WAV", 48000, 2, 24, 2190940753, 23.976, "12:39:59:00"},
      {"bwf/sounddevices_702T/A101_1_1.WAV", 48000, 1, 24, 2190940753, 23.976, "12:39:59:00"},
      {"bwf/sounddevices_702T/A101_1_2.WAV", 48000, 1, 24, 2190940753, 23.976, "12:39:59:00"},
      {"bwf/sounddevices_702T/A101_3.WAV", 48000, 2, 24, 2191661476, 23.976, "12:40:14:00"},
      {"bwf/sounddevices_702T/A101_4.WAV", 48000, 2, 24, 2191709524, 23.976, "12:40:15:00"},
      {"bwf/protools/PT A101_4.A1.wav", 48000, 2, 24, 2191709524, 23.976, "12:40:15:00"},
      {"bwf/protools/umid.wav", 44100, 1, 24, 676200, 25, "00:00:15:08"},
      {"bwf/zoom_F8/Scene_1_2AG-T001_Tr1.WAV", 48000, 1, 24, 3917280000, 25, "22:40:10:00"},
      {"bwf/zoom_F8/Scene_1_2AG-T001_TrL_R.WAV", 48000, 2, 24, 3917280000, 25, "22:40:10:00"},
      {"bwf/zoom_H4n/STE-000.wav", 48000, 2, 16, 3094800000, 25, "17:54:35:00"},
      {"bwf/metacorder/Sr001-2C-01_01.WAV", 48000, 1, 24, 2354414956, 25, "13:37:30:07"},
      {"bwf/metacorder/Sr001-2C-01_02.WAV", 48000, 1, 24, 2354414956, 25, "13:37:30:07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const WavInfo info = probe_wav(root / c.file);
    EXPECT_EQ(info.sr, c.sr);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.depth, c.depth);
    EXPECT_GT(info.n_samples, 0);
    ASSERT_TRUE(info.time_reference.has_value());
    EXPECT_EQ(*info.time_reference, c.time_reference);
    // Samples since midnight are counted in real time, so the frame count
    // uses the true 1000/1001 rate, not the nominal one.
    const auto rate = timing::from_fps(c.tc_rate);
    // At 23.976 a frame is 2002 samples of 48 kHz sound, so 2190940753 samples are 1094376.0005
    // frames. Frame 1094376 is 45599 s of 24 frames, which reads 12:39:59:00. With a nominal 2000
    // samples per frame it would read 12:40:44:14.
    const auto frames = static_cast<std::int64_t>(std::floor(
        static_cast<double>(*info.time_reference) / rate.samples_per_frame(static_cast<double>(info.sr))));
    EXPECT_EQ(timing::frames_to_tc(frames, rate), c.start_tc);
  }
}

// ---- the native WAV header reader against ffprobe ---------------------------

// ffprobe's readings of a file, as probe_wav made them before it read headers itself.
WavInfo ffprobe_readings(const fs::path& path) {
  // Runs ffprobe directly and does not go through probe_wav, which may take its answer from the
  // native reader; the comparisons below would then hold that reader against itself.
  const auto r = run(
      {ffprobe(), "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path.string()});
  if (r.exit_status != 0) throw std::runtime_error("ffprobe failed on " + path.string() + ": " + r.err);
  return wav_info_from_probe(path, r.out);
}

TEST(WavHeader, AgreesWithFfprobeOnEveryRealRecording) {
  TAVEL_REQUIRE_REALDATA(realdata);
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(realdata)) {
    std::string ext = entry.path().extension().string();
    // Recorders write both .wav and .WAV. The cast to unsigned char is needed because tolower is
    // undefined for negative values, which a plain char can have in a name outside ASCII.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!entry.is_regular_file() || ext != ".wav") continue;
    SCOPED_TRACE(entry.path().string());
    const auto native = read_wav_header(entry.path());
    ASSERT_TRUE(native.has_value()) << "a recorder WAV the reader should understand";
    WavInfo facts = *native;
    facts.recorder.reset();  // the recorder's notes and the measured peaks are ours alone
    // There must be one peak per channel. This is checked before the peaks are cleared, because
    // ffprobe has no counterpart to compare them with.
    EXPECT_EQ(facts.channel_peaks.size(), static_cast<std::size_t>(facts.channels));
    facts.channel_peaks.clear();
    EXPECT_EQ(facts, ffprobe_readings(entry.path()));
    ++checked;
  }
  // Without this, a folder holding no recordings would pass with nothing compared.
  EXPECT_GT(checked, 0);
}

TEST(WavHeader, AgreesWithFfprobeOnGeneratedRecordings) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> parts;
  };
  // The cases vary the sample format, rate and channel count. The option "-rf64 always" forces the
  // RF64 form on a file far too small to need it. The odd-length file has 4801 samples of 3 bytes,
  // 14403 bytes in all, so its data chunk ends on an odd byte.
  const std::vector<Case> cases = {
      {"cd.wav", {sine(44100, 0.5, 2), {"-c:a", "pcm_s16le"}}},
      {"eight_tracks.wav", {sine(48000, 0.3, 8), {"-c:a", "pcm_s24le"}}},
      {"rf64.wav",
       {sine(48000, 0.3, 2),
        {"-c:a", "pcm_s24le", "-rf64", "always", "-write_bext", "1", "-metadata",
         "time_reference=172800000"}}},
      {"float.wav", {sine(96000, 0.2), {"-c:a", "pcm_f32le"}}},
      {"double.wav", {sine(48000, 0.2), {"-c:a", "pcm_f64le"}}},
      {"eight_bit.wav", {sine(8000, 0.5), {"-c:a", "pcm_u8"}}},
      {"s32.wav", {sine(48000, 0.2, 3), {"-c:a", "pcm_s32le"}}},
      {"late.wav",
       {sine(48000, 0.25),
        {"-c:a", "pcm_s16le", "-write_bext", "1", "-metadata", "time_reference=3917280000"}}},
      {"odd_length.wav", {sine(48000, 0.2), {"-c:a", "pcm_s24le", "-af", "atrim=end_sample=4801"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = make(dir / c.name, c.parts);
    const auto native = read_wav_header(wav);
    ASSERT_TRUE(native.has_value());
    // For a header the native reader understands, probe_wav must give its answer unchanged, peaks
    // included.
    EXPECT_EQ(probe_wav(wav), *native);
    // The tone is 1/8 of full scale, spread by ffmpeg's upmix over the
    // channels (1/√2 in each of a pair); every sample format reads it.
    WavInfo facts = *native;
    ASSERT_EQ(facts.channel_peaks.size(), static_cast<std::size_t>(facts.channels));
    // The upmix need not give the channels equal levels, so the loudest one is measured. A mono
    // file should read about 0.125 and a pair about 0.088, and both lie within the bounds below.
    const double loudest = *std::max_element(facts.channel_peaks.begin(), facts.channel_peaks.end());
    EXPECT_GT(loudest, 0.08);
    EXPECT_LT(loudest, 0.135);
    facts.channel_peaks.clear();
    EXPECT_EQ(facts, ffprobe_readings(wav));
  }
}

// A minimal 16-bit mono WAV: fmt, bext with time reference 480000, 4 samples.
std::string tiny_wav() {
  // Writes the low byte first, as RIFF stores its numbers: 480000 in 8 bytes starts 00 53 07.
  auto le = [](std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
  };
  // 602 bytes is the fixed part of a bext chunk. The time reference sits at 338, behind text
  // fields of 256, 32, 32, 10 and 8 bytes.
  std::string bext(602, '\0');
  bext.replace(338, 8, le(480000, 8));
  std::string body = "WAVE";
  // The fields have to agree with each other: format 1 is PCM, and one channel of 16 bits makes
  // blocks of 2 bytes, so the byte rate is 48000 × 2 = 96000.
  body += "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2);
  body += "bext" + le(bext.size(), 4) + bext;
  // 8 bytes of data at 2 bytes per sample are the 4 samples the tests expect.
  body += "data" + le(8, 4) + std::string(8, '\x01');
  // The RIFF size counts what follows the size field, which is why the body already starts with
  // "WAVE".
  return "RIFF" + le(body.size(), 4) + body;
}

// The reads of a file holding `bytes`.
ReadAt reads_of(const std::string& bytes) {
  // The callback keeps a reference to the string, so the string must outlive it. A read that
  // crosses the end returns the bytes there are, and one starting at or past the end returns 0, as
  // reading a file would.
  return [&bytes](std::uint64_t offset, std::span<std::byte> into) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - offset);
    std::memcpy(into.data(), bytes.data() + offset, n);
    return n;
  };
}

TEST(WavHeader, LeavesWhatItDoesNotUnderstandToFfprobe) {
  const std::string good = tiny_wav();
  // These offsets follow the layout of tiny_wav: 12 bytes of RIFF header, a fmt chunk of 8 + 16
  // bytes, then a bext chunk of 8 + 602. That puts bext at 36 and data at 646, and a change to
  // tiny_wav has to be carried over here.
  const std::size_t fmt_at = 12, bext_at = fmt_at + 24, data_at = bext_at + 8 + 602;
  // Overwrites bytes in place without changing the length, so the other chunks stay where they
  // were and one thing differs per case.
  auto patched = [&](std::size_t at, std::string bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  struct Case {
    std::string what;
    std::string bytes;
    bool understood;
  };
  // Within the fmt chunk, +8 is the format, +12 the rate and +20 the block size, where 3 bytes
  // cannot hold whole 16-bit mono samples. The rate patched in is 0x01000000, or 16777216 Hz.
  // Lengths are passed to std::string because the patches contain NUL bytes, at which a plain
  // literal would end.
  const std::vector<Case> cases = {
      {"the plain file", good, true},
      {"a compressed format (ADPCM)", patched(fmt_at + 8, std::string("\x02\x00", 2)), false},
      {"a block that is not whole samples", patched(fmt_at + 20, std::string("\x03\x00", 2)), false},
      {"a data chunk longer than the file", patched(data_at + 4, std::string("\x10\x00\x00\x00", 4)), false},
      {"a data chunk of unknown length", patched(data_at + 4, std::string("\xFF\xFF\xFF\xFF", 4)), false},
      {"a data chunk of no length", patched(data_at + 4, std::string("\x00\x00\x00\x00", 4)), false},
      {"not a WAVE", patched(8, "AVI "), false},
      {"a W64 file", patched(0, "riff"), false},
      {"RF64 without ds64", patched(0, "RF64"), false},
      {"the file cut inside the header", good.substr(0, 30), false},
      {"a short bext", patched(bext_at + 4, std::string("\x40\x01\x00\x00", 4)) /* 320 bytes */, false},
      {"data before fmt", patched(fmt_at, "data"), false},
      {"a rate beyond any recorder", patched(fmt_at + 12, std::string("\x00\x00\x00\x01", 4)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadAt read = reads_of(c.bytes);
    // No file of this name is made; the bytes come through the callback, and the size passed
    // beside it is what chunk lengths can be held against.
    const auto info = parse_wav_header("tiny.wav", c.bytes.size(), read);
    EXPECT_EQ(info.has_value(), c.understood);
    if (info && c.understood) {
      EXPECT_EQ(info->sr, 48000);
      EXPECT_EQ(info->channels, 1);
      EXPECT_EQ(info->depth, 16);
      EXPECT_EQ(info->n_samples, 4);
      EXPECT_EQ(info->time_reference, 480000);
    }
  }
}

// A chunk before the sound claiming nearly 4 GB is refused here, never
// handed to a reader that would allocate what it claims; one after the sound
// (a trailing LIST a recorder never finished) leaves the recording readable.
TEST(WavHeader, RefusesChunksClaimingMoreThanTheFile) {
  const std::string good = tiny_wav();
  const std::size_t fmt_at = 12, bext_at = fmt_at + 24;
  // Read with the low byte first this is 0xFFFFFFF0, the 4294967280 bytes that the message below
  // must state.
  const std::string huge("\xF0\xFF\xFF\xFF", 4);
  struct Case {
    std::string what, bytes, refusal;
    bool understood;
  };
  const std::vector<Case> cases = {
      {"the plain file", good, "", true},
      {"a fmt of nearly 4 GB", std::string(good).replace(fmt_at + 4, 4, huge), "fmt", false},
      {"a bext of nearly 4 GB", std::string(good).replace(bext_at + 4, 4, huge), "bext", false},
      {"a LIST of nearly 4 GB after the sound", good + "LIST" + huge + "INFO", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadAt read = reads_of(c.bytes);
    std::string refusal;
    // The extra argument receives the reason when a chunk's claimed size is the cause. It has to
    // stay empty when the header is accepted, even with the oversized LIST at the end.
    EXPECT_EQ(parse_wav_header("tiny.wav", c.bytes.size(), read, &refusal).has_value(), c.understood);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_THAT(refusal, HasSubstr("WAV の " + c.refusal + " チャンクの大きさ（4294967280 バイト）"));
    }
  }
  testing::TempDir dir;
  // Index 2 is the bext case, so the order of the table above matters here.
  testing::write_file(dir / "bext.WAV", cases[2].bytes);
  // probe_wav must pass the refusal on as its own error instead of falling back to ffprobe, as it
  // does for other headers that are not understood.
  EXPECT_THAT([&] { probe_wav(dir / "bext.WAV"); },
              ::testing::ThrowsMessage<MediaError>(HasSubstr("bext チャンクの大きさ")));
}

TEST(WavHeader, ACutShortRecordingStillProbesThroughFfprobe) {
  testing::TempDir dir;
  const fs::path whole = make(dir / "whole.wav", {sine(48000, 0.5), {"-c:a", "pcm_s16le"}});
  const std::string bytes = testing::read_file(whole);
  const fs::path cut = dir / "cut.wav";
  // The first half keeps the header intact, but its data chunk now claims more bytes than the file
  // has.
  testing::write_file(cut, std::string_view(bytes).substr(0, bytes.size() / 2));
  // Shows that the native reader gives this file up, so that the agreement below really comes from
  // the ffprobe route. The readings then match without clearing any peaks first, so a recording
  // probed this way comes without them.
  EXPECT_FALSE(read_wav_header(cut).has_value());
  EXPECT_EQ(probe_wav(cut), ffprobe_readings(cut));
}

}  // namespace
}  // namespace tavel::media
