/*
 * Builds a mailto link for a problem report and a zip of diagnostics, both from text that scrub
 * has cleared of known private strings, paths and media names. scrub walks the text once from left
 * to right, trying the strings gathered by private_texts, then the path pattern, then the
 * media-name pattern at each position. bug_report_mailto takes its private strings from the
 * caller, while build_diagnostics derives them from the settings. write_diagnostics builds the
 * whole archive in memory before it touches the disk. The functions share no mutable state, so no
 * order of calls is needed between them.
 */
#include "tavel/app/support.hpp"

#include <gnu/libc-version.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <utf8proc.h>

#include "tavel/platform/platform.hpp"
#include "tavel/util/json.hpp"
#include "tavel/util/unicode.hpp"
#include "tavel/version.hpp"

namespace tavel::app {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Folders under which paths may name the user, a client or a shoot: the
// macOS roots, and where Linux mounts drives and keeps homes (media, run,
// srv, root).
constexpr std::array<std::string_view, 15> PATH_ROOTS = {"Users",        "Volumes", "private", "tmp", "var",
                                                         "Applications", "Library", "System",  "opt", "home",
                                                         "mnt",          "media",   "run",     "srv", "root"};
// Written in lower case without the dot, because media_end compares the text after a dot through
// iequal. The array size must equal the number of entries: a spare slot would be an empty
// extension, which matches after any dot that no word character follows. A shorter entry may stand
// before a longer one ("aif", "aiff"), since the word-boundary test rejects the short match.
constexpr std::array<std::string_view, 14> MEDIA_EXTENSIONS = {
    "mov", "mxf", "mp4", "braw", "r3d", "wav", "bwf", "aif", "aiff", "xlsx", "xls", "csv", "xml", "png"};

// Lines the problem report's body is made of, around the facts.
constexpr std::string_view MAIL_INTRO =
    "（この下に、何をしたら何が起きたかを書いてください / Please describe what you did and what happened）";
constexpr std::string_view MAIL_MARK =
    "-- ここから下はそのままにしてください / please leave the lines below as they are --";
constexpr std::string_view MAIL_ATTACH_JA =
    "診断ファイル（歯車 → 診断ファイルを書き出す）を添付してもらえると助かります。";
constexpr std::string_view MAIL_ATTACH_EN =
    "Attaching the diagnostics file (gear → Export diagnostics) would help a lot.";

// The note tells the reader what the archive leaves out, in both languages, so a new archive
// member or a new field in settings_summary has to stay within what it says.
constexpr std::string_view README_NOTE_JA =
    "素材・映像・音声・スクリプト表の中身とファイル名、プロジェクトフォルダのパス、API "
    "キーは含まれていません。"
    "ファイル名やパスは拡張子だけを残して置き換え、件数だけを残しています。";
constexpr std::string_view README_NOTE_EN =
    "No media, audio, script sheet contents or file names, no project paths, and no API keys are included. "
    "File names and paths were replaced, keeping only their extensions, and only counts were kept.";

// The code point at `i` (one byte of a malformed sequence counts as a
// non-blank character of its own) and its length.
util::Utf8Char char_at(std::string_view text, std::size_t i) {
  // Malformed input comes back as U+FFFD with length 1, so loops over damaged text still advance.
  // A real U+FFFD takes three bytes in UTF-8, which lets lower tell the two apart.
  if (auto c = util::decode_utf8(text.substr(i))) return *c;
  return {0xFFFD, 1};
}

// Python's str.isspace: the characters a regular expression's \s matches.
bool is_space(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0) return true;
  // No blank lies between U+00A0 and U+1680, so most other text leaves here early.
  if (c < 0x1680) return false;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// A character a word boundary does not fall before: letters, digits, "_".
bool is_word(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  // U+FFFD is also what char_at reports for a malformed byte, so a name followed by a broken byte
  // still ends at a word boundary.
  if (c == 0xFFFD) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Other punctuation, such as a comma, a colon or a bracket, does not end a path and is swallowed
// with it.
bool stops_path(char32_t c) {
  return is_space(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '|';
}

// Changes only A to Z, whatever the C locale; the bytes of multi-byte characters pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test must come first, because std::equal reads as many bytes from b as a holds.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string lower(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = char_at(s, i);
    // Length 1 marks a malformed byte, which is copied as it is instead of being encoded as a
    // replacement character.
    if (c.code == 0xFFFD && c.length == 1) {
      out += s[i];
    } else {
      out +=
          util::encode_utf8(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c.code))));
    }
    i += c.length;
  }
  return out;
}

// From the last "." of the last path component to its end, lower-cased,
// when that dot is neither the component's first nor its last character.
std::string suffix_of(std::string_view matched) {
  const auto slash = matched.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? matched : matched.substr(slash + 1);
  const auto dot = component.rfind('.');
  // "/tmp/.profile" and "/tmp/name." give no suffix, and "/tmp/Clip.MOV" gives ".mov". The dot is
  // sought in the last component only, so a dotted folder name such as "/tmp/a.b/c" adds nothing.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) return {};
  return lower(component.substr(dot));
}

// Length of a path starting at `i`, or 0.
std::size_t path_at(std::string_view text, std::size_t i) {
  // j becomes the offset just past "~" or the root name, and 0 means that no root matched. A real
  // match cannot be 0, since j is then at least i + 1.
  std::size_t j = 0;
  if (text[i] == '~') {
    j = i + 1;
  } else if (text[i] == '/') {
    for (const auto root : PATH_ROOTS) {
      if (text.size() - (i + 1) >= root.size() && iequal(text.substr(i + 1, root.size()), root)) {
        j = i + 1 + root.size();
        // No root is the beginning of another one, so the first match is the only one possible.
        break;
      }
    }
    if (j == 0) return 0;
  } else {
    return 0;
  }
  // The slash is required right after the root, so "/variable/x" is not taken for "/var", and a
  // bare "/tmp" or "~" is left in the text. For "~/a b" the scan then runs to the blank and the
  // length is 3.
  if (j >= text.size() || text[j] != '/') return 0;
  while (j < text.size()) {
    const auto c = char_at(text, j);
    if (stops_path(c.code)) break;
    j += c.length;
  }
  return j - i;
}

// End of the run of non-blank characters starting at `i`.
std::size_t run_end(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const auto c = char_at(text, i);
    if (is_space(c.code)) break;
    i += c.length;
  }
  return i;
}

// End of the media name that starts at `i` and reaches to the last listed
// extension of the run [i, end) that ends at a word boundary, or 0.
std::size_t media_end(std::string_view text, std::size_t i, std::size_t end) {
  for (std::size_t dot = end; dot-- > i + 1;) {
    if (text[dot] != '.') continue;
    for (const auto ext : MEDIA_EXTENSIONS) {
      const std::size_t stop = dot + 1 + ext.size();
      // An extension may not reach past the run, even when the text goes on after a blank.
      if (stop > end || !iequal(text.substr(dot + 1, ext.size()), ext)) continue;
      // The end of the text counts as a boundary. For "x.aiff" the entry "aif" fails here because
      // "f" follows, and the entry "aiff" then matches.
      if (stop < text.size() && is_word(char_at(text, stop).code)) continue;
      return stop;
    }
  }
  return 0;
}

// placeholder("path", "/tmp/Clip.MOV") gives "<path.mov>"; without a suffix it is "<path>".
std::string placeholder(std::string_view kind, std::string_view matched) {
  return "<" + std::string(kind) + suffix_of(matched) + ">";
}

std::string local_time(std::chrono::system_clock::time_point now, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // localtime_r fills the caller's own tm, where localtime would return storage shared by the
  // whole process.
  localtime_r(&t, &tm);
  char buffer[64];
  // strftime returns 0 when the result does not fit the 64 bytes, which would make the string
  // empty, so a longer format needs a larger buffer.
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

// Strips every character is_space knows, including the ideographic space U+3000; text made only of
// blanks gives an empty string.
std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b) {
    const auto c = char_at(s, a);
    if (!is_space(c.code)) break;
    a += c.length;
  }
  // Trailing blanks: walk forward, remembering where the last non-blank ended.
  std::size_t last = a;
  // Characters are decoded from their first byte, so they cannot be stepped over backwards from
  // the end.
  for (std::size_t i = a; i < b;) {
    const auto c = char_at(s, i);
    i += c.length;
    if (!is_space(c.code)) last = i;
  }
  return std::string(s.substr(a, last - a));
}

bool blank_line(std::string_view line) { return trim(line).empty(); }

// Lines split at "\n", "\r\n" and "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\n\nb" gives "a", "" and "b", and a
  // final line break adds no empty line after it.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Skips the second half of "\r\n", which would otherwise count as an extra empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Trailing slashes are ignored, so "/a/b//" gives "b", while "/" alone gives an empty string.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The type is local to this file, so callers can catch it only as std::runtime_error or a base of
// that.
struct ZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

PrivateTexts private_texts(const Settings& settings) {
  PrivateTexts out;
  // Records the full path and, when it is distinctive enough, its folder name. The limit of 4
  // counts bytes, not characters, so a name of two Japanese characters at three bytes each passes
  // while "Job" does not.
  const auto add_path = [&](const std::string& path) {
    if (path.empty()) return;
    out.paths.push_back(path);
    // Folder names this short are ordinary words; replacing them would
    // garble the log without hiding anything.
    if (const auto name = last_component(path); name.size() >= 4 && name != "TAVEL_TOOLS")
      out.names.push_back(name);
  };
  add_path(settings.project);
  // A recent entry may repeat the open project. Duplicates do no harm in scrub, where the first
  // matching text at a position wins.
  for (const auto& r : settings.recent) {
    add_path(r.path);
    if (!r.xml.empty()) out.paths.push_back(r.xml);
  }
  // The null test must precede the string_view, which cannot be built from a null pointer. A value
  // under 8 bytes is not treated as a secret.
  if (const char* key = std::getenv("ANTHROPIC_API_KEY"); key && std::string_view(key).size() >= 8)
    out.secrets.emplace_back(key);
  return out;
}

std::string scrub(std::string_view text, const PrivateTexts& extra) {
  // Longest first, so a path is not cut short by a shorter one it begins with.
  struct Known {
    std::string_view text;
    std::string_view kind;
  };
  // Holds views into extra, which stays alive for the whole call. Empty texts are left out because
  // they would match everywhere without advancing i.
  std::vector<Known> known;
  for (const auto& p : extra.secrets)
    if (!p.empty()) known.push_back({p, "secret"});
  for (const auto& p : extra.paths)
    if (!p.empty()) known.push_back({p, "path"});
  for (const auto& p : extra.names)
    if (!p.empty()) known.push_back({p, "project"});
  // The stable sort keeps the insertion order for texts of equal length, so a secret wins over a
  // path and a path over a project name.
  std::stable_sort(known.begin(), known.end(),
                   [](const Known& a, const Known& b) { return a.text.size() > b.text.size(); });

  std::string out;
  out.reserve(text.size());
  std::size_t no_media_before = 0;  // a run found to hold no media name, up to here
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& k : known) {
      if (text.substr(i).starts_with(k.text)) {
        out += k.kind == "path" ? placeholder("path", k.text) : "<" + std::string(k.kind) + ">";
        i += k.text.size();
        replaced = true;
        break;
      }
    }
    // Starts again at the new position, so two private texts that touch are both replaced. Output
    // is never scanned again, so a placeholder cannot be replaced in turn.
    if (replaced) continue;
    if (const std::size_t n = path_at(text, i)) {
      out += placeholder("path", text.substr(i, n));
      i += n;
      continue;
    }
    const auto c = char_at(text, i);
    if (!is_space(c.code) && i >= no_media_before) {
      // A run without a media name from here has none from any later start
      // in it either, so each run is searched once.
      const std::size_t end = run_end(text, i);
      if (const std::size_t stop = media_end(text, i, end)) {
        out += placeholder("file", text.substr(i, stop - i));
        i = stop;
        continue;
      }
      // Without this mark a long run would be searched again from each of its characters, which
      // takes quadratic time.
      no_media_before = end;
    }
    out.append(text.substr(i, c.length));
    i += c.length;
  }
  return out;
}

// bug_report_mailto reads "app_version", "macos" and "arch" back from this object through a const
// reference, where looking up a missing key is undefined, so a key renamed here must be renamed
// there too.
ordered_json machine() {
  ordered_json m = ordered_json::object();
  m["app_version"] = std::string(VERSION);
  m["macos"] = platform::os_version();
  m["arch"] = platform::architecture();
  // __VERSION__ is the compiler's version fixed at build time, while gnu_get_libc_version reports
  // the library the program is running on.
  m["runtime"] = std::string("C++20, GCC ") + __VERSION__ + ", glibc " + gnu_get_libc_version();
  return m;
}

// Fields are copied one by one, so a new member of Settings stays out of the archive until it is
// added here.
ordered_json settings_summary(const Settings& s) {
  ordered_json o = ordered_json::object();
  o["theme"] = s.theme;
  o["lang"] = s.lang;
  o["gap"] = s.gap;
  o["per_cut"] = s.per_cut;
  ordered_json window = ordered_json::object();
  window["width"] = s.width;
  window["height"] = s.height;
  o["window"] = std::move(window);
  o["recent_count"] = s.recent.size();
  return o;
}

std::string bug_report_mailto(std::string_view errors, std::optional<std::string> version,
                              std::string_view address, const PrivateTexts& extra) {
  const ordered_json facts = machine();
  const std::string v = version ? *version : facts["app_version"].get<std::string>();
  const std::string subject = "Tavel Tools 不具合報告 / Bug report (" + v + ")";
  // Scrubbing has to come before percent-encoding, which would hide slashes and blanks from the
  // patterns. Trimming first lets errors made only of blanks count as none.
  std::string recent = trim(scrub(errors, extra));
  if (recent.empty()) recent = NO_ERRORS;
  const std::vector<std::string> lines = {
      std::string(MAIL_INTRO),
      "",
      "何をしたか / What I did:",
      "",
      "何が起きたか / What happened:",
      "",
      std::string(MAIL_MARK),
      "版 / Version: " + v,
      "macOS: " + facts["macos"].get<std::string>(),
      "機種 / Arch: " + facts["arch"].get<std::string>(),
      "直近のエラー / Recent errors: " + recent,
      "",
      std::string(MAIL_ATTACH_JA),
      std::string(MAIL_ATTACH_EN),
      "",
  };
  std::string body;
  // The line break goes before every entry but the first, and the empty last entry makes the body
  // end in one.
  for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
  // The address goes in unencoded, so it must already be valid in a mailto link.
  return "mailto:" + std::string(address) + "?subject=" + util::percent_encode(subject, "_.-~") +
         "&body=" + util::percent_encode(body, "_.-~");
}

// The name is exact to the second, so two archives made within the same second share it.
std::string diagnostics_name(std::chrono::system_clock::time_point now) {
  return "TavelTools_diagnostics_" + local_time(now, "%Y%m%d_%H%M%S") + ".zip";
}

std::string build_diagnostics(std::string_view log, const ordered_json& selftest, const Settings& settings,
                              std::chrono::system_clock::time_point now) {
  const PrivateTexts extra = private_texts(settings);

  std::vector<std::string_view> kept;
  for (const auto line : split_lines(log))
    if (!blank_line(line)) kept.push_back(line);
  // Drops the oldest lines: with 2500 kept lines the first 500 go. The size test is needed
  // because, with fewer lines than the limit, end() - MAX_LOG_LINES would point before the
  // beginning.
  if (kept.size() > MAX_LOG_LINES) kept.erase(kept.begin(), kept.end() - MAX_LOG_LINES);
  std::string log_text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) log_text += '\n';
    log_text += kept[i];
  }

  const std::vector<std::string> readme_lines = {
      "Tavel Tools の診断ファイル / Tavel Tools diagnostics",
      "作成 / Created: " + local_time(now, "%Y-%m-%dT%H:%M:%S"),
      "",
      std::string(README_NOTE_JA),
      "",
      std::string(README_NOTE_EN),
      "",
  };
  std::string readme;
  for (std::size_t i = 0; i < readme_lines.size(); ++i) readme += (i ? "\n" : "") + readme_lines[i];

  // Held until the archive is closed: libzip reads the members then.
  const std::array<std::pair<const char*, std::string>, 5> members = {{
      {"README.txt", readme},
      {"machine.json", util::json_text(machine(), 1)},
      {"selftest.json", scrub(util::json_text(selftest, 1), extra)},
      {"settings.json", util::json_text(settings_summary(settings), 1)},
      {"log.txt", scrub(log_text, extra)},
  }};

  zip_error_t error;
  zip_error_init(&error);
  // An empty, growable buffer that libzip writes the archive into instead of a file.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw ZipError("cannot make the archive in memory");
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    // The archive takes over the buffer only when opening succeeds, so after a failure it still
    // has to be freed here.
    zip_source_free(buffer);
    throw ZipError("cannot make the archive in memory");
  }
  // Our own reference, so the bytes outlive the archive's close.
  zip_source_keep(buffer);
  const std::time_t stamp = std::chrono::system_clock::to_time_t(now);
  bool ok = true;
  for (const auto& [name, content] : members) {
    // The last argument 0 means libzip neither copies nor frees the data and keeps only a pointer
    // into members.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // A successful zip_file_add hands the source to the archive; only a failed one leaves it to
      // be freed here.
      if (source) zip_source_free(source);
      ok = false;
      break;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Maximum deflate, the same time for every member, and Unix mode 0644 of a regular file, which
    // belongs in the upper 16 bits of the attributes. The first call to fail stops the chain and
    // ends the loop.
    ok = zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 9) == 0 &&
         zip_file_set_mtime(archive, i, stamp, 0) == 0 &&
         zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) == 0;
    if (!ok) break;
  }
  if (!ok || zip_close(archive) != 0) {
    zip_discard(archive);  // a failed close leaves the archive to discard
    // Releases the reference taken by zip_source_keep; the archive has already given up its own.
    zip_source_free(buffer);
    throw ZipError("cannot write the diagnostics archive");
  }
  std::string bytes;
  // Closing the archive has finished the zip inside the buffer, so it is now read back from the
  // start in chunks of 64 KiB.
  if (zip_source_open(buffer) == 0) {
    char chunk[65536];
    zip_int64_t n = 0;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
      bytes.append(chunk, static_cast<std::size_t>(n));
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return bytes;
}

fs::path write_diagnostics(std::string_view log, const ordered_json& selftest, const Settings& settings,
                           const fs::path& dest_dir,
                           std::optional<std::chrono::system_clock::time_point> now) {
  // One time serves both the file name and the creation line in the README, so the two agree.
  const auto when = now.value_or(std::chrono::system_clock::now());
  // Built before the folder is created, so a failure here leaves nothing on the disk.
  const std::string bytes = build_diagnostics(log, selftest, settings, when);
  fs::create_directories(dest_dir);
  const fs::path target = dest_dir / diagnostics_name(when);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing explicitly flushes the last bytes while a failure can still be seen in the stream
  // state; the destructor would drop it.
  if (out) out.close();
  if (!out) {
    // EIO stands in when errno is 0, since an error code of 0 would read as success.
    const int code = errno ? errno : EIO;
    throw fs::filesystem_error("cannot write the diagnostics file", target,
                               std::error_code(code, std::generic_category()));
  }
  return target;
}

}  // namespace tavel::app
