/*
 * Supplies hand-made inputs for the timeline tests without decoding any media. Small builders fill
 * in a row, a video, a WAV and a slate; usable joins them into one result with a matching cache
 * record, and titled then adds what drawing a title would have left behind. placement_results
 * chains these into a fixed set of takes whose numbers the placement tests rely on. The builders
 * work in memory, and the paths they hold need not exist; write_sheet is the one that touches the
 * disk.
 */
#include "build_fixtures.hpp"

#include <xlsxwriter.h>

#include <stdexcept>

#include "tavel/intake/match.hpp"
#include "tavel/timing/clip_time.hpp"

namespace tavel::timeline::fixtures {

namespace fs = std::filesystem;

// Row 0 stands for a row that came from no sheet, so the sheet name is dropped there even if one
// is passed; row 5 keeps it.
intake::Row row(std::map<std::string, std::string, std::less<>> values, std::int64_t excel_row,
                std::string sheet) {
  intake::Row r;
  r.values = std::move(values);
  r.excel_row = excel_row;
  r.sheet_name = excel_row == 0 ? std::string() : std::move(sheet);
  return r;
}

// With channels 0 the sound fields keep their defaults, which describes a camera without sound.
// 24000/1001 is 23.976 frames a second, so the default 480 frames last 20.02 s.
media::VideoInfo video(fs::path path, std::int64_t frames, int channels,
                       std::optional<std::string> timecode) {
  media::VideoInfo v;
  v.path = std::move(path);
  v.width = 1920;
  v.height = 1080;
  v.fps_num = 24000;
  v.fps_den = 1001;
  v.nb_frames = frames;
  v.timecode = std::move(timecode);
  if (channels > 0) {
    v.audio_sr = 48000;
    v.audio_channels = channels;
    v.audio_depth = 16;
  }
  return v;
}

// Changes a copy and leaves nb_frames alone, so the running time moves with the rate: 480 frames
// last 20.02 s at 24000/1001 but 19.2 s at 25.
media::VideoInfo at_rate(media::VideoInfo v, timing::Rate rate) {
  const timing::ClipRate exact = timing::exact_rate(rate);
  v.fps_num = exact.num;
  v.fps_den = exact.den;
  return v;
}

media::WavInfo wav(fs::path path, int channels, std::optional<std::int64_t> time_reference) {
  media::WavInfo w;
  w.path = std::move(path);
  w.sr = 48000;
  w.channels = channels;
  w.depth = 24;
  w.n_samples = 48000 * 60;
  w.time_reference = time_reference;
  return w;
}

analysis::SlateResult slate(std::int64_t in, std::int64_t out, std::string method) {
  analysis::SlateResult s;
  s.in_frame = in;
  s.out_frame = out;
  s.in_method = method;
  s.out_method = method;
  return s;
}

// The same video, WAV and slate go into both the record and the result. They are copied into the
// record first and moved into the result last; the other order would leave the record with
// moved-from values. The clip name is read from result.row because r has already been moved.
Result usable(intake::Row r, media::VideoInfo v, analysis::SlateResult s, std::optional<media::WavInfo> w,
              analysis::SyncRecord sync) {
  Result result;
  result.row = std::move(r);
  analysis::Record record;
  record.version = analysis::VERSION;
  record.clip = intake::clip(result.row);
  record.analyzer = "edge:0.565:1:1";
  record.analyzed_at = "2026-09-21T14:03:12+09:00";
  record.video = v;
  record.wav = w;
  record.slate = s;
  record.sync = std::move(sync);
  result.data = record;
  result.video = std::move(v);
  result.wav = std::move(w);
  result.slate = std::move(s);
  result.status = {"ok"};
  return result;
}

// One advance serves as both widths, so the block is as wide as its text. The band path is only a
// name derived from the clip; no image is drawn.
Result titled(Result r, std::vector<std::string> lines, double advance) {
  r.title_lines = std::move(lines);
  r.advance_block_width = advance;
  r.block_width = advance;
  r.band_path = "/shoot/TAVEL_TOOLS/titles/band_" + intake::safe(intake::clip(r.row)) + ".png";
  return r;
}

// 172800000 samples at 48 kHz are 3600 s, matching the camera's 01:00:00:00. The slates make the
// takes 100, 50, 200 and 48 frames long, and the expected positions depend on those lengths.
std::vector<Result> placement_results() {
  std::vector<Result> results;
  results.push_back(
      titled(usable(row({{"クリップ名", "A001C002"},
                         {"カット", "C6"},
                         {"テイク", "3"},
                         {"判定", "OK"},
                         {"メモ1_内容", "トランク"},
                         {"メモ2_違い", "長め"}},
                        5),
                    video("/shoot/DAY1/A001C002_0921.mov", 480, 4, "01:00:00:00"), slate(24, 124),
                    wav("/shoot/DAY1/T001.WAV", 1, 172800000), {"tc", 86400, "TC"}),
             {"C6 3 OK", "トランク", "長め"}, 400.0));
  results.push_back(
      titled(usable(row({{"クリップ名", "A002C001"}, {"カット", "C6"}, {"テイク", "4"}, {"判定", "NG"}}, 6),
                    video("/shoot/DAY2/A002C001_0922.mov", 300, 2, std::nullopt), slate(10, 60),
                    wav("/shoot/DAY2/T001.WAV", 2, std::nullopt), {"waveform", -5, "ratio 9.1"}),
             {"C6 4 NG"}, 150.0));
  results.push_back(
      titled(usable(row({{"クリップ名", "A003C001"}, {"カット", "C7"}, {"テイク", "1"}, {"判定", "ok"}}, 7),
                    video("/shoot/DAY2/A003C001_0922.mov", 200, 0), slate(0, 200),
                    wav("/shoot/DAY2/T002.WAV"), {"unsynced", std::nullopt, "ratio 2.0"}),
             {"C7 1 ok"}, 120.0));
  results.push_back(
      usable(intake::unknown_row("A004C001"), video("/shoot/DAY2/A004C001_0922.mov", 100), slate(0, 48)));
  return results;
}

void write_sheet(const fs::path& path, const std::vector<std::string>& headings,
                 const std::vector<std::vector<std::string>>& rows) {
  fs::create_directories(path.parent_path());
  lxw_workbook* book = workbook_new(path.c_str());
  if (!book) throw std::runtime_error("cannot create " + path.string());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "SCRIPT");
  for (std::size_t c = 0; c < headings.size(); ++c) {
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c].c_str(), nullptr);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // An empty text writes no cell at all, rather than a cell holding an empty string.
      if (rows[r][c].empty()) continue;
      // Row 0 holds the headings, so rows[0] lands in Excel row 2 and rows[8] in Excel row 10.
      worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                             rows[r][c].c_str(), nullptr);
    }
  }
  // The library writes the file when the workbook is closed, so a path that cannot be written
  // shows up here.
  if (workbook_close(book) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tavel::timeline::fixtures
