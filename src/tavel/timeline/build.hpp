// The build stage: joins the script sheets with the analysis cache and lays
// the takes out cut by cut as a timeline (picture, camera sound, the synced
// recorder WAV, a band image and an editable text block per take), then has
// the XML and the reports written. It never analyses media: a clip without a
// usable cache entry is reported as not analysed and stays off the timeline.
// Nothing is dropped: every sheet row, and every clip no sheet lists, comes
// back as a Result with its status and notes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavel/analysis/cache.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/intake/sheet.hpp"
#include "tavel/media/probe.hpp"
#include "tavel/timeline/exports.hpp"
#include "tavel/timeline/model.hpp"
#include "tavel/timeline/xmeml.hpp"
#include "tavel/timing/timecode.hpp"
#include "tavel/util/log.hpp"

namespace tavel::timeline {

inline constexpr std::int64_t DEFAULT_GAP = 500;  // frames of empty timeline between two cuts
// Added to TEXT_FIRST_Y to find the vertical centre of a text block.
inline constexpr double ASCENT_OFFSET = 32.45;
// Cache flags that keep a take from the status "ok".
inline constexpr std::array<std::string_view, 2> AUDIO_PROBLEMS{"audio_missing", "audio_unsynced"};
// Sync methods whose offset places the WAV on the timeline.
inline constexpr std::array<std::string_view, 4> SYNCED_METHODS{"tc", "waveform", "tc_auto", "tc_auto+xcorr"};
// Most clip names listed in the notice on ignored third memos.
inline constexpr std::size_t MEMO3_SHOWN = 10;
// Name of the band image folder inside the output folder.
inline constexpr std::string_view TITLES_DIRNAME = "titles";

// Sheet columns the build reads besides the key column.
inline constexpr std::string_view COL_CUT = "カット";
inline constexpr std::string_view COL_TAKE = "テイク";
inline constexpr std::string_view COL_JUDGE = "判定";
inline constexpr std::string_view COL_AUDIO = "音声ファイル";
inline constexpr std::string_view COL_MEMO1 = "メモ1_内容";
inline constexpr std::string_view COL_MEMO2 = "メモ2_違い";
inline constexpr std::string_view COL_MEMO3 = "メモ3";
inline constexpr std::string_view COL_CAMERA = "カメラ";

// Status tokens set here; the cache's flags follow them.
inline constexpr std::string_view NO_CLIP_NAME = "no_clip_name";
inline constexpr std::string_view MEDIA_MISSING = "media_missing";
inline constexpr std::string_view NOT_ANALYZED = "not_analyzed";
inline constexpr std::string_view STATUS_OK = "ok";

// Another camera's clip of the same take, on the take's own result.
struct ResultAngle {
  std::size_t result = 0;   // index of the angle's result among the build's results
  std::int64_t offset = 0;  // angle frame minus the take's camera frame at one moment
  std::int64_t head = 0;    // frames of the take the angle did not record, at its start
  std::int64_t tail = 0;    // and at its end
};

// One sheet row and what the build learned about it.
struct Result {
  intake::Row row{};
  std::vector<std::string> status{};       // in the order added
  std::vector<std::string> notes{};        // in the order added
  std::optional<analysis::Record> data{};  // the cache record, when usable
  std::optional<media::VideoInfo> video{};
  std::optional<media::WavInfo> wav{};
  std::optional<analysis::SlateResult> slate{};
  std::optional<std::filesystem::path> band_path{};
  std::vector<std::string> title_lines{};
  double block_width = 0.0;          // ink width of the title, pixels
  double advance_block_width = 0.0;  // advance width of the title, pixels
  // The camera's letter: the sheet's カメラ column, else the clip name's
  // leading letter (A001C002 -> A); empty when neither says.
  std::string camera{};
  // A take shot by several cameras (take_groups.hpp): the group's name, its
  // own camera's clip, on every angle of it; empty for a take of its own.
  std::string take_group{};
  // In a group: this clip's frame minus the take's camera frame at one
  // moment, 0 on the take's own camera.
  std::optional<std::int64_t> angle_offset{};
  // On the take's own camera: the other angles, in camera order.
  std::vector<ResultAngle> angles{};
  // On another angle: it is laid out with that take, not on its own.
  bool in_other_take = false;
  // The grouping's notes on this clip (also among `notes`).
  std::vector<std::string> group_notes{};
};

// Only usable results reach the timeline: they have a video and a slate.
bool usable(const Result& result);
// The cache record's sync record, or an empty one.
analysis::SyncRecord sync(const Result& result);
// The row's カット, or UNKNOWN_CUT when it is empty.
std::string cut(const Result& result);
// The row's 判定 is "OK" in any letter case.
bool is_ok(const Result& result);
// Whether the result carries `token` among its status tokens.
bool has_status(const Result& result, std::string_view token);

struct Collected {
  std::vector<Result> results;     // in row order
  std::vector<std::string> notes;  // global notes, in order
};

// Matches the sheets with the media and reads each row's cache entry.
Collected collect(const intake::Sources& sources, const std::filesystem::path& out, timing::Rate rate);

// The recorder WAV that a usable cache entry chose automatically (its row
// names none), among the project's WAVs: the file of the recorded name whose
// current fingerprint equals the recorded one. Several folders of one shoot
// often hold files of the same name (each day's recorder restarts at T001),
// so the name alone could put another recording on the timeline, with an
// offset computed for a different file. Nothing when the recorded WAV is not
// there any more.
std::optional<std::filesystem::path> recorded_wav(const analysis::Record& record,
                                                  const std::vector<std::filesystem::path>& project_wavs);

// Joins the usable results shot by several cameras into takes
// (take_groups.hpp): sets their take_group, angle_offset, angles and
// in_other_take, and adds the notes on every uncertain decision to the
// results concerned. Results of different takes are left as they are.
void group_angles(std::vector<Result>& results, timing::Rate rate);

struct Cut {
  std::string name;
  std::vector<const Result*> takes;  // in take order
};

// The usable results grouped by cut, in timeline order: cuts in natural
// order with UNKNOWN_CUT last, takes by take number then sheet row. An
// angle of another result's take is no take of its own.
std::vector<Cut> group_cuts(const std::vector<Result>& results);

// The laid-out timelines: the main one first, its cuts in order with `gap`
// frames between them and one marker at each cut's start; then (with
// `per_cut`) one per cut from frame 0, without gap or marker. File ids are
// shared by all of them, as they go into one document.
// `recorder_tracks` chooses the recorder WAV's tracks placed.
std::vector<Timeline> lay_out(const std::vector<Result>& results, timing::Rate rate, std::string_view name,
                              std::int64_t gap = DEFAULT_GAP, bool per_cut = false,
                              RecorderTracks recorder_tracks = RecorderTracks::mix);

// The xmeml sequences of lay_out, the main sequence first.
std::vector<Sequence> build_sequences(const std::vector<Result>& results, timing::Rate rate,
                                      std::string_view name, std::int64_t gap = DEFAULT_GAP,
                                      bool per_cut = false);

// File ids of one document. An id is "file-" and the file's safe stem, but
// two folders of a shoot often hold files of the same name (each day's
// recorder restarts at T001.WAV); the writer writes a file once per id, so a
// second file under the same id would silently show the first one's media.
// The first path keeps the plain id, later different paths get "-2", "-3".
class FileIds {
 public:
  std::string id_for(std::string_view base, const std::filesystem::path& path);

 private:
  std::map<std::string, std::vector<std::filesystem::path>> taken_;
};

// A camera clip as a file of the timeline at `rate`.
MediaFile camera_file(const media::VideoInfo& video, timing::Rate rate, FileIds& ids);

// One usable result as a take at sequence frame `pos`. `ids` is shared by all
// sequences of one document. Its angles need `results`, the build's results
// that the result's angles index; without them it has none.
Take lay_take(const Result& result, std::int64_t pos, timing::Rate rate, FileIds& ids,
              RecorderTracks recorder_tracks = RecorderTracks::mix,
              const std::vector<Result>* results = nullptr);

// Places `takes` back to back from `pos` as xmeml items; returns the frame
// after the last. `ids` is shared by all sequences of one document (a fresh
// one when absent).
std::int64_t place_takes(Sequence& seq, const std::vector<const Result*>& takes, std::int64_t pos,
                         timing::Rate rate, FileIds* ids = nullptr);

// "テイク {n}本 / OK: {oks}".
std::string cut_marker_comment(const std::vector<const Result*>& takes);

// Text generator origin of a block of `lines` whose advance width is `advance_w`.
std::pair<double, double> text_origin(const std::vector<std::string>& lines, double advance_w);

// The title of a usable result: the head line (cut, take, judgement), then
// the first and second memos, leaving out empty ones, at most MAX_LINES.
std::vector<std::string> title_lines(const Result& result);

// The band overflow warning of a result, if any; it is also appended to the
// result's notes.
std::vector<std::string> band_warnings(Result& result);

// Says that third memos are never shown; empty when no row has one.
std::string memo3_notice(const std::vector<Result>& results);

// Writes the timeline files `exports` asks for (export_paths of `xml_path`)
// from `timelines`, the main one first; `name` names the xmeml project and
// the FCPXML event.
void write_exports(const std::vector<Timeline>& timelines, const std::filesystem::path& xml_path,
                   std::string_view name, const Exports& exports);

// The build stage; returns its run time in seconds. Throws StopError for an
// unsupported rate and when no measuring font exists, OutputNotWritable when
// `out` takes no more files (a full disk); other write failures of the band
// images, the timeline files and the reports reach the caller. The bands the
// previous outputs name are removed only once the new outputs replaced them.
double build(const intake::Sources& sources, const std::filesystem::path& out,
             const std::filesystem::path& xml_path, double fps, std::string_view name,
             std::int64_t gap = DEFAULT_GAP, bool per_cut = false, const Log& log = {},
             const Exports& exports = {});

}  // namespace tavel::timeline
