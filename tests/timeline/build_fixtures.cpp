#include "build_fixtures.hpp"

#include <xlsxwriter.h>

#include <stdexcept>

namespace tavel::timeline::fixtures {

namespace fs = std::filesystem;

intake::Row row(std::map<std::string, std::string, std::less<>> values, std::int64_t excel_row,
                std::string sheet) {
  intake::Row r;
  r.values = std::move(values);
  r.excel_row = excel_row;
  r.sheet_name = excel_row == 0 ? std::string() : std::move(sheet);
  return r;
}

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
      if (rows[r][c].empty()) continue;
      worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                             rows[r][c].c_str(), nullptr);
    }
  }
  if (workbook_close(book) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tavel::timeline::fixtures
