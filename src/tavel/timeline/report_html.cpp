/*
 * Turns the results of a build into one HTML page, with its style and script inside it and its
 * thumbnails as JPEG files in a folder under the same output folder. write_html_report drives the
 * work: the pictures are written first, html_text then builds the page around their names, and
 * pictures the new page does not name are removed last. A result is known throughout by its index
 * in the results vector, which gives the block id, the link from the problem list and the picture
 * file name, so one unchanged vector must serve every step. Text is escaped once, on its way into
 * the markup, and the pieces of finished HTML are then joined as they are.
 */
#include "tavel/timeline/report_html.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "tavel/analysis/evidence.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/intake/match.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/strings.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::timeline {

namespace fs = std::filesystem;

namespace {

// Thumbnail sizes on the page; the pictures themselves are as the judge read them.
constexpr int THUMB_W = 240;
// STYLE repeats the 240 by 135 of the thumbnails for the picture and for the empty box that stands
// in for one, so a change here needs the same change there.
constexpr int THUMB_H = 135;
// The strip and sound sizes serve as both the viewBox and the width and height of their SVG, so
// one drawing unit is one CSS pixel and the plotting code can work in pixels.
constexpr int STRIP_W = 240;
constexpr int STRIP_H = 64;
constexpr int SOUND_W = 480;
constexpr int SOUND_H = 96;

// Makes raw text fit for element content and for quoted attributes, which is why both kinds of
// quote are replaced too. It must run once per text: a second pass would turn "&amp;" into
// "&amp;amp;". Working byte by byte does not harm UTF-8, since the bytes of a multi-byte character
// never equal one of these five ASCII characters.
std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

using util::join;

// Looks a value up by its column name, so the order of COLUMNS can change without touching the
// callers. The name must be one of COLUMNS: for any other, find returns the end and the index
// would lie past the row. The multicam columns are not among them. The result refers into the row,
// which must therefore outlive it.
const std::string& column(const ReportRow& row, std::string_view name) {
  return row[static_cast<std::size_t>(std::find(COLUMNS.begin(), COLUMNS.end(), name) - COLUMNS.begin())];
}

// The translated text is escaped after its values are filled in, so callers pass raw values. Code
// that escapes a larger string itself calls i18n::t instead, to avoid escaping twice.
std::string t(std::string_view key, const i18n::Values& values = {}) { return esc(i18n::t(key, values)); }

// Index 0 becomes "take-1". The same id is the section's anchor, the target of the problem list's
// links and the stem of the picture names, so these agree as long as all are made from the index
// in results.
std::string block_id(std::size_t index) { return "take-" + std::to_string(index + 1); }

std::string seconds(double s) { return util::fixed(s, 2) + " s"; }

// One fact of a block: a term and its value (already escaped).
std::string fact(std::string_view key, const std::string& value) {
  // A fact without a value leaves no row at all, so take_block can hand over plain columns
  // untested. Where it adds a unit or brackets it has to test the column first, or the added text
  // alone would make a row.
  if (value.empty()) return {};
  return "<div><dt>" + t(key) + "</dt><dd>" + value + "</dd></div>";
}

// The pointer leads into the result itself and holds only while that result lives unchanged. Null
// covers both a result without data and data without evidence.
const analysis::Evidence* evidence_of(const Result& r) {
  return r.data && r.data->evidence ? &*r.data->evidence : nullptr;
}

// ---- pictures

std::string thumb_caption(const analysis::Thumbnail& th) {
  // The fallback test comes first because a fallback picture keeps its ordinary kind. Without it,
  // a frame that merely stands in would be captioned as the chosen in or out point.
  if (th.fallback) return th.kind == analysis::THUMB_IN ? t("html_thumb_first") : t("html_thumb_last");
  if (th.kind == analysis::THUMB_BOARD) return t("html_thumb_board");
  return th.kind == analysis::THUMB_IN ? t("html_thumb_in") : t("html_thumb_out");
}

// Lays out a take's pictures in the fixed order in, board, out, whatever order the evidence holds
// them in. The index finds the file names that write_pictures recorded; the captions and times
// come from the evidence.
std::string thumbnails(std::size_t index, const analysis::Evidence& e, const PictureNames& pictures) {
  std::string out = "<div class=\"thumbs\">";
  const auto names = pictures.find(index);
  for (const auto kind : {analysis::THUMB_IN, analysis::THUMB_BOARD, analysis::THUMB_OUT}) {
    const auto th = std::find_if(e.thumbnails.begin(), e.thumbnails.end(),
                                 [&](const analysis::Thumbnail& x) { return x.kind == kind; });
    if (th == e.thumbnails.end()) {
      // A missing board picture is normal and leaves no gap, while a missing in or out picture
      // gets an empty box, so the reader sees that one was expected.
      if (kind == analysis::THUMB_BOARD) continue;  // no board decided this take's head
      out +=
          "<figure class=\"thumb none\"><div class=\"no-picture\">" + t("html_no_thumb") + "</div></figure>";
      continue;
    }
    // Both lookups are tested before use, as the map may hold nothing for this result or nothing
    // for this kind. The source is then left empty.
    const std::string file = names == pictures.end() || !names->second.count(kind)
                                 ? std::string()
                                 : names->second.find(kind)->second;
    out += fmt::format(
        "<figure class=\"thumb{}\" data-kind=\"{}\"><img src=\"{}\" width=\"{}\" height=\"{}\" "
        "loading=\"lazy\" "
        "decoding=\"async\" alt=\"{}\" title=\"{}\"><figcaption>{} · {}</figcaption></figure>",
        th->fallback ? " fallback" : "", kind, esc(file), THUMB_W, THUMB_H, thumb_caption(*th),
        t("html_enlarge"), thumb_caption(*th), seconds(th->t));
  }
  return out + "</div>";
}

// The judge's score along one scan: the scores as a line, θ dashed, the
// chosen time as a bar.
std::string strip(std::string_view title_key, const analysis::ScanSeries& s, double theta) {
  // Without samples there is no time range to scale to, and front() and max_element below must not
  // be used on an empty series. The scores need to be as many as the times, since one index reads
  // both.
  if (s.t.empty()) return {};
  const double t0 = s.t.front();
  // A scan of a single sample has no length, so the end is moved by a microsecond to keep x from
  // dividing by zero. The caption shows two decimals, where this does not appear.
  const double t1 = std::max(s.t.back(), t0 + 1e-6);
  // The scale reaches 15 percent above the larger of the best score and θ, so the dashed line is
  // in view even when every score stays below it. With a best score of 0.8 and θ 0.5 the top is
  // 0.92: the peak lies about 8 pixels below the upper edge and θ about 29.
  const double top = std::max(*std::max_element(s.score.begin(), s.score.end()), theta) * 1.15;
  // Time runs linearly over the width: in a scan from 10 s to 14 s, 11 s lands at a quarter of
  // 240, so at x = 60.
  auto x = [&](double time) { return (time - t0) / (t1 - t0) * STRIP_W; };
  // SVG counts y downwards, so the score is taken from the height: 0 lies on the lower edge. The
  // clamp keeps negative scores from leaving the picture.
  auto y = [&](double score) { return STRIP_H - std::clamp(score / top, 0.0, 1.0) * STRIP_H; };
  std::string points;
  for (std::size_t i = 0; i < s.t.size(); ++i)
    points += fmt::format("{:.1f},{:.1f} ", x(s.t[i]), y(s.score[i]));
  std::string svg = fmt::format(
      "<svg class=\"strip\" viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" role=\"img\">"
      "<line class=\"theta\" x1=\"0\" x2=\"{0}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\"/><polyline points=\"{3}\"/>",
      STRIP_W, STRIP_H, y(theta), points);
  if (s.chosen) {
    svg += fmt::format("<line class=\"chosen\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"0\" y2=\"{1}\"/>",
                       x(*s.chosen), STRIP_H);
  }
  svg += "</svg>";
  // The plain i18n text is used here because it goes into the caption as a value, and t escapes
  // the whole caption.
  const std::string chosen = s.chosen ? seconds(*s.chosen) : i18n::t("html_strip_none");
  return "<figure class=\"evidence\" data-end=\"" + std::string(title_key) + "\">" + svg + "<figcaption><b>" +
         t(title_key) + "</b> " + seconds(t0) + "–" + seconds(t1) + ". " +
         t("html_strip_caption", {{"theta", util::shortest(theta)}, {"chosen", chosen}}) +
         "</figcaption></figure>";
}

// Builds a closed area for one envelope: it starts on the base line, takes one point per value,
// upwards or downwards, and returns to the base at the right edge. With 240 values the step is 2
// pixels, so the last value stands at x = 478 and the closing point at 480.
std::string envelope_path(const std::vector<int>& values, double base, double height, bool up) {
  if (values.empty()) return {};
  const double step = static_cast<double>(SOUND_W) / static_cast<double>(values.size());
  // Whole pixels: a 500-take page stays small enough to load at once.
  std::string d = fmt::format("M0,{:.0f}", base);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A value of ENVELOPE_FULL reaches the whole height. For the camera half, with base 47 and
    // height 46, that is y = 1, and half of it gives a height of 23 and y = 24.
    const double h = static_cast<double>(values[i]) / analysis::ENVELOPE_FULL * height;
    d += fmt::format("L{:.0f},{:.0f}", static_cast<double>(i) * step, up ? base - h : base + h);
  }
  return d + fmt::format("L{},{:.0f}Z", SOUND_W, base);
}

// Draws the camera's envelope upwards and the WAV's downwards from the middle, so that sounds
// which coincide stand over each other. Without a sound picture it returns one sentence with the
// reason instead.
std::string sound_figure(const analysis::Evidence& e) {
  if (!e.sound) {
    // The general text stands unless one of the known reasons matches, so a reason that is not
    // listed here still gets an explanation.
    std::string_view key = "html_sound_missing";
    if (e.sound_absent == analysis::SOUND_NO_WAV) key = "html_sound_no_wav";
    if (e.sound_absent == analysis::SOUND_NO_CAMERA) key = "html_sound_no_camera";
    if (e.sound_absent == analysis::SOUND_UNSYNCED) key = "html_sound_unsynced";
    if (e.sound_absent == analysis::SOUND_WAV_UNREADABLE) key = "html_sound_unreadable";
    return "<p class=\"absent sound-absent\">" + t(key) + "</p>";
  }
  const analysis::SoundPicture& p = *e.sound;
  // Each half starts one pixel from the middle and is two pixels shorter than it. With a height of
  // 96 the camera runs from 47 up to 1 and the WAV from 49 down to 95, which leaves a thin gap
  // between them and a margin at the edges.
  const double mid = SOUND_H / 2.0;
  std::string svg = fmt::format(
      "<svg class=\"sound\" viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" role=\"img\">"
      "<path class=\"camera\" d=\"{2}\"/><path class=\"wav\" d=\"{3}\"/>"
      "<line class=\"clap\" x1=\"{4}\" x2=\"{4}\" y1=\"0\" y2=\"{1}\"/></svg>",
      SOUND_W, SOUND_H, envelope_path(p.camera, mid - 1, mid - 2, true),
      envelope_path(p.wav, mid + 1, mid - 2, false), SOUND_W / 2);
  // The window is centred on at_s, half its length on either side, which is why the dashed line
  // can stand at the fixed middle of the picture.
  std::string caption = t("html_sound_caption", {{"offset", util::fixed(p.offset_s, 3) + " s"},
                                                 {"from", util::fixed(p.at_s - analysis::ENVELOPE_HALF_S, 2)},
                                                 {"to", util::fixed(p.at_s + analysis::ENVELOPE_HALF_S, 2)}});
  // Without a clap the middle of the picture is another moment, so the caption says so; otherwise
  // the dashed line would be read as a clap.
  if (!p.clap) caption += " · " + t("html_sound_at_in");
  return "<figure class=\"evidence sound-picture\">" + svg + "<figcaption><b>" + t("html_sound") + "</b> " +
         caption + "</figcaption></figure>";
}

// ---- blocks

std::string status_text(const Result& r) { return esc(join(r.status, ";")); }

// Builds one result's section. The index is its place in results, not on the page, because the id
// and the pictures depend on it. The data attributes feed the script: data-clip is what the search
// looks in, and data-problem decides what the problem filter keeps.
std::string take_block(std::size_t index, const Result& r, timing::Rate rate, const PictureNames& pictures,
                       bool on_timeline) {
  // The row is kept in a local because column returns references into it.
  const ReportRow row = report_row(r, rate);
  const std::string clip = intake::clip(r.row);
  std::string out = fmt::format(
      "<section class=\"block{}\" id=\"{}\" data-clip=\"{}\" data-status=\"{}\" data-problem=\"{}\">",
      on_timeline ? " take" : " off", block_id(index), esc(clip), status_text(r), has_problem(r) ? 1 : 0);
  const std::string heading = join(
      [&] {
        // Empty parts are dropped before joining, so a row with cut 12, take 3 and no judge reads
        // "12 · 3" without a loose separator.
        std::vector<std::string> parts;
        for (const auto& part : {column(row, "cut"), column(row, "take"), column(row, "judge")}) {
          if (!part.empty()) parts.push_back(esc(part));
        }
        return parts;
      }(),
      " · ");
  out +=
      "<h3><span class=\"where\">" + heading + "</span> <span class=\"clip\">" + esc(clip) + "</span></h3>";
  out += "<dl class=\"facts\">";
  out += fact("html_cut", esc(column(row, "cut")));
  out += fact("html_take", esc(column(row, "take")));
  out += fact("html_judge", esc(column(row, "judge")));
  out += fact("html_status", "<span class=\"status\">" + status_text(r) + "</span>");
  out += fact("html_sheet_row",
              esc(column(row, "sheet")) +
                  (column(row, "excel_row").empty() ? std::string() : " #" + esc(column(row, "excel_row"))));
  out += fact("html_clip", esc(column(row, "media_file")));
  out += fact("html_wav", esc(column(row, "audio_file")));
  out += fact("html_in", esc(column(row, "in_tc")) + (column(row, "in_method").empty()
                                                          ? std::string()
                                                          : " (" + esc(column(row, "in_method")) + ")"));
  out += fact("html_out", esc(column(row, "out_tc")) + (column(row, "out_method").empty()
                                                            ? std::string()
                                                            : " (" + esc(column(row, "out_method")) + ")"));
  // The slate is tested as well because the timecode is worked out from its frame numbers, not
  // from the column's text.
  if (!column(row, "duration_frames").empty() && r.slate) {
    const auto frames = r.slate->out_frame - r.slate->in_frame;
    out += fact("html_duration",
                esc(column(row, "duration_frames")) + "f (" + timing::frames_to_tc(frames, rate) + ")");
  }
  if (!column(row, "sync_method").empty()) {
    out += fact("html_sync", esc(column(row, "sync_method")) +
                                 (column(row, "sync_detail").empty()
                                      ? std::string()
                                      : " <small>" + esc(column(row, "sync_detail")) + "</small>"));
  }
  if (!column(row, "ltc_channel").empty()) {
    out += fact("html_camera_tc",
                esc(column(row, "camera_tc_source")) + " (LTC ch" + esc(column(row, "ltc_channel")) + ")");
  }
  // The empty test also protects stod, which throws when the text does not begin with a number.
  // The frames are divided by the frame rate: 12 frames at 24 fps show as 0.500 s.
  if (!column(row, "sync_offset_frames").empty()) {
    const double frames = std::stod(column(row, "sync_offset_frames"));
    out += fact("html_offset",
                esc(column(row, "sync_offset_frames")) + "f (" + util::fixed(frames / rate.fps(), 3) + " s)");
  }
  if (r.data) out += fact("html_flags", esc(join(r.data->flags, ", ")));
  // The multicam values come from the result itself, as COLUMNS has no entry for them. An angle
  // without a recorded offset is shown as 0f.
  if (!r.take_group.empty()) {
    out += fact("html_camera", esc(r.camera));
    out += fact("html_take_group", esc(r.take_group));
    out += fact("html_angle_offset", std::to_string(r.angle_offset.value_or(0)) + "f");
  }
  out += "</dl>";
  if (!r.notes.empty()) {
    out += "<ul class=\"notes\" aria-label=\"" + t("html_notes") + "\">";
    for (const auto& note : r.notes) out += "<li>" + esc(note) + "</li>";
    out += "</ul>";
  }
  // Rows off the timeline end with their facts and notes. write_pictures likewise stores nothing
  // for results that are not usable, so there would be no files to show.
  if (on_timeline) {
    if (const analysis::Evidence* e = evidence_of(r)) {
      out += thumbnails(index, *e, pictures);
      out += "<div class=\"figures\">";
      // Each end is drawn on its own, and both need θ for the dashed line and the scale. The
      // sentence about missing series appears only when head and tail are both absent.
      if (e->head && e->theta) out += strip("html_strip_head", *e->head, *e->theta);
      if (e->tail && e->theta) out += strip("html_strip_tail", *e->tail, *e->theta);
      if (!e->head && !e->tail) out += "<p class=\"absent\">" + t("html_no_series") + "</p>";
      out += sound_figure(*e);
      out += "</div>";
    } else {
      out += "<p class=\"absent no-evidence\">" + t("html_no_evidence") + "</p>";
    }
  }
  return out + "</section>\n";
}

// Lists the settings of the run as facts. The sequences pointer may be null, and then that fact
// has no value and is left out.
std::string settings_list(const std::vector<Result>& results, const ReportContext& context) {
  const timing::Rate rate = context.rate;
  std::vector<std::string> sheet_names;
  for (const auto& s : context.sheets) sheet_names.push_back(util::shown_utf8(s.filename().native()));
  std::vector<std::string> seq_names;
  if (context.sequences) {
    for (const auto& seq : *context.sequences) seq_names.push_back(seq.name);
  }
  // A set, so an analyzer used for many takes is named once, in sorted order. Results lacking
  // either a slate or data do not contribute.
  std::set<std::string> analyzers;
  for (const auto& r : results) {
    if (r.slate && r.data) analyzers.insert(r.data->analyzer);
  }
  std::string out = "<dl class=\"facts settings\">";
  out += fact("html_sheets", esc(sheet_names.empty() ? i18n::t("rep_no_sheet") : join(sheet_names, ", ")));
  out += fact("html_fps", esc(util::fixed(rate.fps(), 3) + " (timebase " + std::to_string(rate.timebase()) +
                              ", ntsc " + (rate.ntsc() ? "TRUE" : "FALSE") + ")"));
  out += fact("html_sequences", esc(join(seq_names, ", ")));
  out += fact("html_gap", std::to_string(context.gap) + "f");
  out += fact("html_analyzers", esc(analyzers.empty() ? i18n::t("rep_none")
                                                      : join({analyzers.begin(), analyzers.end()}, ", ")));
  return out + "</dl>";
}

// Counts status tokens, not rows: a row with two tokens counts under both, so the numbers can add
// up to more than the rows. Rows with "A;B" and "A" give A 2 and B 1. The map lists the tokens in
// sorted order.
std::string counts_list(const std::vector<Result>& results) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& r : results) {
    for (const auto& token : r.status) {
      if (!token.empty()) ++counts[token];
    }
  }
  std::string out = "<ul class=\"counts\">";
  for (const auto& [token, n] : counts) {
    out += fmt::format("<li data-status=\"{}\"><b>{}</b> {}</li>", esc(token), n, esc(token));
  }
  return out + "</ul>";
}

// Walks the indices in page order, so the links follow the blocks below them. The heading with its
// count is written even when there are no problems, followed by a sentence that says so.
std::string problem_list(const std::vector<Result>& results, const std::vector<std::size_t>& order) {
  std::vector<std::size_t> problems;
  for (const std::size_t i : order) {
    if (has_problem(results[i])) problems.push_back(i);
  }
  std::string out =
      "<h2 id=\"problems-title\">" + t("html_problems", {{"n", std::to_string(problems.size())}}) + "</h2>";
  if (problems.empty()) return out + "<p class=\"none\">" + t("html_no_problems") + "</p>";
  out += "<ol class=\"problems\">";
  for (const std::size_t i : problems) {
    const Result& r = results[i];
    const std::string clip = intake::clip(r.row);
    // The link text falls back to the sheet's name when the row has no clip, since an empty link
    // could not be seen or clicked.
    out += fmt::format(
        "<li data-clip=\"{}\" data-status=\"{}\"><a href=\"#{}\">{}</a> <span class=\"status\">{}</span>",
        esc(clip), status_text(r), block_id(i), esc(clip.empty() ? r.row.sheet_name : clip), status_text(r));
    if (!r.notes.empty()) out += " <span class=\"note\">" + esc(join(r.notes, " / ")) + "</span>";
    out += "</li>";
  }
  return out + "</ol>";
}

// The notes about the project as a whole (a WAV left out, a file name the
// XML shows otherwise), which belong to no one take; nothing when none.
std::string project_notes(const std::vector<std::string>& notes) {
  if (notes.empty()) return {};
  std::string out = "<h2 id=\"project-notes-title\">" +
                    t("html_project_notes", {{"n", std::to_string(notes.size())}}) +
                    "</h2><ul class=\"notes project-notes\">";
  for (const auto& note : notes) out += "<li>" + esc(note) + "</li>";
  return out + "</ul>";
}

// The class names here are those written by the functions above and must change with them.
// content-visibility lets the browser skip drawing blocks that are off screen, with 420 pixels as
// their assumed height until they are drawn; printing switches this off so that all of their
// content is laid out. The filter bar and the viewer are left out of print.
constexpr std::string_view STYLE = R"CSS(
:root { --ink: #1d1d1f; --muted: #6e6e73; --line: #d2d2d7; --bad: #b3261e; --warn: #8a5a00; --accent: #0b57d0; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1080px; padding: 16px 24px 48px; color: var(--ink); background: #fff;
  font: 14px/1.45 system-ui, -apple-system, "Noto Sans CJK JP", "Hiragino Sans", sans-serif; }
h1 { font-size: 22px; margin: 8px 0 2px; } h2 { font-size: 17px; margin: 20px 0 8px; }
h3 { font-size: 15px; margin: 0 0 6px; } h3 .clip { color: var(--muted); font-weight: normal; margin-left: 8px; }
.generated { color: var(--muted); margin: 0 0 12px; }
dl.facts { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 2px 16px; margin: 0 0 8px; }
dl.facts div { display: flex; gap: 8px; min-width: 0; } dt { color: var(--muted); flex: none; }
dd { margin: 0; overflow-wrap: anywhere; } dd small { color: var(--muted); }
.counts { display: flex; flex-wrap: wrap; gap: 6px; list-style: none; padding: 0; }
.counts li { border: 1px solid var(--line); border-radius: 12px; padding: 1px 10px; }
.problems li { margin: 2px 0; } .problems .status, .block .status { color: var(--bad); font-weight: 600; }
.block[data-problem="0"] .status { color: inherit; font-weight: normal; }
.problems .note { color: var(--muted); }
.controls { position: sticky; top: 0; z-index: 2; background: #fff; border-bottom: 1px solid var(--line);
  padding: 8px 0; display: flex; flex-wrap: wrap; gap: 12px; align-items: center; }
.controls input[type=search] { padding: 4px 8px; min-width: 220px; } .controls .shown { color: var(--muted); }
.block { border: 1px solid var(--line); border-radius: 8px; padding: 12px 14px; margin: 12px 0;
  content-visibility: auto; contain-intrinsic-size: auto 420px; break-inside: avoid; }
.block[data-problem="1"] { border-left: 4px solid var(--bad); }
.block.off { content-visibility: visible; }
.notes { margin: 4px 0 8px; padding-left: 18px; color: var(--warn); }
.thumbs { display: flex; flex-wrap: wrap; gap: 10px; margin: 8px 0; }
.thumb { margin: 0; width: 240px; } .thumb img { display: block; width: 240px; height: 135px; object-fit: contain;
  background: #000; cursor: zoom-in; border-radius: 3px; }
.thumb.fallback img { outline: 3px dashed var(--warn); outline-offset: -3px; }
.thumb.fallback figcaption { color: var(--warn); }
.thumb figcaption { font-size: 12px; color: var(--muted); }
.no-picture { width: 240px; height: 135px; display: grid; place-items: center; background: #f2f2f4; color: var(--muted); }
.figures { display: flex; flex-wrap: wrap; gap: 10px 16px; align-items: flex-start; }
.evidence { margin: 0; } .evidence figcaption { font-size: 12px; color: var(--muted); max-width: 480px; }
svg { display: block; background: #f7f7f9; border-radius: 3px; }
svg.strip polyline { fill: none; stroke: var(--accent); stroke-width: 1.5; }
svg .theta { stroke: var(--bad); stroke-dasharray: 4 3; } svg .chosen { stroke: #1e8e3e; stroke-width: 2; }
svg.sound .camera { fill: #5b6b8c; } svg.sound .wav { fill: #c06c1c; } svg.sound .clap { stroke: var(--bad); stroke-dasharray: 3 3; }
.absent { color: var(--muted); font-style: italic; margin: 4px 0; }
.hidden { display: none; }
#viewer { position: fixed; inset: 0; background: rgba(0,0,0,.85); display: none; place-items: center; z-index: 5; cursor: zoom-out; }
#viewer.open { display: grid; } #viewer img { max-width: 94vw; max-height: 86vh; width: 960px; height: auto; image-rendering: auto; }
#viewer p { color: #fff; text-align: center; }
@media print {
  body { max-width: none; padding: 0; font-size: 11px; } .controls, #viewer { display: none !important; }
  .block { content-visibility: visible; break-inside: avoid; page-break-inside: avoid; }
  .block[data-problem="1"] { border-left-width: 3px; }
}
)CSS";

// Filter, search and the enlarged picture. Every block stays in the page;
// the filter only hides some.
constexpr std::string_view SCRIPT = R"JS(
(function () {
  "use strict";
  var blocks = Array.prototype.slice.call(document.querySelectorAll(".block"));
  var search = document.getElementById("search");
  var shown = document.getElementById("shown");
  var template = shown.getAttribute("data-template");
  function apply() {
    var only = document.getElementById("only-problems").checked;
    var want = search.value.trim().toLowerCase();
    var count = 0;
    blocks.forEach(function (block) {
      var visible = (!only || block.getAttribute("data-problem") === "1") &&
        (want === "" || block.getAttribute("data-clip").toLowerCase().indexOf(want) >= 0);
      block.classList.toggle("hidden", !visible);
      if (visible) count += 1;
    });
    shown.textContent = template.replace("{shown}", count).replace("{total}", blocks.length);
  }
  document.getElementById("filters").addEventListener("change", apply);
  search.addEventListener("input", apply);
  var viewer = document.getElementById("viewer");
  var big = viewer.querySelector("img");
  var caption = viewer.querySelector("p");
  document.addEventListener("click", function (event) {
    var img = event.target.closest ? event.target.closest(".thumb img") : null;
    if (img) {
      big.src = img.getAttribute("src");
      caption.textContent = img.getAttribute("alt");
      viewer.classList.add("open");
    } else if (viewer.classList.contains("open")) {
      viewer.classList.remove("open");
    }
  });
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape") viewer.classList.remove("open");
  });
  apply();
})();
)JS";

}  // namespace

// A result is in order only when it has no notes and at least one status token, all of them
// STATUS_OK. The test for an empty status is needed because any_of finds nothing in an empty list,
// and a row without a status would otherwise pass.
bool has_problem(const Result& result) {
  if (!result.notes.empty()) return true;
  return std::any_of(result.status.begin(), result.status.end(),
                     [](const std::string& token) { return token != STATUS_OK; }) ||
         result.status.empty();
}

// Puts the page together in memory and writes nothing. It first fixes the order of the blocks,
// because the problem list in the header must follow it and comes before them.
std::string html_text(const std::vector<Result>& results, const ReportContext& context,
                      std::string_view project, const PictureNames& pictures) {
  // Blocks: the takes in timeline order, then the rows that stay off it.
  std::vector<std::size_t> timeline;
  for (const Cut& c : group_cuts(results)) {
    for (const Result* r : c.takes) {
      // A take shot by several cameras: its other angles follow it.
      timeline.push_back(static_cast<std::size_t>(r - results.data()));
      for (const ResultAngle& a : r->angles) timeline.push_back(a.result);
    }
  }
  std::vector<std::size_t> off;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Going by usable and not by what the timeline lacks keeps these rows in the order of results.
    if (!usable(results[i])) off.push_back(i);
  }
  std::vector<std::size_t> order = timeline;
  order.insert(order.end(), off.begin(), off.end());

  // Already escaped, and so used as it stands in both the title element and the heading.
  const std::string title = t("html_title", {{"project", std::string(project)}});
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"" + i18n::current() + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + title + "</title>\n<style>" + std::string(STYLE) + "</style>\n</head>\n<body>\n";
  out += "<header><h1>" + title + "</h1><p class=\"generated\">" +
         t("html_generated", {{"when", context.generated}}) + "</p>";
  out += "<h2>" + t("html_settings") + "</h2>" + settings_list(results, context);
  out += "<h2>" + t("html_counts") + "</h2>" + counts_list(results);
  out += problem_list(results, order) + project_notes(context.global_notes) + "</header>\n";

  // The ids filters, only-problems, search and shown are looked up by SCRIPT, which listens for
  // changes on the whole fieldset. Renaming one here without changing the script would stop the
  // filter.
  out += "<div class=\"controls\"><fieldset id=\"filters\" style=\"border:0;padding:0;margin:0\"><span>" +
         t("html_filter") + "</span> ";
  out += "<label><input type=\"radio\" name=\"filter\" id=\"all-takes\" value=\"all\" checked> " +
         t("html_filter_all") + "</label> ";
  out += "<label><input type=\"radio\" name=\"filter\" id=\"only-problems\" value=\"problems\"> " +
         t("html_filter_problems") + "</label></fieldset>";
  out += "<input type=\"search\" id=\"search\" placeholder=\"" + t("html_search") + "\" aria-label=\"" +
         t("html_search") + "\">";
  // The script fills in {shown} and {total} each time the filter changes, so the text is fetched
  // without values and has to reach the page with both placeholders still in it.
  out += "<span class=\"shown\" id=\"shown\" data-template=\"" + t("html_shown") + "\"></span></div>\n";

  out += "<main>\n<h2>" + t("html_takes") + "</h2>\n";
  for (const std::size_t i : timeline) out += take_block(i, results[i], context.rate, pictures, true);
  if (!off.empty()) {
    out += "<h2>" + t("html_off") + "</h2>\n";
    for (const std::size_t i : off) out += take_block(i, results[i], context.rate, pictures, false);
  }
  // One empty viewer serves all thumbnails: the script puts the clicked picture's source and alt
  // text into it, so it needs exactly this img and p inside.
  out += "</main>\n<div id=\"viewer\" role=\"dialog\" aria-label=\"" + t("html_close") +
         "\"><div><img alt=\"\"><p></p></div></div>\n";
  // The script stands at the end of the body because it looks up the blocks, the controls and the
  // viewer as soon as it runs.
  out += "<script>" + std::string(SCRIPT) + "</script>\n</body>\n</html>\n";
  return out;
}

// Stores the thumbnails of each usable result that has evidence and returns their names by result
// index and kind, the form in which thumbnails looks them up. A result without any has no entry.
PictureNames write_pictures(const std::vector<Result>& results, const fs::path& out) {
  const fs::path dir = out / HTML_DIRNAME;
  // Does nothing when the folder is already there and throws when it cannot be made. The folder is
  // made even if no picture follows.
  fs::create_directories(dir);

  PictureNames names;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const analysis::Evidence* e = usable(results[i]) ? evidence_of(results[i]) : nullptr;
    if (!e) continue;
    for (const auto& th : e->thumbnails) {
      // The name is built from the result's index, so the same results in the same order give the
      // same names, and a later build replaces those files instead of adding to them.
      const std::string name = fmt::format("{}_{}.jpg", block_id(i), th.kind);
      util::replace_file(dir / name, th.jpeg);
      // The recorded name is the image address relative to the page, which lies directly in the
      // output folder. It is joined with a plain slash because a URL needs one on every platform.
      names[i][th.kind] = std::string(HTML_DIRNAME) + "/" + name;
    }
  }
  return names;
}

// Writes the pictures, then the page, then clears what is left over, and returns the page's path.
fs::path write_html_report(const std::vector<Result>& results, const fs::path& out,
                           const ReportContext& context) {
  const PictureNames pictures = write_pictures(results, out);
  // The project is named after the folder that holds the output folder. The path is made absolute
  // first, since a relative "out" has no parent to take a name from: with /shoot/day1/out the
  // project is "day1".
  fs::path folder = fs::absolute(out).lexically_normal();
  // A path that ends in a slash, or in "/." before it was normalized, has an empty last part.
  // Dropping that part first keeps parent_path below from yielding the output folder itself.
  if (folder.filename().empty()) folder = folder.parent_path();
  const std::string project = util::shown_utf8(folder.parent_path().filename().native());
  const fs::path page = out / HTML_NAME;
  util::replace_file(page, html_text(results, context, project, pictures));
  // The earlier page's pictures stayed until this page replaced it.
  std::set<std::string, std::less<>> named;
  // The recorded names carry the folder in front, while the files are compared by bare name inside
  // it, so only the last part is kept. With no pictures the set stays empty and no .jpg is held
  // back from removal.
  for (const auto& [index, kinds] : pictures) {
    for (const auto& [kind, name] : kinds) named.insert(fs::path(name).filename().string());
  }
  util::remove_files_except(out / HTML_DIRNAME, ".jpg", named);
  return page;
}

}  // namespace tavel::timeline
