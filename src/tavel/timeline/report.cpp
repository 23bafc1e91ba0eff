/*
 * Turns the list of take results into the written reports: a CSV, a Markdown report and an HTML
 * report. write_reports drives it, writing the CSV first, then filling one ReportContext that the
 * Markdown and HTML writers share. report_row flattens a result into fixed columns, and both the
 * CSV and the Markdown table of rows are built from it, so a value reads the same in either.
 * Escaping is left to the output side: formula_safe and csv_field for the CSV, md_inline and
 * md_cell for Markdown. The Markdown sections for edges, fusion, model judgements, sync, LTC and
 * multicam are built as lists of lines, and a section with no data adds nothing.
 */
#include "tavel/timeline/report.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/picture/slate.hpp"
#include "tavel/analysis/sound/ltc.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/analysis/picture/vision.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/timeline/recorder_tracks.hpp"
#include "tavel/timeline/report_html.hpp"
#include "tavel/timing/clip_time.hpp"
#include "tavel/util/clock.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/strings.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {

namespace fs = std::filesystem;

namespace {

// Written once at the very start of the CSV, so that spreadsheets such as Excel read the file as
// UTF-8 instead of in a local code page.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// First characters that make a spreadsheet read a cell as a formula.
constexpr std::string_view FORMULA_STARTS = "=+-@\t\r";

using util::join;

// The name must be one of COLUMNS. An unknown name gives COLUMNS.size(), one past the last column,
// and callers index a row with the result without checking it. A column renamed in COLUMNS
// therefore has to be renamed in report_row and MD_COLUMNS too.
std::size_t column_index(std::string_view name) {
  return static_cast<std::size_t>(std::find(COLUMNS.begin(), COLUMNS.end(), name) - COLUMNS.begin());
}

// Columns of report.csv whose text comes from outside: sheet cells, and
// names of files and of what derives from them. Every other column is text
// or a number this program wrote, and stays as it is.
constexpr std::array<std::string_view, 11> OUTSIDE_TEXT_COLUMNS{
    "sheet",     "clip",       "cut",        "take",       "judge", "media_file",
    "in_frames", "out_frames", "audio_file", "title_text", "notes",
};

// Accepts an optional sign, at least one digit, and optionally a point with at least one digit
// after it. "-12.5" and "+3" pass; "-", ".5", "1.", "1e5" and "-3+A1" do not. formula_safe uses
// this to leave signed numbers alone, so loosening it would let expressions through unquoted.
bool is_plain_number(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const auto point = text.find('.');
  // Without a point, find gives npos and substr(0, npos) takes the whole text, so an integer is
  // checked by the same code as a decimal.
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The empty checks are needed because all_of is true for an empty range. Without them a lone
  // sign or a trailing point would pass as a number.
  return !whole.empty() && digits(whole) &&
         (point == std::string_view::npos || (!fraction.empty() && digits(fraction)));
}

// Decides which cells csv_text passes through formula_safe. A new column that carries sheet text
// or a file name has to be added to the list above, or its text reaches the spreadsheet unguarded.
bool is_outside_text(std::string_view column) {
  return std::find(OUTSIDE_TEXT_COLUMNS.begin(), OUTSIDE_TEXT_COLUMNS.end(), column) !=
         OUTSIDE_TEXT_COLUMNS.end();
}

// Changes the bytes A to Z and nothing else, so the result does not depend on the locale and the
// bytes of multi-byte UTF-8 characters stay intact.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The clip's own timecode at clip frame `frame`.
std::string clip_tc(const media::VideoInfo& v, std::int64_t frame, timing::Rate rate) {
  // A clip without a timecode passes empty text on. Both rates are needed: the clip's own frame
  // rate, in which the frame is counted, and the timeline rate.
  return timing::clip_frame_tc(v.timecode.value_or(""), frame, {v.fps_num, v.fps_den}, rate);
}

std::string paren(std::string_view x) { return i18n::t("rep_paren", {{"x", std::string(x)}}); }

// Guards the optional slate before looking at its edge record. md_text selects rows with this, and
// edge_section then dereferences both without checking.
bool has_edge(const Result& r) { return r.slate && r.slate->edge.has_value(); }

// The sign is taken from the formatted text, so zero and positive values get a plus: 0.3 with two
// decimals gives "+0.30". signed_one differs in that it leaves zero without a sign.
std::string signed_fixed(double value, int decimals) {
  const std::string text = util::fixed(value, decimals);
  return text.starts_with('-') ? text : "+" + text;
}

}  // namespace

// Gives what follows the first colon of an analyzer that starts with "api:" or "vision:", so
// "api:abc" gives "abc" and later colons stay part of the name. Any other analyzer gives nothing,
// which is how the reports tell that there are no model calls to count or price.
std::optional<std::string> vision_model(const Result& result) {
  if (!result.data) return std::nullopt;
  const std::string& analyzer = result.data->analyzer;
  if (!analyzer.starts_with("api:") && !analyzer.starts_with("vision:")) return std::nullopt;
  return analyzer.substr(analyzer.find(':') + 1);
}

// Keeps three states apart: "-" means no answer was recorded, which is not the same as a false
// one.
std::string flag_text(std::optional<bool> flag) {
  if (!flag) return "-";
  return *flag ? "T" : "f";
}

// Fills the fixed columns by name; a column whose data is absent is left as it was created. Values
// here are raw: csv_text and md_text each add their own escaping afterwards, so escaping here
// would do it twice.
ReportRow report_row(const Result& r, timing::Rate rate) {
  ReportRow row;
  auto set = [&row](std::string_view column, std::string value) {
    row[column_index(column)] = std::move(value);
  };
  set("sheet", r.row.sheet_name);
  set("excel_row", r.row.excel_row == 0 ? std::string() : std::to_string(r.row.excel_row));
  set("clip", intake::clip(r.row));
  set("cut", cut(r));
  set("take", intake::get(r.row, COL_TAKE));
  set("judge", intake::get(r.row, COL_JUDGE));
  set("status", join(r.status, ";"));
  if (r.video) set("media_file", util::shown_utf8(r.video->path.filename().native()));
  // Frames and timecodes need both the slate result and the clip, because the timecodes are worked
  // out from the clip's start timecode and frame rate.
  if (r.slate && r.video) {
    // The out frame is the first one after the take, as the duration is a plain difference: in 48
    // and out 168 give 120 frames.
    const auto& s = *r.slate;
    set("in_frame", std::to_string(s.in_frame));
    set("out_frame", std::to_string(s.out_frame));
    set("in_tc", clip_tc(*r.video, s.in_frame, rate));
    set("out_tc", clip_tc(*r.video, s.out_frame, rate));
    set("duration_frames", std::to_string(s.out_frame - s.in_frame));
    set("in_method", s.in_method);
    set("out_method", s.out_method);
    set("in_frames", join(s.in_frames, " "));
    set("out_frames", join(s.out_frames, " "));
    set("onset_candidates", std::to_string(s.candidates));
    set("vision_calls", std::to_string(s.vision_calls));
    set("vision_input_tokens", std::to_string(s.input_tokens));
    set("vision_output_tokens", std::to_string(s.output_tokens));
    // The cost cell is filled for model analyzers alone. A model without a known price gives
    // "unknown" and not an empty cell, so that a missing price is not mistaken for a row that made
    // no use of a model.
    if (const auto model = vision_model(r)) {
      const auto cost = analysis::estimate_cost(*model, s.input_tokens, s.output_tokens);
      set("vision_cost_usd", cost ? util::fixed(*cost, 4) : "unknown");
    }
  }
  if (r.data) {
    set("analyzer", r.data->analyzer);
    set("analyzed_at", r.data->analyzed_at);
  }
  set("audio_file",
      r.wav ? util::shown_utf8(r.wav->path.filename().native()) : intake::get(r.row, COL_AUDIO));
  const analysis::SyncRecord sr = sync(r);
  set("sync_method", sr.method);
  // A missing offset leaves the cell empty, which keeps it distinct from a measured offset of 0.
  if (sr.offset_frames) set("sync_offset_frames", std::to_string(*sr.offset_frames));
  set("sync_detail", sr.detail);
  set("title_text", join(r.title_lines, " / "));
  set("notes", join(r.notes, " / "));
  if (r.data && r.data->sync_check) {
    const analysis::SyncCheckRecord& c = *r.data->sync_check;
    if (c.drift_ppm) set("drift_ppm", util::fixed(*c.drift_ppm, 1));
    if (c.drift_end_ms) set("drift_end_ms", util::fixed(*c.drift_end_ms, 1));
    set("sync_check", c.status);
    // The checked offset is shown only together with a verdict, so that the number does not appear
    // without the status that says how to read it.
    if (c.offset_frames && !c.status.empty())
      set("sync_check_offset_frames", std::to_string(*c.offset_frames));
  }
  if (r.data) {
    set("camera_tc_source", std::string(analysis::camera_tc_source(r.data->ltc, r.data->video.timecode)));
    if (r.data->ltc) set("ltc_channel", std::to_string(r.data->ltc->channel));
  }
  return row;
}

// Puts an apostrophe before text that a spreadsheet would run as a formula, so "=A1+1" becomes
// "'=A1+1", while "-3" stays a number. It looks at the first character of the value, so it has to
// run before csv_field: the CSV quotes are removed on import and do not stop a cell from being
// read as a formula.
std::string formula_safe(std::string_view value) {
  if (value.empty() || FORMULA_STARTS.find(value.front()) == std::string_view::npos || is_plain_number(value))
    return std::string(value);
  return "'" + std::string(value);
}

// Escapes just what Markdown would take as HTML: "<b" becomes "&lt;b" and "&x" becomes "&amp;x",
// while "3 < 5" and "A & B" stay readable as typed. Line breaks become <br>, because a raw one
// would end the list item, heading or table row that the text sits in. Other Markdown marks, such
// as asterisks, pass through.
std::string md_inline(std::string_view text) {
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // At the end of the text the next character is taken as NUL, which matches none of the tests
    // below, so a final "<" or "&" is kept as it is.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '<' && (is_letter(next) || next == '/' || next == '!' || next == '?')) {
      out += "&lt;";
    } else if (c == '&' && (is_letter(next) || next == '#')) {
      out += "&amp;";
    } else if (c == '\r' || c == '\n') {
      // Takes a CR LF pair as one break. Without the skip, the LF would add a second <br>.
      if (c == '\r' && next == '\n') ++i;
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

// Adds to md_inline the one escape that matters inside a table: a bare pipe would open a new cell
// and shift the rest of the row. "A|B" becomes "A\|B". Use it for one cell's text, not for a
// joined row, whose separators would be escaped as well.
std::string md_cell(std::string_view text) {
  std::string out;
  for (const char c : md_inline(text)) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b". Line breaks are kept within the quotes, so one record can span
// several lines of the file.
std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Builds the whole file in memory, header first. The optional columns are decided once for all
// rows, so the header and each row have the same number of fields.
std::string csv_text(const std::vector<Result>& results, timing::Rate rate) {
  std::string text(BOM);
  auto line = [&text](const auto& values) {
    bool first = true;
    for (const auto& v : values) {
      if (!first) text += ',';
      first = false;
      text += csv_field(v);
    }
    text += "\r\n";
  };
  // The recorder's track names follow the fixed columns, and only when some
  // WAV has them, so a shoot without them keeps the file it always had.
  const auto tracks_of = [](const Result& r) { return r.wav ? recorder_tracks_text(*r.wav) : std::string(); };
  // One named track in any result is enough to add the column; rows without names then get an
  // empty cell.
  const bool with_tracks =
      std::any_of(results.begin(), results.end(), [&](const Result& r) { return !tracks_of(r).empty(); });
  const bool with_groups = has_take_groups(results);
  std::vector<std::string> header(COLUMNS.begin(), COLUMNS.end());
  if (with_tracks) header.emplace_back(RECORDER_TRACKS_COLUMN);
  if (with_groups) header.insert(header.end(), MULTICAM_COLUMNS.begin(), MULTICAM_COLUMNS.end());
  line(header);
  for (const auto& r : results) {
    // The guard is applied to this copy of the row, not inside report_row, because the Markdown
    // table uses the same values and would show the added apostrophes.
    ReportRow fixed = report_row(r, rate);
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
      if (is_outside_text(COLUMNS[i])) fixed[i] = formula_safe(fixed[i]);
    }
    // The row is copied into a vector so that the optional columns can be appended. Their order
    // has to follow the header above: recorder tracks, then the multicam columns.
    std::vector<std::string> row(fixed.begin(), fixed.end());
    if (with_tracks) row.push_back(formula_safe(tracks_of(r)));
    if (with_groups) {
      row.push_back(formula_safe(r.camera));
      row.push_back(formula_safe(r.take_group));
      // The offset is a number formatted here, so it skips formula_safe; no offset gives an empty
      // cell, distinct from 0.
      row.push_back(r.angle_offset ? std::to_string(*r.angle_offset) : std::string());
    }
    line(row);
  }
  return text;
}

// Reads a JSON object of clip name to in point in seconds, such as {"A001": 3.5}. A missing or
// unreadable file, text that is not JSON, a top level that is not an object, or a single value
// that is not a number all give nothing: a partly usable file is dropped whole. An empty object
// gives an empty map, so the report then says a truth was used although no clip matches it.
std::optional<std::map<std::string, double>> read_truth(const fs::path& path) {
  std::error_code ec;
  // The error_code overload makes a failed lookup return false instead of throwing, so a report
  // can be written without a truth file.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next test has
  // to catch before the object is read.
  const auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  std::map<std::string, double> truth;
  for (const auto& [clip, value] : json.items()) {
    // true/false are not in-point seconds, although JSON libraries of some
    // languages would turn them into 1 and 0.
    if (!value.is_number()) return std::nullopt;
    truth[clip] = value.get<double>();
  }
  return truth;
}

namespace {

// The clip's own rate; a clip whose rate was never read falls back to 24.
double clip_fps(const media::VideoInfo& v) {
  // Both parts are tested, so an unread rate of 0 cannot cause a division by zero.
  return v.fps_num > 0 && v.fps_den > 0 ? static_cast<double>(v.fps_num) / static_cast<double>(v.fps_den)
                                        : 24.0;
}

// The truth, the difference and the verdict of one in point; three empty
// cells without a truth for the clip.
std::vector<std::string> truth_cells(const std::optional<std::map<std::string, double>>& truth,
                                     const std::string& clip, double in_s) {
  if (truth) {
    if (const auto it = truth->find(clip); it != truth->end()) {
      // The difference is the truth minus the in point, so a positive one means the in point lies
      // before the truth. A truth of 3.50 s and an in point of 3.20 s give "+0.30s". The verdict
      // is OK from 0 up to TRUTH_OK_MAX_S: an in point later than the truth is NG however small
      // the miss. It tests the unrounded difference, so a value can look like the limit in the
      // cell and still be NG.
      const double d = it->second - in_s;
      return {util::fixed(it->second, 2) + "s", signed_fixed(d, 2) + "s",
              d >= 0.0 && d <= TRUTH_OK_MAX_S ? "OK" : "NG"};
    }
  }
  return {"", "", ""};
}

std::string out_cell(const analysis::SlateResult& s, const media::VideoInfo& v) {
  // An out frame at or past the clip's frame count means the take runs to the end, and words
  // replace the time. With 240 frames at 24 fps, out 240 shows the words and out 228 shows
  // "9.50s".
  const std::string out = s.out_frame >= v.nb_frames
                              ? i18n::t("rep_edge_tail_end")
                              : util::fixed(static_cast<double>(s.out_frame) / clip_fps(v), 2) + "s";
  return out + paren(s.out_method);
}

}  // namespace

// Each result passed in must have a slate, a fused record and a video, as they are dereferenced
// unchecked; md_text selects them that way. The rule line takes its threshold and window from the
// first result, so it describes the whole table only if all rows were analyzed with the same
// settings.
std::vector<std::string> fused_section(const std::vector<const Result*>& results,
                                       const std::optional<std::map<std::string, double>>& truth) {
  std::vector<std::string> lines;
  if (results.empty()) return lines;
  const analysis::FusedRecord& first = *results.front()->slate->fused;
  lines.push_back(i18n::t("rep_fused_title"));
  lines.emplace_back();
  lines.push_back(i18n::t("rep_fused_rule", {{"theta", util::shortest(first.theta)},
                                             {"clap_min", util::shortest(analysis::CLAP_BEFORE_EXIT_MIN_S)},
                                             {"clap_max", util::shortest(analysis::CLAP_BEFORE_EXIT_MAX_S)},
                                             {"clap_tail", util::shortest(analysis::CLAP_AFTER_ENTRY_MAX_S)},
                                             {"pre", util::shortest(first.pre_s)},
                                             {"post", util::shortest(first.post_s)}}));
  lines.push_back(
      i18n::t("rep_edge_truth", {{"what", i18n::t(truth ? "rep_edge_truth_used" : "rep_edge_truth_none")}}));
  lines.emplace_back();
  lines.push_back(i18n::t("rep_fused_head"));
  // Thirteen columns, matching the cells pushed per row below, three of which come from
  // truth_cells. Adding a cell means changing this line and the translated header together.
  lines.emplace_back("|---|---|---|---|---|---|---|---|---|---|---|---|---|");
  for (const Result* r : results) {
    const auto& s = *r->slate;
    const auto& f = *s.fused;
    const auto& v = *r->video;
    const double in_s = static_cast<double>(s.in_frame) / clip_fps(v);
    const std::string clip = intake::clip(r->row);
    // Tells two reasons for a missing clap apart: a clip without sound gets a text saying so,
    // while a clip with sound but no clap at this event, or no event at all, gets an empty cell.
    const auto clap = [&](const std::optional<analysis::BoardEvent>& e) -> std::string {
      if (!f.sound) return i18n::t("rep_fused_no_sound");
      return e && e->clap_s ? util::fixed(*e->clap_s, 2) + "s" : "";
    };
    const auto& h = f.head;
    const auto& t = f.tail;
    std::vector<std::string> cells;
    cells.push_back(md_cell(clip));
    cells.push_back(h ? util::fixed(h->t, 2) + "s" + paren(h->band) : "");
    cells.push_back(h ? util::fixed(h->strength, 1) : "");
    cells.push_back(h ? util::fixed(h->motion, 1) : "");
    cells.push_back(clap(h));
    cells.push_back(util::fixed(in_s, 2) + "s" + paren(s.in_method));
    // Adds three cells whether or not a truth exists, so the cells after them stay under their
    // headings.
    for (auto& cell : truth_cells(truth, clip, in_s)) cells.push_back(std::move(cell));
    cells.push_back(t ? util::fixed(t->t, 2) + "s" + paren(t->band) : "");
    cells.push_back(t ? util::fixed(t->strength, 1) : "");
    cells.push_back(clap(t));
    cells.push_back(out_cell(s, v));
    lines.push_back("| " + join(cells, " | ") + " |");
  }
  lines.emplace_back();
  return lines;
}

// Works like fused_section for results that have an edge record: each must have a slate, an edge
// and a video, and the rule line quotes the settings of the first one. The separator has nine
// columns, again counting three from truth_cells.
std::vector<std::string> edge_section(const std::vector<const Result*>& results,
                                      const std::optional<std::map<std::string, double>>& truth) {
  std::vector<std::string> lines;
  if (results.empty()) return lines;
  const analysis::EdgeRecord& first = *results.front()->slate->edge;
  lines.push_back(i18n::t("rep_edge_title"));
  lines.emplace_back();
  lines.push_back(i18n::t("rep_edge_rule", {{"theta", util::shortest(first.theta)},
                                            {"pre", util::shortest(first.pre_s)},
                                            {"post", util::shortest(first.post_s)}}));
  lines.push_back(
      i18n::t("rep_edge_truth", {{"what", i18n::t(truth ? "rep_edge_truth_used" : "rep_edge_truth_none")}}));
  lines.emplace_back();
  lines.push_back(i18n::t("rep_edge_head"));
  lines.emplace_back("|---|---|---|---|---|---|---|---|---|");
  for (const Result* r : results) {
    const auto& s = *r->slate;
    const auto& e = *s.edge;
    const auto& v = *r->video;
    const double in_s = static_cast<double>(s.in_frame) / clip_fps(v);
    const std::string clip = intake::clip(r->row);
    const auto& h = e.head;
    const auto& t = e.tail;
    std::vector<std::string> cells;
    cells.push_back(md_cell(clip));
    cells.push_back((h ? util::shortest(h->t) : "") + "s" + paren(h ? h->band : ""));
    cells.push_back(h ? util::shortest(h->score) : "");
    cells.push_back(util::fixed(in_s, 2) + "s" + paren(s.in_method));
    for (auto& cell : truth_cells(truth, clip, in_s)) cells.push_back(std::move(cell));
    cells.push_back((t ? util::shortest(t->score) : "") +
                    paren((t ? util::shortest(t->t) : "") + "s, " + (t ? t->band : "")));
    cells.push_back(out_cell(s, v));
    lines.push_back("| " + join(cells, " | ") + " |");
  }
  lines.emplace_back();
  return lines;
}

namespace {

// Gives each clip with judgements its own heading and table, one row per judgement. The results
// must have a slate, which the selection of vision results in md_text ensures. The titles and
// legends are written even when no clip has a judgement to show.
std::vector<std::string> judgement_section(const std::vector<const Result*>& results) {
  std::vector<std::string> lines{i18n::t("rep_judgments"),   "",
                                 i18n::t("rep_judg_legend"), i18n::t("rep_judg_legend2"),
                                 i18n::t("rep_judg_images"), ""};
  for (const Result* r : results) {
    const auto& judgments = r->slate->judgments;
    if (judgments.empty()) continue;
    lines.push_back("### " + md_inline(intake::clip(r->row)) +
                    paren(md_inline(intake::get(r->row, COL_CUT) + " " + intake::get(r->row, COL_TAKE))));
    lines.emplace_back();
    lines.push_back(i18n::t("rep_judg_head"));
    lines.emplace_back("|---|---|---|---|---|---|");
    for (const auto& j : judgments) {
      std::vector<std::string> times, flags, wheres;
      // Times, flags and places are paired with labels by position. Stopping at the shorter list
      // means extra entries are left out instead of reading past LABELS, and the three lists may
      // differ in length.
      for (std::size_t i = 0; i < j.times.size() && i < analysis::LABELS.size(); ++i) {
        times.push_back(std::string(analysis::LABELS[i]) + "=" + util::fixed(j.times[i], 2));
      }
      for (std::size_t i = 0; i < j.flags.size() && i < analysis::LABELS.size(); ++i) {
        flags.push_back(std::string(analysis::LABELS[i]) + ":" + flag_text(j.flags[i]));
      }
      for (std::size_t i = 0; i < j.wheres.size() && i < analysis::LABELS.size(); ++i) {
        const std::string& w = j.wheres[i];
        // Drops answers that say there is no place, in any letter case, such as "None" or "none
        // visible". The label goes with them, so the remaining places keep their own labels.
        if (w.empty() || lower_ascii(w).starts_with("none")) continue;
        wheres.push_back(std::string(analysis::LABELS[i]) + ": " + md_cell(w));
      }
      // A judgement without a verdict leaves the cell empty, so it is not read as a no.
      const std::string verdict = !j.verdict ? "" : i18n::t(*j.verdict ? "rep_yes" : "rep_no");
      lines.push_back("| " + j.kind + " | " + join(times, " / ") + " | " + join(flags, " ") + " | " +
                      verdict + " | " + join(wheres, " / ") + " | " + md_cell(j.error) + " |");
    }
    lines.emplace_back();
  }
  return lines;
}

// Adds the plus from the value before rounding, so 0.04 gives "+0.0" while exactly 0 gets no sign.
std::string signed_one(double value) { return (value > 0 ? "+" : "") + util::fixed(value, 1); }

}  // namespace

// Collects the verdict counts, the mismatches and the drifts in one pass, then writes them in that
// order, so the details follow the totals. Returns no lines at all, not even the title, when there
// is neither a verdict nor a drift to report.
std::vector<std::string> sync_check_section(const std::vector<Result>& results) {
  std::map<std::string, std::int64_t> counts;
  std::vector<std::string> mismatches;
  std::vector<std::string> drifts;
  for (const auto& r : results) {
    if (!r.data || !r.data->sync_check) continue;
    const analysis::SyncCheckRecord& c = *r.data->sync_check;
    const std::string clip = md_inline(intake::clip(r.row));
    // An unchecked verdict is counted separately for each reason, because its reason becomes part
    // of the key; other verdicts are counted by status alone.
    if (!c.status.empty())
      ++counts[c.status == analysis::CHECK_UNCHECKED ? c.status + " (" + c.reason + ")" : c.status];
    // Both offsets are needed to show the difference, which is the waveform offset minus the
    // timecode one: 112 and 100 give 12. The text also says which of the two placed the sound, by
    // comparing the offset in the sync record with the waveform's.
    if (c.status == analysis::CHECK_MISMATCH && c.offset_frames && c.tc_offset_frames) {
      mismatches.push_back(i18n::t(
          "rep_sync_mismatch",
          {{"clip", clip},
           {"tc", std::to_string(*c.tc_offset_frames)},
           {"wave", std::to_string(*c.offset_frames)},
           {"diff", std::to_string(*c.offset_frames - *c.tc_offset_frames)},
           {"placed", i18n::t(r.data->sync.offset_frames == c.offset_frames ? "rep_sync_placed_wave"
                                                                            : "rep_sync_placed_tc")}}));
    }
    // Drift figures alone are not enough: the result must also carry the drift status, so a clip
    // that was measured without being flagged is not listed here.
    if (c.drift_ppm && c.drift_end_ms && has_status(r, analysis::DRIFT)) {
      drifts.push_back(
          i18n::t("rep_sync_drift",
                  {{"clip", clip}, {"ppm", signed_one(*c.drift_ppm)}, {"ms", signed_one(*c.drift_end_ms)}}));
    }
  }
  // Mismatches need no test of their own, since a record with that verdict has already been
  // counted above.
  if (counts.empty() && drifts.empty()) return {};
  std::vector<std::string> count_texts;
  for (const auto& [verdict, n] : counts) count_texts.push_back(verdict + "=" + std::to_string(n));
  std::vector<std::string> lines{i18n::t("rep_sync_title"), ""};
  lines.push_back(i18n::t("rep_sync_counts",
                          {{"counts", count_texts.empty() ? i18n::t("rep_none") : join(count_texts, ", ")}}));
  for (auto& line : mismatches) lines.push_back(std::move(line));
  for (auto& line : drifts) lines.push_back(std::move(line));
  lines.emplace_back();
  return lines;
}

// Writes one line per clip whose camera sound carried a decoded LTC, ending in what it meant for
// the clip's timecode.
std::vector<std::string> ltc_section(const std::vector<Result>& results) {
  std::vector<std::string> lines;
  for (const auto& r : results) {
    if (!r.data || !r.data->ltc) continue;
    const analysis::CameraLtc& ltc = *r.data->ltc;
    const std::string rate = util::fixed(ltc.fps, 3) + (ltc.drop_frame ? " DF" : "");
    std::string line = i18n::t("rep_ltc_clip", {{"clip", md_inline(intake::clip(r.row))},
                                                {"channel", std::to_string(ltc.channel)},
                                                {"tc", ltc.timecode},
                                                {"fps", rate},
                                                {"level", util::fixed(ltc.level_db, 1)},
                                                {"start", util::fixed(ltc.starts_s, 2)}});
    // Use is tested first, so a clip whose LTC was used is reported as such even if the container
    // timecode differs. A difference of exactly LTC_AGREE_FRAMES, in either direction, is still
    // within tolerance.
    if (ltc.used) {
      line += i18n::t("rep_ltc_used");
    } else if (ltc.container_diff_frames &&
               std::abs(*ltc.container_diff_frames) > analysis::LTC_AGREE_FRAMES) {
      line += i18n::t("rep_ltc_disagrees", {{"container", md_inline(r.data->video.timecode.value_or(""))},
                                            {"diff", std::to_string(*ltc.container_diff_frames)}});
    } else {
      line += i18n::t("rep_ltc_agrees");
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return {};
  // The title goes in last, at the front, once it is known that there is at least one line to put
  // under it.
  lines.insert(lines.begin(), {i18n::t("rep_ltc_title"), ""});
  lines.emplace_back();
  return lines;
}

// Shared test for adding the multicam columns to the CSV; one grouped result is enough.
bool has_take_groups(const std::vector<Result>& results) {
  return std::any_of(results.begin(), results.end(), [](const Result& r) { return !r.take_group.empty(); });
}

// Must be given the complete list of results in its original order, because an angle refers to its
// clip by index into that same list. A filtered or sorted copy would name the wrong clips.
std::vector<std::string> multicam_section(const std::vector<Result>& results) {
  std::vector<std::string> lines;
  for (const auto& r : results) {
    // A take is written from the result that holds the list of angles; the other clips of the
    // group appear as entries within that line.
    if (r.angles.empty()) continue;
    std::vector<std::string> angles;
    for (const ResultAngle& a : r.angles) {
      const Result& angle = results[a.result];
      std::string text = i18n::t("rep_mc_angle", {{"camera", md_inline(angle.camera)},
                                                  {"clip", md_inline(intake::clip(angle.row))},
                                                  {"offset", (a.offset > 0 ? "+" : "") + std::to_string(a.offset)}});
      // The gap text is added when the angle falls short at either end, and then shows both
      // numbers, so one of them may be 0.
      if (a.head > 0 || a.tail > 0) {
        text += i18n::t("rep_mc_gap", {{"head", std::to_string(a.head)}, {"tail", std::to_string(a.tail)}});
      }
      angles.push_back(std::move(text));
    }
    lines.push_back(i18n::t("rep_mc_take", {{"cut", md_inline(cut(r))},
                                            {"take", md_inline(intake::get(r.row, COL_TAKE))},
                                            {"camera", md_inline(r.camera)},
                                            {"clip", md_inline(intake::clip(r.row))},
                                            {"angles", join(angles, i18n::t("list_sep"))}}));
  }
  std::vector<std::string> uncertain;
  // Notes are gathered from all results, with or without angles, so a clip that could not be
  // grouped still shows why.
  for (const auto& r : results) {
    for (const auto& note : r.group_notes) uncertain.push_back("- " + md_inline(intake::clip(r.row)) + ": " + md_inline(note));
  }
  // Uncertain notes are enough to keep the section, which then has its title and the notes but no
  // takes.
  if (lines.empty() && uncertain.empty()) return {};
  lines.insert(lines.begin(), {i18n::t("rep_mc_title"), ""});
  if (!uncertain.empty()) {
    lines.emplace_back();
    lines.push_back(i18n::t("rep_mc_uncertain"));
    lines.emplace_back();
    lines.insert(lines.end(), uncertain.begin(), uncertain.end());
  }
  lines.emplace_back();
  return lines;
}

namespace {

// Rounds to a whole percent, with halves going to the even number: 0.125 is 12.5 and gives "12%".
std::string percent(double ratio) { return std::to_string(util::round_half_even(ratio * 100.0)) + "%"; }

}  // namespace

// Builds the report as a list of lines: the general facts, the table of rows, then the detail
// sections. Text from sheets, file names and notes goes through md_inline or md_cell as it is
// added, because after the final join it can no longer be told apart from the report's own
// Markdown.
std::string md_text(const std::vector<Result>& results, const ReportContext& context) {
  const timing::Rate rate = context.rate;
  std::vector<std::string> lines;
  lines.push_back(i18n::t("rep_title"));
  lines.emplace_back();
  lines.push_back(i18n::t("rep_generated", {{"when", context.generated}}));

  std::vector<std::string> sheet_names;
  for (const auto& s : context.sheets)
    sheet_names.push_back(md_inline(util::shown_utf8(s.filename().native())));
  lines.push_back(i18n::t(
      "rep_sheets", {{"names", sheet_names.empty() ? i18n::t("rep_no_sheet") : join(sheet_names, "、")}}));
  lines.push_back(i18n::t("rep_fps", {{"fps", util::fixed(rate.fps(), 3)},
                                      {"timebase", std::to_string(rate.timebase())},
                                      {"ntsc", rate.ntsc() ? "TRUE" : "FALSE"}}));

  std::vector<std::string> seq_names;
  // The sequences are held by pointer and may be absent; the line below is then written with an
  // empty list of names.
  if (context.sequences) {
    for (const auto& seq : *context.sequences) {
      seq_names.push_back(seq.markers.empty()
                              ? md_inline(seq.name)
                              : i18n::t("rep_seq_cuts", {{"name", md_inline(seq.name)},
                                                         {"cuts", i18n::n("cut", seq.markers.size())}}));
    }
  }
  lines.push_back(
      i18n::t("rep_sequences", {{"names", join(seq_names, ", ")}, {"gap", std::to_string(context.gap)}}));
  if (!context.exports.empty()) {
    std::vector<std::string> files;
    for (const auto& path : context.exports)
      files.push_back(md_inline(util::shown_utf8(path.filename().native())));
    lines.push_back(i18n::t("rep_exports", {{"files", join(files, ", ")}}));
  }

  // A set, so that an analyzer shared by many clips is named once and the names come out sorted.
  // Rows without a slate result are left out, as no analysis of theirs is shown.
  std::set<std::string> analyzers;
  for (const auto& r : results) {
    if (r.slate && r.data) analyzers.insert(md_inline(r.data->analyzer));
  }
  lines.push_back(
      i18n::t("rep_analyzers",
              {{"names", analyzers.empty()
                             ? i18n::t("rep_none")
                             : join(std::vector<std::string>(analyzers.begin(), analyzers.end()), ", ")}}));
  lines.push_back(i18n::t("rep_sync_threshold", {{"min", util::shortest(analysis::SYNC_PEAK_RATIO_MIN)}}));
  lines.push_back(i18n::t("rep_onsets", {{"ratio", util::shortest(analysis::ONSET_RATIO_MIN)},
                                         {"level", util::shortest(analysis::ONSET_LEVEL_MIN_DB)},
                                         {"nms", util::shortest(analysis::ONSET_NMS_S)},
                                         {"max", std::to_string(analysis::ONSET_MAX)}}));

  // A result can carry several status tokens and counts once under each, so the sum can exceed the
  // number of rows. The map keeps the tokens in sorted order, which makes reports easy to compare.
  std::map<std::string, std::int64_t> counts;
  for (const auto& r : results) {
    for (const auto& token : r.status) {
      if (!token.empty()) ++counts[token];
    }
  }
  std::vector<std::string> count_texts;
  for (const auto& [token, n] : counts) count_texts.push_back(token + "=" + std::to_string(n));
  lines.push_back(i18n::t("rep_status_counts", {{"counts", join(count_texts, ", ")}}));

  // These pointers refer into results, which stays unchanged for the whole call. Having a slate is
  // part of the test because the totals below and judgement_section dereference it.
  std::vector<const Result*> vision;
  for (const auto& r : results) {
    if (r.slate && vision_model(r)) vision.push_back(&r);
  }
  if (!vision.empty()) {
    std::int64_t calls = 0, input = 0, output = 0;
    double cost = 0.0;
    bool unknown = false;
    for (const Result* r : vision) {
      calls += r->slate->vision_calls;
      input += r->slate->input_tokens;
      output += r->slate->output_tokens;
      const auto c =
          analysis::estimate_cost(*vision_model(*r), r->slate->input_tokens, r->slate->output_tokens);
      if (c) {
        cost += *c;
      } else {
        // One clip without a known price makes the total unknown, since the sum of the others
        // would look like the full cost.
        unknown = true;
      }
    }
    lines.push_back(
        i18n::t("rep_api_calls",
                {{"calls", std::to_string(calls)},
                 {"input", std::to_string(input)},
                 {"output", std::to_string(output)},
                 {"cost", unknown ? i18n::t("rep_cost_unknown")
                                  : i18n::t("rep_cost_about", {{"amount", util::fixed(cost, 2)}})}}));
    lines.push_back(i18n::t("rep_rules", {{"head", percent(analysis::HEAD_RATIO)},
                                          {"min_true", std::to_string(analysis::MIN_TRUE)},
                                          {"step", util::shortest(analysis::HEAD_SCAN_STEP_S)},
                                          {"tail", percent(analysis::TAIL_RATIO)},
                                          {"gap", util::shortest(analysis::TAIL_MIN_GAP_S)},
                                          {"cands", std::to_string(analysis::TAIL_MAX_CANDIDATES)},
                                          {"batch", std::to_string(analysis::TAIL_BATCH)},
                                          {"min_take", util::shortest(analysis::MIN_TAKE_S)}}));
  }
  for (const auto& note : context.global_notes) lines.push_back("- " + md_inline(note));

  lines.emplace_back();
  lines.push_back(i18n::t("rep_rows"));
  lines.emplace_back();
  std::string head = "|";
  std::string rule = "|";
  // The header and the separator are built from the same list as the cells below, so adding a
  // column to MD_COLUMNS is enough, provided that COLUMNS has it too.
  for (const auto column : MD_COLUMNS) {
    head += " " + std::string(column) + " |";
    rule += "---|";
  }
  lines.push_back(head);
  lines.push_back(rule);
  for (const auto& r : results) {
    // Takes the values straight from report_row: a Markdown table runs no formulas, so md_cell is
    // the only escaping needed.
    const ReportRow values = report_row(r, rate);
    std::vector<std::string> cells;
    for (const auto column : MD_COLUMNS) cells.push_back(md_cell(values[column_index(column)]));
    lines.push_back("| " + join(cells, " | ") + " |");
  }
  lines.emplace_back();
  lines.push_back(i18n::t("rep_see_csv"));
  lines.emplace_back();

  // The tests in this loop are the preconditions of edge_section and fused_section. A result with
  // both records is listed in both tables.
  std::vector<const Result*> edged, fused;
  for (const auto& r : results) {
    if (has_edge(r) && r.video) edged.push_back(&r);
    if (r.slate && r.slate->fused && r.video) fused.push_back(&r);
  }
  if (!edged.empty()) {
    for (auto& line : edge_section(edged, context.truth)) lines.push_back(std::move(line));
  }
  if (!fused.empty()) {
    for (auto& line : fused_section(fused, context.truth)) lines.push_back(std::move(line));
  }
  if (!vision.empty()) {
    for (auto& line : judgement_section(vision)) lines.push_back(std::move(line));
  }
  // These three take the full list and decide for themselves what to show, returning no lines when
  // nothing applies, so they need no test here.
  for (auto& line : sync_check_section(results)) lines.push_back(std::move(line));
  for (auto& line : ltc_section(results)) lines.push_back(std::move(line));
  for (auto& line : multicam_section(results)) lines.push_back(std::move(line));
  return join(lines, "\n");
}

// Writes the three reports into the folder out. The CSV needs nothing from the context and goes
// first; the Markdown and HTML reports get the same context, so they show the same time and are
// judged against the same truth.
void write_reports(const std::vector<Result>& results, const fs::path& out, timing::Rate rate,
                   const std::vector<fs::path>& sheets, const std::vector<std::string>& global_notes,
                   const std::vector<Timeline>& sequences, std::int64_t gap,
                   const std::vector<fs::path>& exports) {
  util::replace_file(out / CSV_NAME, csv_text(results, rate));
  ReportContext context;
  context.rate = rate;
  context.sheets = sheets;
  context.global_notes = global_notes;
  // The context keeps a pointer to the caller's list, not a copy, so it must not outlive this
  // call.
  context.sequences = &sequences;
  context.gap = gap;
  context.exports = exports;
  context.generated = util::now_jst("%Y-%m-%d %H:%M") + " JST";
  // The truth file is looked for beside the output folder, not in it. Without one, the reports are
  // still written, with empty truth cells.
  context.truth = read_truth(out.parent_path() / TRUTH_FILE);
  util::replace_file(out / MD_NAME, md_text(results, context));
  write_html_report(results, out, context);
}

}  // namespace tavel::timeline
