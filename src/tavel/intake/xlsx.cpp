/*
 * Reads xlsx workbooks: a zip archive of XML parts, from which rows of typed cell values are
 * delivered one at a time. The Workbook constructor opens the archive, follows the relationships
 * to the workbook part, and loads the shared strings and the number format kind of each cell
 * style. read_rows then streams one worksheet through parse_part, which feeds chunks to a
 * SheetHandler; completed rows queue up there and are passed to the callback after each chunk.
 * Cells refer to strings and styles by index, so those tables must be complete before a worksheet
 * is read. Failures are thrown as Error with a short kind.
 */
#include "tavel/intake/xlsx.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "tavel/util/xml_reader.hpp"
#include "tavel/util/numbers.hpp"

namespace tavel::intake::xlsx {
namespace {

namespace xml = util::xml;

// A hostile archive (a decompression bomb) must not make us allocate or parse
// without bound. The small parts (workbook, rels, styles, shared strings) are
// read whole; worksheets are streamed, and a script sheet of a hundred
// thousand rows is still a fraction of its cap.
constexpr zip_uint64_t MAX_PART_BYTES = zip_uint64_t{64} << 20;
constexpr zip_uint64_t MAX_SHEET_BYTES = zip_uint64_t{128} << 20;
// Also sets how often finished rows are handed on: the queue of a SheetHandler holds no more than
// the rows completed within one chunk.
constexpr std::size_t CHUNK = 64 * 1024;

// Raw cell text may spell each character as a 7-byte _xHHHH_ escape.
constexpr std::size_t MAX_CELL_RAW_BYTES = MAX_CELL_CHARS * 7;

// Appends raw text of one cell, refusing more than any real cell can hold.
void append_cell_text(std::string& to, std::string_view s) {
  // Tested before appending, since the parser may deliver the text of one element in several
  // pieces and the total has to stay bounded while it grows.
  if (to.size() + s.size() > MAX_CELL_RAW_BYTES) {
    throw Error("CellTooLong", "a cell holds more than " + std::to_string(MAX_CELL_CHARS) + " characters");
  }
  to += s;
}

// In namespace mode a name carries its namespace in front of a separator; the part after the last
// separator is the name as written without prefix. A name without separator comes back whole.
std::string_view local_name(const char* name) {
  std::string_view s(name);
  const auto pos = s.rfind(xml::NAMESPACE_SEPARATOR);
  return pos == std::string_view::npos ? s : s.substr(pos + 1);
}

bool has_namespace(const char* name) {
  return std::string_view(name).find(xml::NAMESPACE_SEPARATOR) != std::string_view::npos;
}

// Value of the un-prefixed attribute `name`, or nullptr.
const char* attr(const char** attrs, std::string_view name) {
  // attrs alternates names and values and ends with a null pointer, so i moves in steps of two and
  // the value is at i + 1.
  for (int i = 0; attrs[i]; i += 2) {
    // The first letter turns most names away before any longer comparison.
    if (attrs[i][0] == name.front() && name == attrs[i] && !has_namespace(attrs[i])) return attrs[i + 1];
  }
  return nullptr;
}

// r:id, whatever prefix the writer bound to the relationships namespace.
const char* rel_id_attr(const char** attrs) {
  for (int i = 0; attrs[i]; i += 2) {
    // Requiring a namespace keeps a plain "id" attribute from being taken for the relationship id.
    if (has_namespace(attrs[i]) && local_name(attrs[i]) == "id") return attrs[i + 1];
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<std::int64_t> parse_int(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "12a", an empty string and a value beyond 64 bits all give
  // nullopt.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_double(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  // from_chars accepts a minus sign but no plus sign, so a leading "+" is removed first. It also
  // ignores the locale, so the decimal point is "." on every system.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Three bytes are enough, because the caller passes at most four hex digits. U+3042 becomes E3
    // 81 82.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spreadsheet text escapes characters XML cannot carry as _xHHHH_ (a carriage
// return is _x000D_); a literal "_x" sequence is itself escaped as _x005F_x....
std::string decode_escapes(std::string text) {
  // Most text has no escape and is returned without being copied character by character.
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The length test comes before the look at text[i + 6], so an escape cut off at the end is
    // copied as ordinary text.
    if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      std::uint32_t cp = 0;
      bool ok = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int d = hex_digit(text[k]);
        if (d < 0) {
          ok = false;
          break;
        }
        cp = cp * 16 + static_cast<std::uint32_t>(d);
      }
      if (ok) {
        append_utf8(out, cp);
        // Skipping the whole escape keeps its result from being scanned again. In "_x005F_x000D_"
        // the first seven bytes give "_", the rest "x000D_" is copied, and the text becomes the
        // literal "_x000D_".
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::size_t utf8_length(std::string_view s) {
  // Counts the bytes that are not UTF-8 continuation bytes, which is the number of characters:
  // "表1" has four bytes and counts as 2.
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text of a finished cell: escapes decoded, length checked.
std::string cell_string(std::string raw) {
  std::string text = decode_escapes(std::move(raw));
  // The earlier limit applies to raw bytes and is seven times as wide; only after decoding can the
  // real number of characters be checked.
  if (utf8_length(text) > MAX_CELL_CHARS) {
    throw Error("CellTooLong", "a cell holds more than " + std::to_string(MAX_CELL_CHARS) + " characters");
  }
  return text;
}

// ---- XML ----

class Handler : public xml::Events {
 public:
  // A part whose attributes may name a namespace by any prefix (r:id) is read
  // with namespace processing; the others without, names cut at the colon.
  virtual bool needs_namespaces() const { return false; }
};

// ---- archive access ----

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which suits a file opened for
  // reading only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::optional<zip_uint64_t> locate(zip_t* zip, const std::string& name) {
  zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
  // The exact spelling is preferred; the search that ignores case is for writers whose
  // relationships and part names differ in letter case.
  if (index < 0) index = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

// Streams the part `name` through `handler`; `after_chunk` may stop early.
// More than `limit` bytes of uncompressed XML is refused.
void parse_part(zip_t* zip, const std::string& name, Handler& handler, zip_uint64_t limit = MAX_PART_BYTES,
                const std::function<bool()>& after_chunk = {}) {
  const auto index = locate(zip, name);
  if (!index) throw Error("MissingPart", name);
  // The smart pointer closes the part on every way out, including the exceptions below and an
  // early stop.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, *index, 0));
  if (!file) throw Error("ZipError", name + ": " + zip_error_strerror(zip_get_error(zip)));
  xml::Reader parser(handler, handler.needs_namespaces());
  std::vector<char> buffer(CHUNK);
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) throw Error("ZipError", name + ": " + zip_error_strerror(zip_file_get_error(file.get())));
    total += static_cast<zip_uint64_t>(got);
    // Counts the bytes actually unpacked, not a size stated in the archive, and refuses before the
    // parser sees the chunk that goes over the limit.
    if (total > limit) throw Error("TooLarge", name + ": more than " + std::to_string(limit >> 20) + " MB");
    try {
      // The empty read at the end is fed too, with true as the second argument, so the parser
      // learns that the part has ended.
      parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), got == 0);
    } catch (const xml::SyntaxError& e) {
      throw Error("XmlError", name + ": " + e.what());
    }
    // Called after the last, empty read as well, and before the return below, so rows completed at
    // the very end are still delivered.
    if (after_chunk && !after_chunk()) return;
    if (got == 0) return;
  }
}

// Joins a relationship target to the folder of the part that names it.
std::string resolve_target(const std::string& base_dir, std::string_view target) {
  std::string joined;
  // A leading slash means the target starts at the archive root. With base "xl", "styles.xml"
  // becomes "xl/styles.xml", "/xl/styles.xml" becomes the same, and "../a.xml" becomes "a.xml".
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target.substr(1));
  } else {
    joined = base_dir.empty() ? std::string(target) : base_dir + "/" + std::string(target);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // start may equal the size after a trailing slash; the piece is then empty and the loop ends at
  // the break.
  while (start <= joined.size()) {
    const auto slash = joined.find('/', start);
    const auto piece = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece == "..") {
      // A ".." at the root has nothing to remove and is ignored, so the result cannot lead above
      // the archive root.
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string dir_of(const std::string& part) {
  const auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash);
}

// The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels". The empty part name
// stands for the package itself and gives "_rels/.rels".
std::string rels_of(const std::string& part) {
  const auto slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

class RelsHandler : public Handler {
 public:
  explicit RelsHandler(std::string base_dir) : base_dir_(std::move(base_dir)) {}
  std::map<std::string, Relationship> rels;

  void start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    const char* id = attr(attrs, "Id");
    const char* target = attr(attrs, "Target");
    const char* type = attr(attrs, "Type");
    const char* mode = attr(attrs, "TargetMode");
    // External targets are not parts of the archive, and an entry without id or target cannot be
    // followed, so neither is recorded.
    if (!id || !target || (mode && std::string_view(mode) == "External")) return;
    rels[id] = Relationship{type ? type : "", resolve_target(base_dir_, target)};
  }
  void end(std::string_view) override {}

 private:
  std::string base_dir_;
};

std::map<std::string, Relationship> read_rels(zip_t* zip, const std::string& part) {
  RelsHandler handler(dir_of(part));
  const std::string name = rels_of(part);
  // A part without relationships has no such file, which is normal and gives an empty map;
  // parse_part would throw MissingPart.
  if (!locate(zip, name)) return {};
  parse_part(zip, name, handler);
  return handler.rels;
}

struct SheetEntry {
  std::string name;
  std::string rel_id;
};

class WorkbookHandler : public Handler {
 public:
  std::vector<SheetEntry> sheets;
  bool date1904 = false;

  // The sheet elements name their part by r:id, whose prefix is free, so this part needs namespace
  // processing for rel_id_attr to work.
  bool needs_namespaces() const override { return true; }

  void start(std::string_view name, const char** attrs) override {
    if (name == "workbookPr") {
      const char* v = attr(attrs, "date1904");
      date1904 = v && (std::string_view(v) == "1" || std::string_view(v) == "true");
    } else if (name == "sheet") {
      const char* n = attr(attrs, "name");
      const char* id = rel_id_attr(attrs);
      // Entries are kept in workbook order, also without a relationship id, so that the sheet is
      // still listed by name.
      sheets.push_back(SheetEntry{n ? n : "", id ? id : ""});
    }
  }
  void end(std::string_view) override {}
};

// Shared strings: the text of every <t> in an <si>, rich-text runs joined,
// phonetic guides (<rPh>) left out.
class SharedStringsHandler : public Handler {
 public:
  // Cells refer to these by position, so each <si> adds exactly one string, even an empty one.
  std::vector<std::string> strings;

  void start(std::string_view name, const char**) override {
    if (name == "si") {
      in_si_ = true;
      current_.clear();
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t" && in_si_ && phonetic_ == 0) {
      in_t_ = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      // The runs are joined before decoding, so the character limit applies to the whole string
      // and not to each run.
      strings.push_back(cell_string(std::move(current_)));
      current_.clear();
      in_si_ = false;
    } else if (name == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (name == "t") {
      in_t_ = false;
    }
  }
  void text(std::string_view s) override {
    if (in_t_) append_cell_text(current_, s);
  }

 private:
  bool in_si_ = false;
  bool in_t_ = false;
  int phonetic_ = 0;
  std::string current_;
};

class StylesHandler : public Handler {
 public:
  std::map<int, std::string> custom;
  std::vector<int> xf_format;  // cellXfs index -> numFmtId

  void start(std::string_view name, const char** attrs) override {
    if (name == "numFmt") {
      const char* id = attr(attrs, "numFmtId");
      const char* code = attr(attrs, "formatCode");
      if (id && code) {
        if (const auto v = parse_int(id)) custom[static_cast<int>(*v)] = code;
      }
    } else if (name == "cellXfs") {
      // <xf> elements also occur in other lists of the styles part, but the style index of a cell
      // counts only those inside <cellXfs>.
      in_cell_xfs_ = true;
    } else if (name == "xf" && in_cell_xfs_) {
      const char* id = attr(attrs, "numFmtId");
      const auto v = id ? parse_int(id) : std::nullopt;
      // A format id that is absent or unreadable is stored as 0 rather than skipped, since a gap
      // would shift all later style indexes.
      xf_format.push_back(v ? static_cast<int>(*v) : 0);
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
  }

 private:
  bool in_cell_xfs_ = false;
};

// ---- calendar ----

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so the leap day falls at its end and January and February
  // belong to the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080;
  // 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are shifted first to get the 400-year
  // era below them.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  // Moves the origin to March 1 of year 0, the start of an era in days_from_civil. Day 0 gives doe
  // 135080, yoe 369, doy 306 and mp 10, which is January 1, and the last line raises the year from
  // 1969 to 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so that dividing by 365 gives the right year also on
  // the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// ISO 8601 text as some writers store date cells (t="d"): a date, a date and
// time with "T" or a blank, or a time of day; fractions and zones are dropped.
std::optional<DateTime> parse_iso(std::string_view s) {
  // Reads exactly len digits; a sign, a blank or too short a text gives nullopt.
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  DateTime out;
  std::size_t pos = 0;
  // The two hyphens tell a date from a bare time of day. "2024-05-01T09:30:15Z" goes through both
  // parts, "09:30" only through the second.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    const auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    out.year = *y;
    out.month = *m;
    out.day = *d;
    pos = 10;
    if (pos == s.size()) return out;
    if (s[pos] != 'T' && s[pos] != ' ') return std::nullopt;
    ++pos;
  } else {
    out.has_date = false;
  }
  if (s.size() < pos + 5 || s[pos + 2] != ':') return std::nullopt;
  const auto h = num(pos, 2), mi = num(pos + 3, 2);
  if (!h || !mi || *h > 23 || *mi > 59) return std::nullopt;
  out.hour = *h;
  out.minute = *mi;
  pos += 5;
  if (pos < s.size() && s[pos] == ':') {
    const auto sec = num(pos + 1, 2);
    if (!sec || *sec > 59) return std::nullopt;
    out.second = *sec;
    // What follows is not looked at, so "09:30:15.250Z" gives 09:30:15 without conversion to
    // another zone.
    pos += 3;
  }
  return out;
}

// ---- worksheet streaming ----

// The 0-based column of a reference such as "XFD7"; MAX_COLUMNS or more for
// one beyond the grid.
std::optional<std::size_t> column_of(std::string_view ref) {
  std::size_t col = 0;
  std::size_t i = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    // Letters count as digits 1 to 26: "AA" is 1 * 26 + 1 = 27, returned as 26, and "XFD" is 24 *
    // 676 + 6 * 26 + 4 = 16384, returned as 16383.
    col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
    // Leaving the loop here also keeps a long run of letters from overflowing col.
    if (col > MAX_COLUMNS) return MAX_COLUMNS;
  }
  // A reference without letters names no column; the caller then uses the one after the previous
  // cell.
  if (i == 0) return std::nullopt;
  return col - 1;
}

// The tables are borrowed, not copied, so they must outlive the handler; read_rows points them at
// the workbook's own data.
struct SheetContext {
  const std::vector<std::string>* strings;
  const std::vector<FormatKind>* xf_kinds;
  bool date1904;
};

class SheetHandler : public Handler {
 public:
  explicit SheetHandler(SheetContext ctx) : ctx_(ctx) {}
  // Completed rows in document order; the owner of the handler takes them from the front between
  // chunks.
  std::deque<SheetRow> finished;

  void start(std::string_view name, const char** attrs) override {
    if (name == "sheetData") {
      in_data_ = true;
    } else if (!in_data_) {
      return;
    } else if (name == "row") {
      in_row_ = true;
      const char* r = attr(attrs, "r");
      // The row number is optional in the format; a row without one follows the row before it.
      const auto n = r ? parse_int(r) : std::optional<std::int64_t>(last_row_ + 1);
      // The upper bound also limits how many empty rows read_rows makes up to reach this number.
      if (!n || *n < 1 || *n > MAX_ROWS) {
        throw Error("DamagedSheet",
                    "row number " + std::string(r ? r : "") + " outside 1.." + std::to_string(MAX_ROWS));
      }
      row_.number = *n;
      row_.cells.clear();
      in_order_ = true;
      next_col_ = 0;
    } else if (name == "c" && in_row_) {
      in_cell_ = true;
      const char* r = attr(attrs, "r");
      const auto col = r ? column_of(r) : std::nullopt;
      // A cell without a usable reference stands right after the previous cell of the row, or in
      // column 0 if it is the first.
      col_ = col ? *col : next_col_;
      if (col_ >= MAX_COLUMNS) {
        throw Error("DamagedSheet", "cell " + std::string(r ? r : "") + " beyond column XFD in row " +
                                        std::to_string(row_.number));
      }
      const char* t = attr(attrs, "t");
      // A cell without a type attribute holds a number.
      type_ = t ? t : "n";
      const char* s = attr(attrs, "s");
      const auto style = s ? parse_int(s) : std::nullopt;
      // A missing, unreadable or negative style index falls back to style 0.
      style_ = style && *style >= 0 ? static_cast<std::size_t>(*style) : 0;
      // The buffers are reused from cell to cell, so what the last one left must go before new
      // text arrives.
      has_v_ = false;
      v_.clear();
      is_.clear();
      phonetic_ = 0;
    } else if (!in_cell_) {
      return;
    } else if (name == "v") {
      in_v_ = true;
      has_v_ = true;
    } else if (name == "is") {
      in_is_ = true;
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t" && in_is_ && phonetic_ == 0) {
      in_t_ = true;
    }
  }

  void end(std::string_view name) override {
    if (name == "sheetData") {
      in_data_ = false;
    } else if (name == "row" && in_row_) {
      in_row_ = false;
      last_row_ = row_.number;
      finish_row();
      finished.push_back(std::move(row_));
      // Replaces the moved-from row, so the next one starts from a defined state.
      row_ = SheetRow{};
    } else if (name == "c" && in_cell_) {
      in_cell_ = false;
      // Normally columns only increase and finish_row can skip sorting; a repeated or earlier
      // column clears the flag.
      if (!row_.cells.empty() && row_.cells.back().column >= col_) in_order_ = false;
      row_.cells.push_back(Cell{col_, value()});
      next_col_ = col_ + 1;
    } else if (name == "v") {
      in_v_ = false;
    } else if (name == "is") {
      in_is_ = false;
    } else if (name == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (name == "t") {
      in_t_ = false;
    }
  }

  void text(std::string_view s) override {
    if (in_v_) append_cell_text(v_, s);
    if (in_t_) append_cell_text(is_, s);
  }

 private:
  // Cells in column order, a column written twice keeping its later value,
  // empty cells left out.
  void finish_row() {
    auto& cells = row_.cells;
    if (!in_order_) {
      // The sort must be stable: cells of one column stay in the order written, so the later one
      // overwrites the earlier below. Columns C, A, C become A and the second C.
      std::stable_sort(cells.begin(), cells.end(),
                       [](const Cell& a, const Cell& b) { return a.column < b.column; });
      std::vector<Cell> unique;
      for (auto& cell : cells) {
        if (!unique.empty() && unique.back().column == cell.column) {
          unique.back() = std::move(cell);
        } else {
          unique.push_back(std::move(cell));
        }
      }
      cells = std::move(unique);
    }
    // Done after the duplicates are merged, so an empty cell written later also removes the
    // earlier value of its column.
    std::erase_if(cells, [](const Cell& c) { return std::holds_alternative<std::monostate>(c.value); });
  }

  Value value() const {
    // Inline text normally stands in <is>; the text of <v> is used only when that is empty.
    if (type_ == "inlineStr") return cell_string(has_v_ && is_.empty() ? v_ : is_);
    if (!has_v_) return std::monostate{};  // a formula without a stored result
    if (type_ == "s") {
      const auto index = parse_int(v_);
      // An index outside the table makes the cell empty instead of failing the worksheet.
      if (!index || *index < 0 || static_cast<std::size_t>(*index) >= ctx_.strings->size()) {
        return std::monostate{};
      }
      // The string was decoded when the table was read; decoding it again would turn an escaped
      // literal such as "_x000D_" into a control character.
      return (*ctx_.strings)[static_cast<std::size_t>(*index)];
    }
    if (type_ == "str") return cell_string(v_);
    if (type_ == "b") {
      const auto v = parse_double(v_);
      // The stored form is 1 or 0; the words on the next line are accepted when the text is not a
      // number.
      if (v) return *v != 0.0;
      return v_ == "true" || v_ == "TRUE";
    }
    if (type_ == "e") return ErrorValue{v_};
    if (type_ == "d") {
      if (const auto dt = parse_iso(v_)) return *dt;
      // A date that cannot be parsed is kept as the text written, so the content is not lost.
      return v_;
    }
    if (v_.empty()) return std::monostate{};
    const auto number = parse_double(v_);
    if (!number) return v_;
    // Without a styles part the table is empty, so every number stays a plain number.
    const FormatKind kind = style_ < ctx_.xf_kinds->size() ? (*ctx_.xf_kinds)[style_] : FormatKind::NUMBER;
    if (kind != FormatKind::NUMBER) {
      const double v = *number;
      const bool day_fraction = v >= 0 && v < 1;
      // In the 1900 system a value below 1 has no real date, so it becomes a time of day even
      // under a date format: 0.5 gives 12:00:00. In the 1904 system serial 0 is a real date, so
      // only a time format drops the date.
      const bool time_only = day_fraction && (kind == FormatKind::TIME || !ctx_.date1904);
      DateTime dt;
      // A serial outside the calendar, such as a negative one, falls through and is returned as a
      // number.
      if (serial_to_datetime(v, ctx_.date1904, time_only, dt)) return dt;
    }
    return *number;
  }

  SheetContext ctx_;
  bool in_data_ = false, in_row_ = false, in_cell_ = false, in_v_ = false, in_is_ = false, in_t_ = false;
  bool has_v_ = false;
  bool in_order_ = true;
  int phonetic_ = 0;
  std::int64_t last_row_ = 0;
  SheetRow row_;
  std::size_t col_ = 0, next_col_ = 0, style_ = 0;
  std::string type_, v_, is_;
};

}  // namespace

// ---- number formats ----

FormatKind classify_builtin_format(int id) {
  if ((id >= 14 && id <= 17) || id == 22) return FormatKind::DATE;
  if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return FormatKind::TIME;
  // East Asian built-ins (the ids Japanese Excel writes for 年月日 and 時分 formats).
  if (id == 32 || id == 33) return FormatKind::TIME;
  // 32 and 33 lie inside the first range here, so the test for them above has to come first.
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return FormatKind::DATE;
  return FormatKind::NUMBER;
}

// Works in two passes: the first reduces the code to its date and time letters, the second decides
// what each letter means. "yyyy/mm/dd" leaves "yyyymmdd" and is a date; "#,##0" leaves nothing and
// is a number.
FormatKind classify_format_code(std::string_view code) {
  // Keep only the letters that can be date or time codes, from the first
  // section, outside quoted text, escapes and [..] modifiers (but [h], [mm],
  // [ss] elapsed-time codes count as time).
  std::string letters;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      // After a quote without an end the rest is taken as quoted, and the letters found so far
      // decide.
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      // The character after a backslash, "_" or "*" is literal, a width or a fill character, so it
      // must not count as a code.
      ++i;
      continue;
    }
    if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const auto inner = code.substr(i + 1, close - i - 1);
      bool elapsed = !inner.empty();
      for (const char k : inner) {
        const char l = static_cast<char>(k | 0x20);
        if (l != 'h' && l != 'm' && l != 's') elapsed = false;
      }
      // One letter is enough to mark elapsed time: "[hh]:mm" leaves "hmm" and is a time. "[Red]"
      // is dropped whole, so its "d" is not taken for a day.
      if (elapsed) letters += static_cast<char>(inner[0] | 0x20);
      i = close;
      continue;
    }
    const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
    if (l == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      // In "0.00E+00" the letter marks an exponent; elsewhere "e" is kept and counts as a year
      // code.
      ++i;  // scientific notation
      continue;
    }
    if (code.substr(i).size() >= 5) {
      std::string five(code.substr(i, 5));
      for (auto& ch : five) ch = static_cast<char>(ch | 0x20);
      if (five == "am/pm") {
        // Skipped as a unit, because the "m" in it would otherwise be read as a month or as
        // minutes.
        i += 4;
        continue;
      }
    }
    if (code.substr(i).size() >= 3) {
      std::string three(code.substr(i, 3));
      for (auto& ch : three) ch = static_cast<char>(ch | 0x20);
      if (three == "a/p") {
        i += 2;
        continue;
      }
    }
    if (code.substr(i).size() >= 7) {
      std::string seven(code.substr(i, 7));
      for (auto& ch : seven) ch = static_cast<char>(ch | 0x20);
      if (seven == "general") {
        // The word contains "g" and "e", which would make a plain number format look like a date.
        i += 6;
        continue;
      }
    }
    if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'e' || l == 'g') letters += l;
  }
  bool date = false;
  bool time = false;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const char l = letters[i];
    if (l == 'y' || l == 'd' || l == 'e' || l == 'g') {
      date = true;
    } else if (l == 'h' || l == 's') {
      time = true;
    } else if (l == 'm') {
      // m is minutes right after an hour code or right before a seconds code.
      std::size_t j = i;
      while (j < letters.size() && letters[j] == 'm') ++j;
      char before = 0;
      // Finds the nearest letter before this run of m. "yyyymmddhhmm" has its first run between y
      // and d, hence a month, and its second after h, hence minutes; in "mmss" the letter after
      // the run decides.
      for (std::size_t k = i; k > 0; --k) {
        if (letters[k - 1] != 'm') {
          before = letters[k - 1];
          break;
        }
      }
      const char after = j < letters.size() ? letters[j] : 0;
      if (before == 'h' || after == 's') {
        time = true;
      } else {
        date = true;
      }
      // The run has been judged as a whole; the loop's own increment then moves on to the letter
      // after it.
      i = j - 1;
    }
  }
  // A format with both parts counts as a date, as its value needs the day as well as the time.
  if (date) return FormatKind::DATE;
  if (time) return FormatKind::TIME;
  return FormatKind::NUMBER;
}

bool serial_to_datetime(double serial, bool date1904, bool time_only, DateTime& out) {
  // The first serial of the year 10000 in the 1900 system is refused, and so are infinities and
  // NaN, before anything is converted to an integer.
  if (!std::isfinite(serial) || serial < 0 || serial >= 2958466.0) return false;
  double whole = std::floor(serial);
  std::int64_t seconds = util::round_half_even((serial - whole) * 86400.0);
  // Rounding may reach a full day: for 1.999999 the fraction gives 86399.9 seconds, rounded to
  // 86400, which becomes 00:00:00 of day 2. Without the carry the hour would be 24.
  if (seconds >= 86400) {
    seconds -= 86400;
    whole += 1;
  }
  out = DateTime{};
  out.hour = static_cast<int>(seconds / 3600);
  out.minute = static_cast<int>(seconds / 60 % 60);
  out.second = static_cast<int>(seconds % 60);
  if (time_only) {
    out.has_date = false;
    return true;
  }
  const auto day = static_cast<std::int64_t>(whole);
  std::int64_t epoch_days = 0;
  if (date1904) {
    // Serial 0 is the first day in this system, and it has no phantom leap day to correct.
    epoch_days = days_from_civil(1904, 1, 1) + day;
  } else if (day < 60) {
    // Serial 1 is 1900-01-01; day 60 is the phantom 1900-02-29, shown as the 28th.
    epoch_days = days_from_civil(1899, 12, 31) + day;
  } else if (day == 60) {
    epoch_days = days_from_civil(1900, 2, 28);
  } else {
    // The base is a day earlier than for serials below 60, to make up for the phantom day: 59 is
    // 1900-02-28 and 61 is 1900-03-01.
    epoch_days = days_from_civil(1899, 12, 30) + day;
  }
  civil_from_days(epoch_days, out.year, out.month, out.day);
  // Still needed after the range test above, since the 1904 base or the carry to the next day can
  // lead beyond the year 9999.
  if (out.year < 1 || out.year > 9999) return false;
  return true;
}

// A dated value is printed with its time even at midnight, as in "2024-05-01 00:00:00".
std::string to_text(const DateTime& value) {
  char buffer[48];
  if (value.has_date) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", value.year, value.month, value.day,
                  value.hour, value.minute, value.second);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", value.hour, value.minute, value.second);
  }
  return buffer;
}

// ---- Workbook ----

struct Workbook::Impl {
  ZipPtr zip;
  // names, parts and chart run in parallel, one entry for each sheet in workbook order, and are
  // indexed together in read_rows.
  std::vector<std::string> names;
  std::vector<std::string> parts;  // per sheet; empty for a sheet without a part
  std::vector<bool> chart;
  std::vector<std::string> strings;
  // One entry per cell style, in the order of <cellXfs>.
  std::vector<FormatKind> xf_kinds;
  bool date1904 = false;
};

Workbook::Workbook(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  int code = 0;
  zip_t* raw = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!raw) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied before zip_error_fini, because the text belongs to the error object.
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error("ZipError", message);
  }
  // From here on the archive is owned, so an exception from any later step closes it.
  impl_->zip.reset(raw);
  zip_t* zip = raw;

  // The usual name serves as default; the package relationships may name another part.
  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : read_rels(zip, "")) {
    // Only the end of the type is compared, as the strict and the transitional form of the format
    // use different namespaces before it.
    if (ends_with(rel.type, "/officeDocument")) workbook_part = rel.target;
  }
  WorkbookHandler wb;
  parse_part(zip, workbook_part, wb);
  impl_->date1904 = wb.date1904;
  const auto rels = read_rels(zip, workbook_part);

  std::optional<std::string> strings_part, styles_part;
  for (const auto& [id, rel] : rels) {
    if (ends_with(rel.type, "/sharedStrings")) strings_part = rel.target;
    if (ends_with(rel.type, "/styles")) styles_part = rel.target;
  }
  const std::string base = dir_of(workbook_part);
  // Without a relationship the part is looked for under its usual name beside the workbook part.
  if (!strings_part && locate(zip, resolve_target(base, "sharedStrings.xml"))) {
    strings_part = resolve_target(base, "sharedStrings.xml");
  }
  if (!styles_part && locate(zip, resolve_target(base, "styles.xml"))) {
    styles_part = resolve_target(base, "styles.xml");
  }
  // The table is optional: a relationship to a part that does not exist leaves it empty instead of
  // failing the workbook.
  if (strings_part && locate(zip, *strings_part)) {
    SharedStringsHandler handler;
    parse_part(zip, *strings_part, handler);
    impl_->strings = std::move(handler.strings);
  }
  if (styles_part && locate(zip, *styles_part)) {
    StylesHandler handler;
    parse_part(zip, *styles_part, handler);
    for (const int id : handler.xf_format) {
      const auto custom = handler.custom.find(id);
      // A format defined in the workbook comes before the built-in meaning of its id. The kinds
      // are worked out once here, so that reading a cell needs only a lookup.
      impl_->xf_kinds.push_back(custom != handler.custom.end() ? classify_format_code(custom->second)
                                                               : classify_builtin_format(id));
    }
  }
  for (const auto& sheet : wb.sheets) {
    impl_->names.push_back(sheet.name);
    const auto rel = rels.find(sheet.rel_id);
    if (rel == rels.end()) {
      // The empty entries keep the lists parallel; the sheet is still listed, and read_rows throws
      // MissingPart for it.
      impl_->parts.emplace_back();
      impl_->chart.push_back(false);
      continue;
    }
    impl_->parts.push_back(rel->second.target);
    impl_->chart.push_back(ends_with(rel->second.type, "/chartsheet"));
  }
}

// Defined here and not in the header, as destroying an Impl needs its full type.
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

const std::vector<std::string>& Workbook::sheet_names() const { return impl_->names; }
bool Workbook::date1904() const { return impl_->date1904; }

void Workbook::close() {
  // Releases only the archive. The sheet names stay available, while read_rows throws from then
  // on.
  if (impl_) impl_->zip.reset();
}

void Workbook::read_rows(std::string_view name, const RowCallback& on_row) const {
  if (!impl_ || !impl_->zip) throw Error("IoError", "workbook closed");
  // Names are compared exactly, and the first of two equal ones is used.
  std::size_t index = 0;
  while (index < impl_->names.size() && impl_->names[index] != name) ++index;
  if (index == impl_->names.size()) throw Error("MissingPart", "no sheet named " + std::string(name));
  // A chart sheet has no cells, so the callback is not called at all.
  if (impl_->chart[index]) return;
  if (impl_->parts[index].empty()) throw Error("MissingPart", "sheet " + std::string(name));

  SheetHandler handler(SheetContext{&impl_->strings, &impl_->xf_kinds, impl_->date1904});
  // The row number expected next. Worksheets leave out empty rows, so with rows 1 and 4 stored the
  // callback gets 1, two empty rows numbered 2 and 3, and then 4. Nothing is made up after the
  // last stored row.
  std::int64_t next = 1;
  bool go_on = true;
  const SheetRow empty_row;
  auto deliver = [&]() {
    while (go_on && !handler.finished.empty()) {
      SheetRow row = std::move(handler.finished.front());
      // The row has been moved out, so it can be removed before the callback runs and the queue
      // does not keep it.
      handler.finished.pop_front();
      while (go_on && next < row.number) {
        SheetRow gap;
        gap.number = next++;
        go_on = on_row(gap);
      }
      if (!go_on) break;
      go_on = on_row(row);
      // The maximum keeps a row number that goes backwards from lowering next: after row 5, a row
      // 3 is passed on as it is and no empty rows are repeated.
      next = std::max(next, row.number + 1);
    }
    // False ends parse_part after the current chunk, and rows of that chunk still in the queue are
    // not delivered.
    return go_on;
  };
  parse_part(impl_->zip.get(), impl_->parts[index], handler, MAX_SHEET_BYTES, deliver);
}

const Value& cell_at(const SheetRow& row, std::size_t column) {
  // A static value, so that the reference returned for a column without a cell stays valid. For
  // other columns it points into row and lives only as long as that does.
  static const Value empty;
  // Relies on the column order that finish_row sets up; a row built by hand has to be sorted in
  // the same way.
  const auto it = std::lower_bound(row.cells.begin(), row.cells.end(), column,
                                   [](const Cell& c, std::size_t col) { return c.column < col; });
  return it != row.cells.end() && it->column == column ? it->value : empty;
}

}  // namespace tavel::intake::xlsx
