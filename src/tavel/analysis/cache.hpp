// The analysis cache: one JSON file per clip in TAVEL_TOOLS/cache holding
// everything the analysis learned from the media (probe facts of the clip and
// its WAV, the in and out decision, the sync, flags and notes) and nothing of
// the script sheet, so editing a sheet never calls for a new analysis. The
// analysis stage and the build decide with the same stale_reason whether an
// entry still describes the files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavel/analysis/evidence.hpp"
#include "tavel/analysis/picture/slate.hpp"
#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/analysis/sync_record.hpp"
#include "tavel/media/probe.hpp"

namespace tavel::analysis {

// Format version of the entries; entries of any other version are stale.
inline constexpr std::int64_t VERSION = 1;

// Name of the cache folder inside the output folder.
inline constexpr std::string_view CACHE_DIRNAME = "cache";

// Subfolder holding the entries of clip keys that cannot be a plain file
// name (qualified keys such as DAY2/A001C002, or keys too long for one).
// Plain keys never contain "/", so they cannot reach into it.
inline constexpr std::string_view ENCODED_DIRNAME = "_keys";

// Who a file was, by name, size and modification time: equal fingerprints
// mean the file has not changed.
struct Fingerprint {
  std::string name;  // the file's name, without any folder
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch, as the file system reports it

  bool operator==(const Fingerprint&) const = default;
};

// One cache entry. `video` and `wav` hold file names only (never folders), so
// a moved project still finds its media by name.
struct Record {
  // Absent when the file has none; an entry of another version carries only
  // this field (its other keys may mean anything).
  std::optional<std::int64_t> version;
  std::string clip;
  std::string analyzer;
  double fps = 0.0;
  // The recorded fps exactly as the file spells it, for the stale reason.
  std::string fps_text = "0";
  std::string analyzed_at;
  double elapsed_s = 0.0;
  std::optional<Fingerprint> video_fp;
  std::optional<Fingerprint> wav_fp;
  media::VideoInfo video;
  std::optional<media::WavInfo> wav;
  SlateResult slate;
  SyncRecord sync;
  std::vector<std::string> flags;
  std::vector<std::string> notes;
  bool wav_auto = false;
  std::optional<std::vector<Fingerprint>> audio_dir_fp;
  // Written only when the sync was checked against the camera sound;
  // entries from before the check have none.
  std::optional<SyncCheckRecord> sync_check;
  // What the visual report shows (thumbnails, score series, sound
  // envelopes); entries from before it was kept have none, and a malformed
  // one is dropped without making the entry unusable.
  std::optional<Evidence> evidence;
  // The file was probed and holds no picture: no clip (written only then,
  // with the file's fingerprint, so that it is not probed again).
  bool no_video = false;
  // Written only when a channel of the clip's sound carries LTC; entries
  // from before LTC was read have none.
  std::optional<CameraLtc> ltc;
  // The sound's tuning (sound_key) when it differs from the one every entry
  // was made with; written only then.
  std::string sound_key;
  // Whether the analysis looked for LTC: LTC_AUTO or LTC_OFF. Entries from
  // before the choice was recorded have none.
  std::optional<std::string> ltc_mode;
  // When the WAV was chosen by timecode: a note per project WAV that could
  // not be probed and was left out of the choice (unreadable_wav_note);
  // written only when there is one.
  std::vector<std::string> left_out_wavs;
  // Why this run could not save the entry; never written (an entry on disk
  // was saved).
  std::string unsaved;
};

// The flag, and the build's status token, of a clip file that could not be
// probed or read: it has no in or out point and stays off the timeline; its
// note names the file and the reason.
inline constexpr std::string_view MEDIA_UNREADABLE = "media_unreadable";

// Whether the entry is that of an unreadable clip file.
bool is_unreadable(const Record& record);
// The note of such a file: its name and the reason on one line.
std::string unreadable_note(const std::filesystem::path& video, const std::string& reason);
// The entry that records it for `clip`, with the file's fingerprint now. Like
// the entry of a file without picture it names no judge and no rate, so no
// reader takes it for an analysis.
Record unreadable_record(std::string_view clip, const std::filesystem::path& video,
                         const std::string& reason);

// Whether `record` says that the file at `video`, unchanged since, holds no
// picture.
bool holds_no_picture(const std::optional<Record>& record, const std::filesystem::path& video);
// What the run log and the report say of such a file.
std::string no_picture_note(const std::filesystem::path& video);
// The entry that records it for `clip`, with the file's fingerprint now.
Record no_picture_record(std::string_view clip, const std::filesystem::path& video);

// The file's fingerprint at this moment; nothing for an absent path and for a
// file that cannot be examined (it no longer matches any record).
std::optional<Fingerprint> fingerprint(const std::optional<std::filesystem::path>& path);

// Fingerprints of the files that can be examined, sorted by name.
std::vector<Fingerprint> fingerprints(const std::vector<std::filesystem::path>& paths);

// The entry's file name for a clip key: "{clip}.json" for keys that are a
// plain file name; otherwise ENCODED_DIRNAME/ followed by a percent-encoded
// form of the key ("/" as %2F, "%" as %25, NUL as %00), shortened with a
// hash when too long. Keys come from file names and sheets: no key can name
// a file outside the cache folder.
std::filesystem::path file_name_for(std::string_view clip);

// cache_dir / file_name_for(clip).
std::filesystem::path cache_path(const std::filesystem::path& cache_dir, std::string_view clip);

// The entry of `clip`, or nothing when the file is missing, unreadable, not
// JSON or not shaped like an entry.
std::optional<Record> load(const std::filesystem::path& cache_dir, std::string_view clip);

// Why an entry's values cannot be what an analysis of its clip found, the
// clip as the entry itself describes it: in and out points outside its
// frames or out not after in; a frame count, rate, sample count, time
// reference or offset beyond what media::probe admits of any file; a
// timecode that is no time of day. Nothing for values an analysis writes.
std::optional<std::string> impossible_values(const Record& record);

// Nothing when the entry can be used for these files and settings, else the
// reason, in the order of the checks: no entry, format version, impossible
// values, judge label (only when `analyzer` is given), fps, clip file, then
// the WAV checks.
std::optional<std::string> stale_reason(const std::optional<Record>& record,
                                        const std::filesystem::path& video,
                                        const std::optional<std::filesystem::path>& wav,
                                        const std::optional<std::string>& analyzer, double fps,
                                        bool audio_ref_empty = false,
                                        const std::vector<std::filesystem::path>& audio_wavs = {});

// Why an entry whose sound was analysed under another sound_key than `key`
// must be analysed again; nothing when the keys agree.
std::optional<std::string> sound_stale_reason(const Record& record, std::string_view key);

// Writes the entry through a temporary file of its own beside it (see
// util::replace_file) that is then renamed onto it, so a reader sees the old
// entry or the new one, never a part, and writers in several processes never
// share a temporary file. Creates the cache folder when missing. File system errors propagate
// (std::filesystem::filesystem_error); the old entry stays intact.
void save(const std::filesystem::path& cache_dir, std::string_view clip, const Record& record);

// A new record; fingerprints of the clip and the WAV are taken now.
Record make(std::string_view clip, std::string_view analyzer, double fps, const media::VideoInfo& video,
            const std::optional<media::WavInfo>& wav, const SlateResult& slate, const SyncRecord& sync,
            std::vector<std::string> flags, std::vector<std::string> notes, std::string analyzed_at,
            double elapsed_s, bool wav_auto = false,
            const std::vector<std::filesystem::path>& audio_wavs = {});

// The entry's text, as save writes it.
std::string to_text(const Record& record);
// The record of an entry's text; throws nlohmann::json::exception or
// std::invalid_argument when the text is not an entry.
Record from_text(std::string_view text);

// The last path component of a recorded `path`, or nothing.
std::optional<std::string> file_name(const std::optional<std::filesystem::path>& recorded);

// The recorded probe facts on the clip's or WAV's current path.
media::VideoInfo video_from(const media::VideoInfo& recorded, const std::filesystem::path& current);
std::optional<media::WavInfo> wav_from(const std::optional<media::WavInfo>& recorded,
                                       const std::optional<std::filesystem::path>& current);

// The sync check's JSON form and back; a missing member reads as its default.
nlohmann::ordered_json sync_check_json(const SyncCheckRecord& check);
SyncCheckRecord sync_check_from(const nlohmann::ordered_json& check);

// The camera LTC's JSON form and back; a missing member reads as its default.
nlohmann::ordered_json camera_ltc_json(const CameraLtc& ltc);
CameraLtc camera_ltc_from(const nlohmann::ordered_json& ltc);

// The recorded decision as a SlateResult, and the JSON forms of the slate.
SlateResult slate_from(const nlohmann::ordered_json& slate);
nlohmann::ordered_json slate_json(const SlateResult& slate);

}  // namespace tavel::analysis
