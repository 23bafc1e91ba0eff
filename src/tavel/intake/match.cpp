#include "tavel/intake/match.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "tavel/i18n/messages.hpp"
#include "tavel/intake/text.hpp"
#include "tavel/util/strings.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::intake {
namespace {

namespace fs = std::filesystem;

// Value of the decimal digit starting at s[i] (ASCII or full-width), setting
// its byte length; -1 when s[i] starts no digit.
int digit_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Plain char may be signed, and then bytes above 0x7F would compare as negative.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c >= '0' && c <= '9') {
    len = 1;
    return c - '0';
  }
  // U+FF10..U+FF19 FULLWIDTH DIGIT ZERO..NINE: EF BC 90..99
  if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBC) {
    const auto d = static_cast<unsigned char>(s[i + 2]);
    if (d >= 0x90 && d <= 0x99) {
      len = 3;
      // EF BC 93, the full-width 3, gives 0x93 - 0x90 = 3.
      return d - 0x90;
    }
  }
  return -1;
}

std::size_t char_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte decides the length. The result is at least 1 for a valid i, so scanning loops
  // advance, and it is cut at the end of the text when a character is incomplete.
  const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// A file or folder name as shown: names that are not UTF-8 (any bytes are
// allowed on Linux) show U+FFFD; the path itself keeps the real bytes.
std::string shown(const fs::path& p) { return util::shown_utf8(p.filename().native()); }

std::string parent_and_name(const fs::path& p) { return shown(p.parent_path()) + "/" + shown(p); }

using util::join;

// Parent folder and whole file name, upper-cased (DUP/S_2.MOV): tells apart
// clips whose qualified keys collide.
std::string whole_name_key(const fs::path& clip) { return text::upper(parent_and_name(clip)); }

// The whole-name key for a clip that needs one, made to reach it; one taken
// by another clip gains "#2", "#3", ... (names that differ in letter case
// only, or folders of one name in several places).
std::string told_apart_key(const fs::path& clip, std::map<std::string, fs::path>& keys) {
  const std::string whole = whole_name_key(clip);
  for (int n = 1;; ++n) {
    std::string key = n == 1 ? whole : whole + "#" + std::to_string(n);
    const auto [at, fresh] = keys.emplace(key, clip);
    if (fresh || at->second == clip) return key;
  }
}

// One note per source whose name is not UTF-8, so that the U+FFFD in reports
// and on the timeline can be traced to a file.
std::vector<std::string> non_utf8_notes(const Sources& sources) {
  std::vector<std::string> notes;
  const auto note = [&](std::string_view what, const fs::path& shown_part) {
    if (util::invalid_utf8_at(shown_part.native())) {
      notes.push_back(std::string(what) + "の名前が UTF-8 ではないため、読めない文字を � で表示します: " +
                      util::shown_utf8(shown_part.native()));
    }
  };
  if (sources.root) note("プロジェクトフォルダ", sources.root->filename());
  for (const auto* list : {&sources.videos, &sources.wavs, &sources.sheets}) {
    for (const auto& p : *list) {
      // The path relative to the root also covers unreadable subfolder names, while the root's own
      // name, noted once above, isn't repeated for each file.
      note("ファイル", sources.root ? p.lexically_relative(*sources.root) : p.filename());
    }
  }
  return notes;
}

// One note per clip or WAV whose name holds characters that XML cannot carry
// (controls such as ESC): the timeline names the file without them, and the
// note shows the name with them spelled out.
std::vector<std::string> xml_unfit_notes(const Sources& sources) {
  std::vector<std::string> notes;
  for (const auto* list : {&sources.videos, &sources.wavs}) {
    for (const auto& p : *list) {
      std::vector<std::string> dropped;
      util::without_xml_invalid(p.filename().native(), dropped);
      std::vector<std::string> found;
      for (auto& code : dropped) {
        // A byte that is not UTF-8 (0x80) has the note above.
        if (code.starts_with("U+") && std::find(found.begin(), found.end(), code) == found.end())
          found.push_back(std::move(code));
      }
      if (found.empty()) continue;
      const fs::path shown_part = sources.root ? p.lexically_relative(*sources.root) : p.filename();
      notes.push_back(
          "ファイルの名前に XML に書けない文字（" + join(found, ", ") +
          "）があるため、XML ではその文字を除いた名前にします: " + util::printable(shown_part.native()));
    }
  }
  return notes;
}

}  // namespace

std::string video_key(const fs::path& clip) {
  // Keys use the shown name, so names that differ only in unreadable bytes can share a key and are
  // then handled as duplicates.
  const std::string name = shown(clip);
  return text::upper(name.substr(0, name.find('_')));
}

std::string qualified_key(const fs::path& clip) {
  return text::upper(shown(clip.parent_path()) + "/" + video_key(clip));
}

std::string wav_key(const fs::path& wav) { return text::lower(util::shown_utf8(wav.stem().native())); }

std::optional<fs::path> video_for(const Matched& matched, const Row& row) {
  // Plain and qualified keys sit in the same map, so one lookup serves both spellings.
  const auto it = matched.videos.find(text::upper(clip(row)));
  if (it == matched.videos.end()) return std::nullopt;
  return it->second;
}

std::optional<fs::path> wav_for(const Matched& matched, const Row& row) {
  const std::string audio = get(row, "音声ファイル");
  if (audio.empty()) return std::nullopt;
  const auto it = matched.wavs.find(text::lower(audio));
  if (it == matched.wavs.end()) return std::nullopt;
  return it->second;
}

// clip_name should be a key of Matched::videos, so that video_for finds the clip again from this
// row.
Row unknown_row(const std::string& clip_name) {
  Row row;
  row.values.emplace(std::string(KEY_COLUMN), clip_name);
  row.values.emplace("カット", std::string(UNKNOWN_CUT));
  return row;
}

VideoIndex index_videos(const std::vector<fs::path>& paths) {
  VideoIndex index;
  std::map<std::string, std::vector<fs::path>> groups;  // character-code order of keys
  for (const auto& p : paths) groups[video_key(p)].push_back(p);
  for (auto& [key, clips] : groups) {
    std::sort(clips.begin(), clips.end(), path_less);
    index.keys[key] = clips.front();
    index.display[clips.front()] = key;
    if (clips.size() == 1) continue;
    std::map<std::string, std::size_t> sharing;  // qualified key -> clips that have it
    for (const auto& c : clips) {
      // A later clip whose qualified key collides too takes that key over.
      index.keys[qualified_key(c)] = c;
      ++sharing[qualified_key(c)];
    }
    // A later clip is shown by its qualified key if that reaches it, else by
    // its whole file name; the others sharing a qualified key are reached by
    // their whole file names too where no clip shown so has taken them.
    for (std::size_t i = 1; i < clips.size(); ++i) {
      const std::string qualified = qualified_key(clips[i]);
      index.display[clips[i]] =
          index.keys.at(qualified) == clips[i] ? qualified : told_apart_key(clips[i], index.keys);
    }
    std::vector<std::string> listed;
    std::vector<std::string> became;
    for (const auto& c : clips) {
      if (sharing[qualified_key(c)] > 1) index.keys.emplace(whole_name_key(c), c);
      listed.push_back(parent_and_name(c));
      became.push_back(listed.back() + " → " + index.display.at(c));
    }
    const std::string head = "突合キー " + key + " が " + std::to_string(clips.size()) + " 本の素材で重複";
    if (sharing.size() < clips.size()) {
      index.notes.push_back(head + "し、親フォルダ名を含めても重なったので、ファイル名全体で区別しました: " +
                            join(became, "、") +
                            "（表で選ぶときは → の右のキーをクリップ名に書いてください）");
    } else {
      index.notes.push_back(head + "したので、親フォルダ名を含めて区別しました: " + join(listed, "、") +
                            "（表の " + key + " の行には " + listed.front() +
                            " を使います。表で選ぶときは「" + qualified_key(clips[1]) +
                            "」のように親フォルダ名を付けて書いてください）");
    }
  }
  return index;
}

WavIndex index_wavs(const std::vector<fs::path>& paths) {
  WavIndex index;
  std::map<std::string, std::vector<fs::path>> ignored;
  for (const auto& p : paths) {
    const std::string key = wav_key(p);
    // emplace leaves an existing entry alone, which is what keeps the first WAV; later ones are
    // collected only for the note.
    if (!index.keys.emplace(key, p).second) ignored[key].push_back(p);
  }
  for (const auto& [key, later] : ignored) {
    std::vector<std::string> names;
    for (const auto& p : later) names.push_back(parent_and_name(p));
    index.notes.push_back("同じ名前の WAV が複数 " + key + ": " + parent_and_name(index.keys.at(key)) +
                          " を使用、無視 " + join(names, "、"));
  }
  return index;
}

std::vector<std::string> clip_names(std::string_view cell) {
  static constexpr std::string_view SEPARATORS[] = {"/", ",", "・", "\r\n", "\n", "\r"};
  std::vector<std::string> names;
  std::string part;
  const auto close = [&] {
    const auto first = part.find_first_not_of(" \t");
    if (first != std::string::npos) names.push_back(part.substr(first, part.find_last_not_of(" \t") - first + 1));
    part.clear();
  };
  while (!cell.empty()) {
    const auto separator = std::find_if(std::begin(SEPARATORS), std::end(SEPARATORS),
                                        [&](std::string_view s) { return cell.starts_with(s); });
    if (separator != std::end(SEPARATORS)) {
      close();
      cell.remove_prefix(separator->size());
    } else {
      part += cell.front();
      cell.remove_prefix(1);
    }
  }
  close();
  return names;
}

std::vector<Row> split_clip_rows(std::vector<Row> rows, const std::map<std::string, fs::path>& videos) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (Row& row : rows) {
    const std::string name = clip(row);
    const std::vector<std::string> parts = clip_names(name);
    const auto found = std::count_if(parts.begin(), parts.end(),
                                     [&](const std::string& p) { return videos.count(text::upper(p)) > 0; });
    if (parts.size() < 2 || found < 2 || videos.count(text::upper(name))) {
      out.push_back(std::move(row));
      continue;
    }
    // A camera cell of as many parts ("A/B") gives each clip its camera.
    const std::vector<std::string> cameras = clip_names(get(row, "カメラ"));
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Row one = row;
      one.values[std::string(KEY_COLUMN)] = parts[i];
      if (cameras.size() == parts.size()) one.values["カメラ"] = cameras[i];
      out.push_back(std::move(one));
    }
  }
  return out;
}

Matched match(const Sources& sources) {
  Matched matched;
  SheetRows sheets = read_sheets(sources.sheets.paths());
  VideoIndex videos = index_videos(sources.videos.paths());
  WavIndex wavs = index_wavs(sources.wavs.paths());
  matched.rows = split_clip_rows(std::move(sheets.rows), videos.keys);
  matched.videos = std::move(videos.keys);
  matched.wavs = std::move(wavs.keys);
  matched.notes = std::move(sheets.notes);
  matched.notes.insert(matched.notes.end(), videos.notes.begin(), videos.notes.end());
  matched.notes.insert(matched.notes.end(), wavs.notes.begin(), wavs.notes.end());
  for (std::string& note : non_utf8_notes(sources)) matched.notes.push_back(std::move(note));
  for (std::string& note : xml_unfit_notes(sources)) matched.notes.push_back(std::move(note));

  std::vector<std::string> without_media;
  std::int64_t without_clip = 0;
  std::set<fs::path> named;
  for (const auto& row : matched.rows) {
    const std::string name = clip(row);
    if (name.empty()) {
      ++without_clip;
      continue;
    }
    if (const auto video = video_for(matched, row)) {
      named.insert(*video);
    } else {
      without_media.push_back(util::printable(name));  // a control character pasted in is spelled out
    }
  }
  if (!without_media.empty()) {
    matched.notes.push_back(
        i18n::t("note_rows_without_media",
                {{"n", i18n::n("missing_row", static_cast<std::int64_t>(without_media.size()))},
                 {"clips", join(without_media, i18n::t("list_sep"))}}));
  }
  if (without_clip > 0) {
    matched.notes.push_back("クリップ名が空の行 " + std::to_string(without_clip) +
                            " 件は素材と結び付けられません（レポートには出します）");
  }
  std::vector<fs::path> unnamed;
  for (const auto& v : sources.videos) {
    if (!named.count(v)) unnamed.push_back(v);
  }
  if (!unnamed.empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < unnamed.size() && i < 10; ++i) names.push_back(shown(unnamed[i]));
    matched.notes.push_back("表に無い素材 " + std::to_string(unnamed.size()) +
                            " 本を「カット不明」としてタイムラインの末尾に置きます: " + join(names, "、") +
                            (unnamed.size() > 10 ? "… ほか" : ""));
    for (const auto& v : unnamed) {
      const auto shown = videos.display.find(v);
      matched.rows.push_back(unknown_row(shown != videos.display.end() ? shown->second : video_key(v)));
    }
  }
  return matched;
}

// Works on bytes, so a Japanese word becomes a single "_": "カット 1/A" turns into "_1_A" and, once
// trimmed, "1_A". Different texts can give the same result, so it doesn't serve as a unique id by
// itself.
std::string safe(std::string_view text) {
  std::string out;
  bool in_run = false;
  for (const char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (keep) {
      out += c;
      // A literal "_" also ends the run, so "a_ b" becomes "a__b".
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "x";
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::int64_t take_number(std::string_view take) {
  std::size_t i = 0;
  std::size_t len = 0;
  while (i < take.size() && digit_at(take, i, len) < 0) i += char_length(take, i);
  // Reaching the end means no digit was found, which differs from a take numbered 0.
  if (i >= take.size()) return NO_TAKE_NUMBER;
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  int d = 0;
  while (i < take.size() && (d = digit_at(take, i, len)) >= 0) {
    // The test comes before the multiplication because signed overflow is undefined. Once at MAX
    // the value stays there for the remaining digits. For "12A" it goes 0, 1, 12 and stops at the
    // A.
    value = value > (MAX - d) / 10 ? MAX : value * 10 + d;  // saturates instead of wrapping
    i += len;
  }
  return value;
}

std::strong_ordering NaturalPiece::operator<=>(const NaturalPiece& other) const {
  if (const auto c = kind <=> other.kind; c != 0) return c;
  // With leading zeros gone, fewer digits means a smaller number, so 9 sorts before 10; at equal
  // length, character order is numeric order. Numbers of any length compare without overflow.
  if (const auto c = digits.size() <=> other.digits.size(); c != 0) return c;
  if (const auto c = digits.compare(other.digits) <=> 0; c != 0) return c;
  return text.compare(other.text) <=> 0;
}

NaturalKey natural_key(std::string_view s) {
  NaturalKey key;
  std::size_t i = 0;
  std::size_t len = 0;
  // Each pass consumes one whole run, so pieces alternate between number and text: "C10b" gives
  // "c", 10, "b". Against "C2" the first pieces tie and the numbers decide.
  while (i < s.size()) {
    NaturalPiece piece;
    if (digit_at(s, i, len) >= 0) {
      piece.kind = 0;
      int d = 0;
      while (i < s.size() && (d = digit_at(s, i, len)) >= 0) {
        // Drops zeros until the first other digit: "007" becomes "7" and "100" stays whole. C7 and
        // C007 therefore get equal keys, and a caller needing a fixed order must break the tie.
        if (!(piece.digits.empty() && d == 0)) piece.digits += static_cast<char>('0' + d);
        i += len;
      }
    } else {
      piece.kind = 1;
      const std::size_t start = i;
      while (i < s.size() && digit_at(s, i, len) < 0) i += char_length(s, i);
      piece.text = text::lower(s.substr(start, i - start));
    }
    key.push_back(std::move(piece));
  }
  return key;
}

}  // namespace tavel::intake
