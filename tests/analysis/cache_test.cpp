/*
 * Checks how the result of one clip's analysis is kept as a JSON entry, and when that entry may be
 * used again. Most tests start from a Project, a temporary folder with one clip and two WAVs,
 * whose record() fingerprints the files as they are at that moment. The record then goes through
 * to_text and from_text, or through save and load on disk, and has to come back equal. The stale
 * tests change a file, a setting or a value after the record was made and expect the matching
 * reason. The last ones cover file names made from keys, failed writes and simultaneous writers.
 */
#include "tavel/analysis/cache.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/testing.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/util/files.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The exact ratio, not 23.976: the full digits appear in the entry's text and in the reason for a
// changed rate.
constexpr double NTSC_24 = 24000.0 / 1001.0;
// Above 2^53, where a double can no longer hold each integer. A modification time that went
// through a double on its way to or from the text could come back changed.
constexpr std::int64_t TWO_TO_60 = std::int64_t{1} << 60;

// Describes the clip without reading it, as the file on disk holds just a few bytes of text. The
// 720 frames are the upper bound that the tests of impossible values work against.
media::VideoInfo video_at(const fs::path& path) {
  media::VideoInfo v;
  v.path = path;
  v.width = 1920;
  v.height = 1080;
  v.fps_num = 24000;
  v.fps_den = 1001;
  v.nb_frames = 720;
  v.timecode = "01:00:00:00";
  v.audio_sr = 48000;
  v.audio_channels = 2;
  v.audio_depth = 24;
  return v;
}

media::WavInfo wav_at(const fs::path& path) {
  media::WavInfo w;
  w.path = path;
  w.sr = 48000;
  w.channels = 2;
  w.depth = 24;
  w.n_samples = 48000 * 60;
  // Samples from midnight to one o'clock: 48000 * 3600 = 172800000, the number the recorder test
  // looks for in the text.
  w.time_reference = std::int64_t{48000} * 3600;
  return w;
}

// Fills the nested parts of a slate result, so that a member lost in writing or reading shows up
// when records are compared.
SlateResult full_slate() {
  SlateResult s;
  s.in_frame = 31;
  s.out_frame = 700;
  s.in_method = "edge";
  s.out_method = "fallback";
  s.in_frames = {"A001C002_t0001.30_full.png"};
  s.candidates = 3;
  s.vision_calls = 2;
  s.input_tokens = 1234;
  s.output_tokens = 56;
  Judgment j;
  j.kind = "head";
  j.times = {1.0, 1.3, 1.6};
  // One of each state, to see that the absent one is written as null and not as false.
  j.flags = {true, std::nullopt, false};
  j.wheres = {"右端", "", ""};
  j.verdict = false;
  j.error = "";
  s.judgments = {j};
  s.flags = {"too_short_rejected"};
  s.notes = {"頭の走査の最大 0.412 < θ 0.565 のため、インをクリップ頭にした（head_fallback）"};
  EdgeRecord e;
  e.theta = 0.565;
  e.pre_s = 1.0;
  e.post_s = 1.0;
  e.head = EdgePoint{2.25, 0.8123, "right", 14.5};
  e.in_s = 1.25;
  s.edge = e;
  return s;
}

// The take of a clip without boards: all of its `frames`.
SlateResult whole_clip(std::int64_t frames) {
  SlateResult s;
  s.out_frame = frames;
  return s;
}

// A project with one clip and two WAVs on disk.
struct Project {
  // The members are initialised in the order they are declared and each path builds on one above
  // it: dir has to come first, then root, then the rest.
  TempDir dir;
  fs::path root = dir / "Shoot";
  fs::path clip = root / "rushes/A001C002_230921.mov";
  fs::path wav = root / "audio/T001.WAV";
  fs::path other_wav = root / "audio/T002.WAV";
  fs::path cache = root / "TAVEL_TOOLS/cache";

  Project() {
    // The files must exist because records take their fingerprints. The four bytes of this text
    // are the size that a later test expects.
    write_file(clip, "clip");
    write_file(wav, "wav one");
    write_file(other_wav, "wav two");
  }

  std::vector<fs::path> wavs() const { return {wav, other_wav}; }

  // Fingerprints are taken at the call. A change to a file made before it is part of the record,
  // and one made after it makes the record stale. With wav_auto the fingerprints of all WAVs are
  // recorded as well; without it audio_dir_fp is null.
  Record record(bool wav_auto = false) const {
    return make("A001C002", "edge:0.565:1:1", NTSC_24, video_at(clip), wav_at(wav), full_slate(),
                SyncRecord{"tc", -120, "wav_start_tc=00:59:55:00 exact=-119.880"}, {"too_short_rejected"},
                {"素材fps 25.000 がシーケンス 23.976 と異なる"}, "2026-09-21T14:03:12+09:00", 12.345,
                wav_auto, wavs());
  }
};

// Moves the time relative to the one the file has, so the result does not hang on the clock. Whole
// seconds are noticed even where the file system keeps coarse times.
void touch(const fs::path& path, std::chrono::seconds later) {
  fs::last_write_time(path, fs::last_write_time(path) + later);
}

TEST(CacheRecord, TextHasTheFixedLayout) {
  Project p;
  Record r = p.record();
  r.video_fp->mtime_ns = TWO_TO_60;
  const std::string text = to_text(r);
  EXPECT_TRUE(text.starts_with(
      "{\n  \"version\": 1,\n  \"clip\": \"A001C002\",\n  \"analyzer\": \"edge:0.565:1:1\",\n"
      "  \"fps\": 23.976023976023978,\n  \"analyzed_at\": \"2026-09-21T14:03:12+09:00\",\n"
      "  \"elapsed_s\": 12.35,\n  \"video_fp\": {\n    \"name\": \"A001C002_230921.mov\",\n"))
      << text;
  // Written as an integer with all its digits, not as 1.15e18. The line break straight after it
  // shows that it is the last member of the fingerprint.
  EXPECT_NE(text.find("\"mtime_ns\": 1152921504606846976\n"), std::string::npos);
  EXPECT_NE(text.find("\"notes\": [\n    \"素材fps 25.000"), std::string::npos) << "Japanese as it is";
  EXPECT_NE(text.find("\"path\": \"A001C002_230921.mov\""), std::string::npos) << "file name only";
  EXPECT_EQ(text.find(p.root.string()), std::string::npos) << "no folder of the project is recorded";
  // A whole number held as a double keeps its decimal point, so it stays a floating-point value in
  // the JSON.
  EXPECT_NE(text.find("\"pre_s\": 1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"flags\": [\n          true,\n          null,\n          false\n        ]"),
            std::string::npos)
      << text;
  // The text stops at the closing brace with no line break after it. The members added later
  // follow audio_dir_fp, and their tests compare the end of the text in the same way.
  EXPECT_TRUE(text.ends_with("\"audio_dir_fp\": null\n}"));

  // The keys in their order.
  const auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "clip", "analyzer", "fps", "analyzed_at", "elapsed_s",
                                            "video_fp", "wav_fp", "video", "wav", "slate", "sync", "flags",
                                            "notes", "wav_auto", "audio_dir_fp"}));
}

TEST(CacheRecord, SaveAndLoadGiveTheSameRecordExactly) {
  Project p;
  // Both forms of audio_dir_fp, null and a list. The second round also saves over the entry of the
  // first.
  for (const bool wav_auto : {false, true}) {
    Record r = p.record(wav_auto);
    r.video_fp->mtime_ns = TWO_TO_60;
    // 2^60 is a power of two and survives a double, but 2^60 + 1 does not: it would come back as
    // 2^60. This value is the one that proves the integer path.
    r.wav_fp->mtime_ns = TWO_TO_60 + 1;
    save(p.cache, "A001C002", r);
    const auto back = load(p.cache, "A001C002");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->video_fp->mtime_ns, TWO_TO_60);
    EXPECT_EQ(back->wav_fp->mtime_ns, TWO_TO_60 + 1);
    // Comparing the texts covers each member that is written, including those without a check of
    // their own here.
    EXPECT_EQ(to_text(*back), to_text(r));
    EXPECT_EQ(slate_json(back->slate), slate_json(r.slate));
    EXPECT_EQ(back->sync, r.sync);
    EXPECT_EQ(back->audio_dir_fp.has_value(), wav_auto);
    EXPECT_EQ(read_file(p.cache / "A001C002.json"), to_text(r));
    // The temporary file written beside the entry must be gone once save returns.
    EXPECT_FALSE(fs::exists(p.cache / "A001C002.json.tmp"));
  }
}

TEST(CacheRecord, TheSyncCheckIsAnOptionalLastMemberThatReadsBack) {
  Project p;
  Record r = p.record();
  // Entries without a check keep the layout they always had.
  EXPECT_TRUE(to_text(r).ends_with("\"audio_dir_fp\": null\n}"));

  SyncCheckRecord check;
  check.status = "mismatch";
  // The two offsets differ on purpose, so swapping them in writing or reading would be noticed.
  check.offset_frames = -72;
  check.tc_offset_frames = -120;
  check.trust = "waveform";
  check.windows = 8;
  check.agreeing = 7;
  check.drift_ppm = 198.25;
  check.drift_end_ms = 47.58;
  r.sync_check = check;
  const std::string text = to_text(r);
  EXPECT_TRUE(
      text.ends_with("\"audio_dir_fp\": null,\n  \"sync_check\": {\n    \"status\": \"mismatch\",\n"
                     "    \"reason\": \"\",\n    \"offset_frames\": -72,\n    \"tc_offset_frames\": -120,\n"
                     "    \"trust\": \"waveform\",\n    \"windows\": 8,\n    \"agreeing\": 7,\n"
                     "    \"drift_ppm\": 198.25,\n    \"drift_end_ms\": 47.58\n  }\n}"))
      << text;
  save(p.cache, "A001C002", r);
  const auto back = load(p.cache, "A001C002");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sync_check, check);

  // An unchecked placement without drift: nulls read back as absent.
  SyncCheckRecord quiet;
  // The members left unset must come back unset: an absent offset read as 0 would look like a
  // measured one.
  quiet.status = "unchecked";
  quiet.reason = "quiet";
  r.sync_check = quiet;
  EXPECT_EQ(from_text(to_text(r)).sync_check, quiet);
  // Found by the whole take, under a named method: both members follow the rest.
  check.whole_take = true;
  // whole_take and key did not appear in the text above, where they were not set. They are added
  // after drift_end_ms, so older checks keep their layout.
  check.key = "check:4:1:90:2000:120";
  r.sync_check = check;
  EXPECT_TRUE(
      to_text(r).ends_with("    \"drift_end_ms\": 47.58,\n    \"whole_take\": true,\n    \"key\": "
                           "\"check:4:1:90:2000:120\"\n  }\n}"))
      << to_text(r);
  EXPECT_EQ(from_text(to_text(r)).sync_check, check);
  // A check of the wrong shape makes the entry unusable, like any other member.
  auto json = nlohmann::ordered_json::parse(to_text(r));
  // Text where a number belongs. load answers with no entry instead of passing on an exception or
  // reading the check as absent.
  json["sync_check"]["windows"] = "eight";
  write_file(p.cache / "A001C002.json", json.dump());
  EXPECT_FALSE(load(p.cache, "A001C002"));
}

TEST(CacheRecord, TheCameraLtcIsAnOptionalMemberThatReadsBack) {
  Project p;
  Record r = p.record();
  // Entries of clips without LTC keep the layout they always had.
  EXPECT_EQ(to_text(r).find("\"ltc\""), std::string::npos);

  // used is left at its default and still appears in the text as false, unlike the whole ltc
  // member, which is left out when there is none.
  CameraLtc ltc;
  ltc.channel = 2;
  ltc.timecode = "13:21:53;27";
  // Kept as the full quotient, 29.97002997002997, and written with those digits.
  ltc.fps = 30000.0 / 1001;
  ltc.drop_frame = true;
  ltc.level_db = -40.25;
  ltc.starts_s = 1.5;
  ltc.container_diff_frames = 3;
  r.ltc = ltc;
  const std::string text = to_text(r);
  EXPECT_TRUE(
      text.ends_with("  \"ltc\": {\n    \"channel\": 2,\n    \"timecode\": \"13:21:53;27\",\n"
                     "    \"fps\": 29.97002997002997,\n    \"drop_frame\": true,\n"
                     "    \"level_db\": -40.25,\n    \"starts_s\": 1.5,\n    \"used\": false,\n"
                     "    \"container_diff_frames\": 3\n  }\n}"))
      << text;
  save(p.cache, "A001C002", r);
  const auto back = load(p.cache, "A001C002");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ltc, ltc);

  // Only what the reports need is required; a member of the wrong type makes
  // the entry unusable, like any other.
  auto json = nlohmann::ordered_json::parse(text);
  // Replaces the whole member by three keys, so the rate, the level and the others are missing.
  // They take their defaults, and container_diff_frames stays absent instead of becoming 0.
  json["ltc"] = {{"channel", 1}, {"timecode", "01:00:00:00"}, {"used", true}};
  const Record sparse = from_text(json.dump());
  ASSERT_TRUE(sparse.ltc);
  EXPECT_TRUE(sparse.ltc->used);
  EXPECT_FALSE(sparse.ltc->container_diff_frames);
  // A missing key is forgiven but a wrong type is not: the whole entry is refused, though the
  // clip's decision in it is intact.
  json["ltc"]["channel"] = "two";
  write_file(p.cache / "A001C002.json", json.dump());
  EXPECT_FALSE(load(p.cache, "A001C002"));
}

TEST(CacheRecord, TheRecordersNotesAreAnOptionalMemberOfTheWavThatReadBack) {
  Project p;
  Record r = p.record();
  // WAVs without iXML keep the layout they always had.
  EXPECT_EQ(to_text(r).find("\"recorder\""), std::string::npos);

  // Set after record(), since the WAV there carries no notes. The two tracks check that channel
  // and name stay paired and in order.
  r.wav->recorder = media::RecorderNotes{"12A", "3", "plane", true, {{1, "Boom"}, {2, "Lav1"}}};
  const std::string text = to_text(r);
  // The notes sit inside the wav member, straight after time_reference, and not at the end of the
  // entry like the other additions.
  EXPECT_NE(text.find("\"time_reference\": 172800000,\n    \"recorder\": {\n      \"scene\": \"12A\""),
            std::string::npos)
      << text;
  save(p.cache, "A001C002", r);
  const auto back = load(p.cache, "A001C002");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->wav, r.wav);

  auto json = nlohmann::ordered_json::parse(text);
  // One track with text for its channel number is enough to refuse the entry, however deep it
  // lies.
  json["wav"]["recorder"]["tracks"] = {{{"channel", "one"}, {"name", "Boom"}}};
  write_file(p.cache / "A001C002.json", json.dump());
  EXPECT_FALSE(load(p.cache, "A001C002")) << "a member of the wrong type makes the entry unusable";
}

TEST(CacheRecord, TheChannelPeaksAreAnOptionalMemberOfTheWavThatReadBack) {
  Project p;
  Record r = p.record();
  // An entry written before the peaks were measured loads without them.
  EXPECT_EQ(to_text(r).find("channel_peaks"), std::string::npos);
  save(p.cache, "A001C002", r);
  ASSERT_TRUE(load(p.cache, "A001C002"));
  // An entry without the key reads back as an empty list, which is what tells unmeasured peaks
  // from silent ones.
  EXPECT_TRUE(load(p.cache, "A001C002")->wav->channel_peaks.empty());

  // The middle channel is silent. Its 0.0 must keep its place, or the third peak would pass for
  // the second channel's.
  r.wav->channel_peaks = {0.5, 0.0, 0.0123};
  const std::string text = to_text(r);
  save(p.cache, "A001C002", r);
  const auto back = load(p.cache, "A001C002");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->wav, r.wav);

  auto json = nlohmann::ordered_json::parse(text);
  // The first element is good and the second is not: the list is refused as a whole, not cut
  // short.
  json["wav"]["channel_peaks"] = {0.5, "loud"};
  write_file(p.cache / "A001C002.json", json.dump());
  EXPECT_FALSE(load(p.cache, "A001C002")) << "a member of the wrong type makes the entry unusable";
}

TEST(CacheRecord, TheSoundKeyIsWrittenOnlyWhenTheSoundIsTunedOtherwise) {
  Project p;
  Record r = p.record();
  // Set to the key of this very build, to show that writing leaves it out and that reading it back
  // still matches the build.
  r.sound_key = sound_key();
  // With the sound's constants as every entry was made with: no key, the
  // layout entries always had.
  EXPECT_EQ(to_text(r).find("sound_key"), std::string::npos);
  EXPECT_EQ(sound_stale_reason(from_text(to_text(r)), sound_key()), std::nullopt);

  r.sound_key = "onset_ratio_min=8";
  const std::string text = to_text(r);
  // Unlike the build's own key, another one is written out, and as the last member.
  EXPECT_TRUE(text.ends_with("  \"sound_key\": \"onset_ratio_min=8\"\n}")) << text;
  const Record back = from_text(text);
  EXPECT_EQ(back.sound_key, "onset_ratio_min=8");
  EXPECT_EQ(sound_stale_reason(back, "onset_ratio_min=8"), std::nullopt);
  // A build tuned otherwise analyses the entries of this one again, and the
  // other way round.
  EXPECT_EQ(sound_stale_reason(back, ""), "音の解析方法が違う（cache: onset_ratio_min=8）");
  EXPECT_EQ(sound_stale_reason(from_text(to_text(p.record())), "onset_ratio_min=8"),
            "音の解析方法が違う（cache: なし）");
}

TEST(CacheRecord, TheLtcChoiceIsAnOptionalLastMemberThatReadsBack) {
  Project p;
  Record r = p.record();
  // Entries from before the choice was recorded have none, and still load.
  EXPECT_EQ(to_text(r).find("\"ltc_mode\""), std::string::npos);
  // Absent is kept apart from each named choice, so an old entry does not claim to have been made
  // with one.
  EXPECT_FALSE(from_text(to_text(r)).ltc_mode);
  r.ltc_mode = "off";
  const std::string text = to_text(r);
  EXPECT_TRUE(text.ends_with(",\n  \"ltc_mode\": \"off\"\n}")) << text;
  EXPECT_EQ(from_text(text).ltc_mode, "off");
  auto json = nlohmann::ordered_json::parse(text);
  json["ltc_mode"] = false;
  // from_text throws on a member of the wrong type. load, in the tests above, turns such failures
  // into no entry.
  EXPECT_THROW(from_text(json.dump()), std::invalid_argument);
}

// Gives each part of the report data at least once: a first and a last thumbnail, one series with
// its optional last value and one without, and two envelopes of equal length.
Evidence some_evidence() {
  Evidence e;
  // The length is needed because the bytes hold a NUL: built from the bare literal, the string
  // would stop there after 8 bytes. The 16 takes in the 15 characters and the literal's own
  // closing NUL, so the data ends in a zero byte too.
  e.thumbnails = {{"in", 0.25, false, std::string("\xff\xd8 jpeg \0 bytes", 16)},
                  {"out", 29.875, true, "\xff\xd8 last"}};
  e.theta = 0.565;
  // Times and scores go in pairs, so both lists have three values. A series with unequal lists is
  // dropped on reading, as the next test but one shows.
  e.head = ScanSeries{{0.0, 0.25, 0.5}, {0.0123, 0.9876, 0.5}, 0.25};
  e.tail = ScanSeries{{15.0, 15.25}, {0.1, 0.2}, std::nullopt};
  e.sound = SoundPicture{1.23, true, -2.5, {0, 1000, 12}, {3, 999, 0}};
  return e;
}

TEST(CacheRecord, TheReportEvidenceIsAnOptionalMemberThatReadsBackExactly) {
  Project p;
  Record r = p.record();
  const std::string without = to_text(r);
  EXPECT_EQ(without.find("evidence"), std::string::npos) << "entries without it keep their layout";

  r.evidence = some_evidence();
  save(p.cache, "A001C002", r);
  const auto back = load(p.cache, "A001C002");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->evidence);
  EXPECT_EQ(*back->evidence, *r.evidence) << "series, thumbnails (binary bytes) and envelopes";
  // Writing the loaded record again gives the same text, so nothing drifts when an entry is loaded
  // and saved repeatedly.
  EXPECT_EQ(to_text(*back), to_text(r));
  // Everything else of the entry is as before, the evidence last.
  const auto parsed = nlohmann::ordered_json::parse(read_file(p.cache / "A001C002.json"));
  EXPECT_EQ(parsed.items().begin().key(), "version");
  // The bulky part comes after the decision, and version stays the first key.
  EXPECT_EQ(std::prev(parsed.end()).key(), "evidence");
  EXPECT_EQ(parsed["evidence"]["head"]["score"], (nlohmann::ordered_json{0.0123, 0.9876, 0.5}));

  // No sound picture, only its reason.
  r.evidence->sound.reset();
  // The picture and the reason for its absence are separate members. The picture is cleared first,
  // so the text holds the reason alone.
  r.evidence->sound_absent = std::string(SOUND_NO_CAMERA);
  EXPECT_EQ(from_text(to_text(r)).evidence, r.evidence);
}

TEST(CacheRecord, AnEntryWithoutOrWithBrokenEvidenceStillLoads) {
  Project p;
  Record r = p.record();
  r.evidence = some_evidence();
  // Parsed once as the pattern. The thumbnails stand in it as base64 text, which is what the third
  // breakage spoils.
  const auto good = nlohmann::ordered_json::parse(to_text(r));
  const std::vector<std::function<void(nlohmann::ordered_json&)>> breakages = {
      [](auto& j) { j.erase("evidence"); },  // an entry from before the report
      [](auto& j) { j["evidence"] = "pictures"; },
      [](auto& j) { j["evidence"]["thumbnails"][0]["jpeg"] = "not base64!"; },
      [](auto& j) { j["evidence"]["head"]["t"] = nlohmann::ordered_json{1.0}; },  // unequal lengths
      [](auto& j) { j["evidence"]["sound"]["camera"] = "loud"; },
  };
  for (std::size_t i = 0; i < breakages.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh copy for each round, so the breakages do not pile up and each is judged by itself.
    auto json = good;
    breakages[i](json);
    write_file(p.cache / "A001C002.json", json.dump());
    const auto back = load(p.cache, "A001C002");
    // The opposite of sync_check, ltc and the WAV's members, where a wrong type costs the whole
    // entry. The evidence serves the report and can be lost without a new analysis of the clip.
    ASSERT_TRUE(back) << "the decision is still usable";
    // One bad part drops all of the evidence: a spoiled thumbnail takes the good series with it.
    EXPECT_FALSE(back->evidence);
    EXPECT_EQ(back->sync, r.sync);
    EXPECT_EQ(back->slate.in_frame, r.slate.in_frame);
  }
}

TEST(CacheRecord, AFileWithoutPictureIsKnownAsLongAsItIsUnchanged) {
  Project p;
  // Put together by hand, since make wants the video's description and a slate result, and a file
  // without picture has neither. Version, fingerprint and flag are what the check relies on.
  Record sound_only;
  sound_only.version = VERSION;
  sound_only.clip = "A001C002";
  sound_only.video_fp = fingerprint(p.clip);
  sound_only.no_video = true;
  save(p.cache, "A001C002", sound_only);
  const auto back = load(p.cache, "A001C002");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->no_video);
  EXPECT_TRUE(to_text(*back).ends_with("\"no_video\": true\n}"));
  EXPECT_TRUE(holds_no_picture(back, p.clip));
  EXPECT_FALSE(holds_no_picture(back, p.wav)) << "another file";
  // The fingerprint matches here, but the flag is missing: both are needed.
  EXPECT_FALSE(holds_no_picture(p.record(), p.clip)) << "an entry of a clip";
  EXPECT_EQ(to_text(p.record()).find("no_video"), std::string::npos) << "written only when set";
  EXPECT_FALSE(holds_no_picture(std::nullopt, p.clip));
  touch(p.clip, std::chrono::seconds(5));
  // The recorded fingerprint is 5 seconds behind the file's time now. Without this check a file
  // replaced by a real clip would stay ignored.
  EXPECT_FALSE(holds_no_picture(back, p.clip)) << "the file changed: probe it again";
}

TEST(CacheRecord, MakeKeepsOnlyFileNamesAndRoundsElapsed) {
  Project p;
  const Record r = p.record(true);
  EXPECT_EQ(r.video.path, "A001C002_230921.mov");
  EXPECT_EQ(r.wav->path, "T001.WAV");
  // 12.345 seconds is kept to hundredths. The rounding happens in make, so the record in memory
  // and the one read back agree.
  EXPECT_EQ(r.elapsed_s, 12.35);
  ASSERT_TRUE(r.audio_dir_fp);
  ASSERT_EQ(r.audio_dir_fp->size(), 2u);
  // In the order in which wavs() lists them, by file name alone like the paths above.
  EXPECT_EQ((*r.audio_dir_fp)[0].name, "T001.WAV");
  EXPECT_EQ((*r.audio_dir_fp)[1].name, "T002.WAV");
  EXPECT_EQ(r.video_fp->size, 4);
}

TEST(CacheLoad, AnythingButAnEntryIsNoEntry) {
  Project p;
  // The cache folder itself does not exist yet, and that too is simply no entry.
  EXPECT_FALSE(load(p.cache, "A001C002"));
  // From an empty file and a cut-off one to valid JSON of the wrong shape: a list, a number for
  // the clip's name, and a wrong type inside a nested member.
  for (const char* text : {"", "{", "not json", "[1, 2]", R"({"version": 1, "clip": 5})",
                           R"({"version": 1, "video_fp": {"name": "a", "size": "big"}})"}) {
    write_file(p.cache / "A001C002.json", text);
    EXPECT_FALSE(load(p.cache, "A001C002")) << text;
    // The result of load goes straight in, so a caller need not tell a missing entry from an
    // unreadable one: both are analysed again for the same reason.
    EXPECT_EQ(stale_reason(load(p.cache, "A001C002"), p.clip, p.wav, std::nullopt, NTSC_24), "cache なし")
        << text;
  }
}

TEST(CacheStale, EachReasonInItsOrder) {
  const std::string edge = "edge:0.565:1:1";
  struct Case {
    // Each case changes one thing about an entry that is otherwise usable. An empty analyzer
    // accepts the entry of any judge, and an empty reason means the entry is still good.
    const char* name;
    std::function<void(Project&, Record&)> change;
    std::optional<std::string> analyzer;
    double fps;
    bool audio_ref_empty;
    std::optional<std::string> reason;
  };
  // The rates show the tolerance: 23.976 is about 0.00002 away from the recorded rate and passes,
  // while 24 is 0.024 away and does not. A clip counts as changed by its time alone, so the same
  // bytes with a later time are analysed again.
  const std::vector<Case> cases = {
      {"usable", [](Project&, Record&) {}, edge, NTSC_24, false, std::nullopt},
      {"version 2", [](Project&, Record& r) { r.version = 2; }, edge, NTSC_24, false, "cache の形式が古い"},
      {"no version", [](Project&, Record& r) { r.version.reset(); }, edge, NTSC_24, false,
       "cache の形式が古い"},
      {"other judge", [](Project&, Record& r) { r.analyzer = "none"; }, edge, NTSC_24, false,
       "解析方法が違う（cache: none）"},
      {"any judge for the build", [](Project&, Record& r) { r.analyzer = "api:claude-sonnet-5"; },
       std::nullopt, NTSC_24, false, std::nullopt},
      {"23.976 is close enough", [](Project&, Record&) {}, edge, 23.976, false, std::nullopt},
      {"fps 24", [](Project&, Record&) {}, edge, 24.0, false, "fps が違う（cache: 23.976023976023978）"},
      {"clip touched", [](Project& p, Record&) { touch(p.clip, std::chrono::seconds(5)); }, edge, NTSC_24,
       false, "映像ファイルが変わった"},
      {"clip grew", [](Project& p, Record&) { write_file(p.clip, "clip and more"); }, edge, NTSC_24, false,
       "映像ファイルが変わった"},
      {"column emptied", [](Project&, Record&) {}, edge, NTSC_24, true,
       "音声ファイル列が空で、WAV の自動探索がまだ"},
      {"column written", [](Project&, Record& r) { r.wav_auto = true; }, edge, NTSC_24, false,
       "音声ファイル列が書かれた（自動探索から切り替え）"},
      {"wav touched", [](Project& p, Record&) { touch(p.wav, std::chrono::seconds(5)); }, edge, NTSC_24,
       false, "WAV が変わった（ファイル・紐づけ）"},
      {"no wav any more", [](Project& p, Record&) { fs::remove(p.wav); }, edge, NTSC_24, false,
       "WAV が変わった（ファイル・紐づけ）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    // The case with the empty column also needs an entry made with a named WAV, as the column is
    // emptied after the analysis. Its name holds back the automatic choice that the empty column
    // would otherwise give.
    Record r = p.record(c.audio_ref_empty && std::string(c.name) != "column emptied");
    // Must come after record(): a file touched before it would be fingerprinted in its new state
    // and count as unchanged.
    c.change(p, r);
    // Looked up after the change, because one case removes the WAV. It is then passed as absent,
    // not as a path to nothing.
    const std::optional<fs::path> wav = fs::exists(p.wav) ? std::optional(p.wav) : std::nullopt;
    EXPECT_EQ(stale_reason(r, p.clip, wav, c.analyzer, c.fps, c.audio_ref_empty, p.wavs()), c.reason);
  }
}

// Values no analysis of the clip the entry describes can have found: the
// entry is analysed again (the build leaves its clip out), like one that
// cannot be read. The bounds themselves still pass.
TEST(CacheStale, ImpossibleValuesAreNoUsableEntry) {
  // impossible is the bare description. stale_reason wraps the same words in its own sentence,
  // which the end of the loop puts together.
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    std::optional<std::string> impossible;
  };
  // The out frame is not part of the take: in 719 and out 720 is one frame, and out may equal
  // nb_frames. In and out may be equal only when the clip has no frames, so 0 / 0 of 0 passes and
  // 10 / 10 of 720 does not. The other limits are tried from both sides where it matters: an
  // offset of MAX_FRAMES passes, and one more, 31622400001, is refused.
  const std::vector<Case> cases = {
      {"as analysed", [](Record&) {}, std::nullopt},
      {"the whole clip", [](Record& r) { r.slate.in_frame = 0, r.slate.out_frame = 720; }, std::nullopt},
      {"the last frame alone", [](Record& r) { r.slate.in_frame = 719, r.slate.out_frame = 720; },
       std::nullopt},
      {"a clip without frames",
       [](Record& r) { r.video.nb_frames = 0, r.slate.in_frame = 0, r.slate.out_frame = 0; }, std::nullopt},
      {"offsets at the bound",
       [](Record& r) {
         r.sync.offset_frames = -media::MAX_FRAMES;
         // emplace makes the check first, as the record has none, and then sets its offset.
         r.sync_check.emplace().offset_frames = media::MAX_FRAMES;
       },
       std::nullopt},
      {"no timecode", [](Record& r) { r.video.timecode = ""; }, std::nullopt},
      {"in after out", [](Record& r) { r.slate.in_frame = 150, r.slate.out_frame = 10; },
       "in 150 / out 10 / nb_frames 720"},
      {"in equals out", [](Record& r) { r.slate.in_frame = 10, r.slate.out_frame = 10; },
       "in 10 / out 10 / nb_frames 720"},
      {"in before the clip", [](Record& r) { r.slate.in_frame = -500; }, "in -500 / out 700 / nb_frames 720"},
      {"out past the clip", [](Record& r) { r.slate.out_frame = 1'000'000'000'000'000; },
       "in 31 / out 1000000000000000 / nb_frames 720"},
      {"a take of a clip without frames", [](Record& r) { r.video.nb_frames = 0; },
       "in 31 / out 700 / nb_frames 0"},
      {"frames beyond any file", [](Record& r) { r.video.nb_frames = media::MAX_FRAMES + 1; },
       "nb_frames 31622400001"},
      {"negative frames", [](Record& r) { r.video.nb_frames = -1; }, "nb_frames -1"},
      {"a rate beyond any file", [](Record& r) { r.video.fps_num = 1'000'001, r.video.fps_den = 1000; },
       "fps 1000001/1000"},
      {"a negative rate", [](Record& r) { r.video.fps_den = -1001; }, "fps 24000/-1001"},
      {"sound of no rate", [](Record& r) { r.video.audio_sr = -48000; }, "audio_sr -48000"},
      {"a timecode of no day", [](Record& r) { r.video.timecode = "99:99:99:99"; }, "timecode 99:99:99:99"},
      {"a timecode of no numbers", [](Record& r) { r.video.timecode = "abc"; }, "timecode abc"},
      {"a WAV of no rate", [](Record& r) { r.wav->sr = media::MAX_SAMPLE_RATE + 1; }, "wav sr 768001"},
      {"a WAV longer than any", [](Record& r) { r.wav->n_samples = media::MAX_SAMPLES + 1; },
       "wav n_samples 24286003200001"},
      {"a WAV before midnight", [](Record& r) { r.wav->time_reference = -1; }, "wav time_reference -1"},
      {"an offset beyond any", [](Record& r) { r.sync.offset_frames = media::MAX_FRAMES + 1; },
       "offset_frames 31622400001"},
      {"a checked offset beyond any", [](Record& r) { r.sync_check.emplace().tc_offset_frames = -TWO_TO_60; },
       "offset_frames -1152921504606846976"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    Record r = p.record();
    c.change(r);
    EXPECT_EQ(impossible_values(r), c.impossible);
    // Read back from its file, as the analysis and the build read it.
    save(p.cache, "A001C002", r);
    // load must hand the entry over despite its values: if it refused, the reason would be that of
    // a missing entry. The judge and the WAV match here, so nothing else can be the cause.
    const auto reason = stale_reason(load(p.cache, "A001C002"), p.clip, p.wav, std::nullopt, NTSC_24);
    EXPECT_EQ(reason,
              c.impossible ? std::optional("cache の値がありえない（" + *c.impossible + "）") : std::nullopt);
  }
}

TEST(CacheStale, AutomaticWavChoiceDependsOnEveryWavOfTheProject) {
  Project p;
  const Record r = p.record(true);
  // No WAV is passed because the column is empty. The entry stands or falls with the list of all
  // WAVs.
  EXPECT_EQ(stale_reason(r, p.clip, std::nullopt, std::nullopt, NTSC_24, true, p.wavs()), std::nullopt);
  // The row's WAV is not looked at while the column is empty.
  touch(p.wav, std::chrono::seconds(3));
  // The list now has one WAV where two were recorded, so the choice has to be made again even
  // though the remaining file is unchanged.
  EXPECT_EQ(stale_reason(r, p.clip, std::nullopt, std::nullopt, NTSC_24, true, {p.other_wav}),
            "audio/ の WAV が変わった（自動探索のやり直し）");
  // A new record, as the first one still holds the time the WAV had before it was touched. That
  // leaves the added file as the sole difference.
  const Record fresh = p.record(true);
  const fs::path added = p.root / "audio/T003.WAV";
  write_file(added, "new");
  EXPECT_EQ(
      stale_reason(fresh, p.clip, std::nullopt, std::nullopt, NTSC_24, true, {p.wav, p.other_wav, added}),
      "audio/ の WAV が変わった（自動探索のやり直し）");
  // An entry with a named WAV does not care about the other WAVs.
  const Record named = p.record(false);
  EXPECT_EQ(stale_reason(named, p.clip, p.wav, std::nullopt, NTSC_24, false, {p.wav, p.other_wav, added}),
            std::nullopt);
}

TEST(CacheStale, MovingTheProjectKeepsEntriesUsable) {
  Project p;
  save(p.cache, "A001C002", p.record(false));
  // The second kind of entry: no WAV found, chosen automatically. It depends on the fingerprints
  // of the whole audio folder, which have to survive the move too.
  save(p.cache, "A001C003",
       make("A001C003", "none", NTSC_24, video_at(p.clip), std::nullopt, whole_clip(720),
            SyncRecord{"none", std::nullopt, "no_wav_covering_tc"}, {}, {}, "t", 0.5, true, p.wavs()));
  // Inside the same temporary folder, so the rename stays on one file system and the files go with
  // it when the folder is removed.
  const fs::path moved = p.dir / "Elsewhere/Shoot renamed";
  fs::create_directories(moved.parent_path());
  // Renaming the folder leaves the size and time of the files in it alone, and the entries hold
  // file names without folders, so the fingerprints still match. The paths of p are dead from here
  // on, which is why new ones are built below.
  fs::rename(p.root, moved);
  const fs::path clip = moved / "rushes/A001C002_230921.mov";
  const std::vector<fs::path> wavs = {moved / "audio/T001.WAV", moved / "audio/T002.WAV"};
  const fs::path cache = moved / "TAVEL_TOOLS/cache";
  EXPECT_EQ(stale_reason(load(cache, "A001C002"), clip, wavs[0], "edge:0.565:1:1", NTSC_24, false, wavs),
            std::nullopt);
  EXPECT_EQ(stale_reason(load(cache, "A001C003"), clip, std::nullopt, "none", NTSC_24, true, wavs),
            std::nullopt);

  const auto r = load(cache, "A001C002");
  // The entry knows just the file name. video_from puts the clip's present path on the recorded
  // description, and wav_from does the same for the WAV.
  const media::VideoInfo v = video_from(r->video, clip);
  EXPECT_EQ(v.path, clip);
  EXPECT_EQ(v.nb_frames, 720);
  EXPECT_EQ(file_name(r->wav->path), "T001.WAV");
  EXPECT_EQ(wav_from(r->wav, wavs[0])->path, wavs[0]);
  // Both a recorded WAV and a present path are needed: with either missing there is no WAV.
  EXPECT_FALSE(wav_from(r->wav, std::nullopt));
  EXPECT_FALSE(wav_from(std::nullopt, wavs[0]));
}

TEST(CacheFileName, ReducesRecordedPathsToTheirLastComponent) {
  EXPECT_EQ(file_name(fs::path("/Volumes/SSD/Shoot/audio/T001.WAV")), "T001.WAV");
  EXPECT_EQ(file_name(fs::path("T001.WAV")), "T001.WAV");
  EXPECT_FALSE(file_name(std::nullopt));
  // An empty path gives no name, the same as no path at all, and not an empty name.
  EXPECT_FALSE(file_name(fs::path()));
}

TEST(CacheFileName, EveryKeyStaysInsideTheCacheFolder) {
  // 300 bytes are more than a file name may have on common file systems, so this key cannot be
  // used as it is.
  const std::string long_key(300, 'A');
  const std::string long_qualified = std::string(150, 'D') + "/" + std::string(150, 'C');
  // Keys that would leave the folder, that name no file, that hold a NUL, or that differ only
  // after a long common beginning.
  const std::vector<std::string> keys = {"A001C002",
                                         "DAY2/A001C002",
                                         "DAY2%2FA001C002",
                                         "../../etc/passwd",
                                         "..",
                                         "/",
                                         std::string("A\0B", 3),
                                         "日本語/クリップ",
                                         long_key,
                                         std::string(240, 'P'),  // the longest key kept as it is
                                         long_qualified,
                                         long_qualified + "X"};
  EXPECT_EQ(file_name_for("A001C002"), "A001C002.json");
  // The slash becomes %2F, and the file goes into the _keys folder. The folder is what keeps this
  // key apart from one that is spelled with %2F itself: that one stays unchanged in the cache
  // folder, so the two share a name but not a file.
  EXPECT_EQ(file_name_for("DAY2/A001C002"), "_keys/DAY2%2FA001C002.json");
  EXPECT_EQ(file_name_for("DAY2%2FA001C002"), "DAY2%2FA001C002.json");

  TempDir dir;
  const fs::path cache = dir / "out/cache";
  std::set<fs::path> names;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const fs::path name = file_name_for(key);
    names.insert(name);
    // Goes through the parts of the path one by one, so a step upwards is found in the middle as
    // well as at the start.
    for (const auto& part : name) {
      EXPECT_NE(part, "..");
      EXPECT_NE(part, ".");
    }
    EXPECT_FALSE(name.is_absolute());
    // The limit counts the ending too: the longest key kept whole has 240 bytes, 245 with .json.
    EXPECT_LE(name.filename().string().size(), util::MAX_NAME_BYTES);
    Record r;
    r.version = VERSION;
    r.clip = key;
    save(cache, key, r);
    const auto back = load(cache, key);
    ASSERT_TRUE(back);
    // For the key with a NUL it is enough that the entry loads. Its recorded name is compared with
    // itself, so nothing is said about the bytes after the NUL.
    EXPECT_EQ(back->clip, key.find('\0') == std::string::npos ? key : back->clip);
  }
  // The two long qualified keys differ in their last letter alone. A name made by just cutting
  // them off would be the same for both, and the set would come out one short.
  EXPECT_EQ(names.size(), keys.size()) << "distinct keys, distinct files";
  // Nothing was written outside the cache folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.is_directory()) continue;
    const auto rel = fs::relative(entry.path(), cache);
    // A path relative to the cache begins with .. exactly when the file lies outside it.
    EXPECT_NE(*rel.begin(), "..") << entry.path();
  }
}

TEST(CacheSave, AFailedWriteLeavesTheOldEntryIntact) {
  // Root may write into the folder whatever its permissions say, so the failure this test needs
  // would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Project p;
  const Record old = p.record();
  save(p.cache, "A001C002", old);
  // Without write permission no temporary file can be made in the folder. Read and execute stay,
  // so the folder can still be entered.
  fs::permissions(p.cache, fs::perms::owner_read | fs::perms::owner_exec);
  Record changed = old;
  changed.notes = {"new"};
  EXPECT_THROW(save(p.cache, "A001C002", changed), fs::filesystem_error);
  // Given back before the entry is compared and so that the temporary folder can be emptied. The
  // check above is an EXPECT, which carries on after a failure. An ASSERT would return and leave
  // the folder locked.
  fs::permissions(p.cache, fs::perms::owner_all);
  EXPECT_EQ(read_file(p.cache / "A001C002.json"), to_text(old));
}

// Two processes that save one entry at the same moment (a run started twice
// on a folder whose file system keeps no locks) each write a temporary file
// of their own: the entry ends whole, one writer's or the other's, with
// nothing left beside it. Threads stand in for the processes.
TEST(CacheSave, WritersOfTheSameEntryNeverShareATemporaryFile) {
  Project p;
  std::vector<std::string> texts;
  for (int w = 0; w < 4; ++w) {
    Record r = p.record();
    // Each writer has its own letter and its own length, from 1000 to 4000. Bytes of two writers
    // in one file, or a short text over the rest of a longer one, would match none of the four.
    r.notes = {std::string(static_cast<std::size_t>(1000 * (w + 1)), static_cast<char>('a' + w))};
    texts.push_back(to_text(r));
  }
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Each thread reads a record of its own, so the threads share nothing but the folder and the
      // counter.
      Record r = from_text(texts[static_cast<std::size_t>(w)]);
      // 4 writers with 200 saves each make 800 chances for two of them to meet.
      for (int i = 0; i < 200; ++i) {
        try {
          save(p.cache, "A001C002", r);
        } catch (const fs::filesystem_error&) {
          // Counted instead of passed on: an exception that leaves a thread's function ends the
          // whole program. The counter is atomic because several threads may add to it.
          ++failures;
        }
      }
    });
  }
  // All writers must be done before the counter, the entry and the folder are looked at.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  const std::string entry = read_file(p.cache / "A001C002.json");
  // Which writer came last is left open; that the text is whole is not.
  EXPECT_NE(std::find(texts.begin(), texts.end(), entry), texts.end());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(p.cache)) ++files;
  // The one file is the entry. A temporary file left behind by any of the 800 saves would raise
  // the count.
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace tavel::analysis
