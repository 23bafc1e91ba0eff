/*
 * Turns a JSON file into a settings record and back, keeps the list of recent projects and picks
 * the window frame to restore. Reading goes from load through the parser to from_dict, which
 * judges each field alone, so one bad value costs only that field. Writing goes from to_dict
 * through to_text to a temporary file that is then renamed. SettingsStore loads its record once
 * and then runs each change and its save under one mutex; the free load and save functions take no
 * lock.
 */
#include "tavel/app/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "tavel/platform/platform.hpp"
#include "tavel/util/json.hpp"
#include "tavel/util/paths.hpp"

namespace tavel::app {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Created in the target's own folder, because a rename cannot cross file systems. The name is
// fixed, so two saves into one folder must not overlap.
constexpr const char* TMP_NAME = "settings.tmp";

// The match is exact and case-sensitive: "Dark" is refused where "dark" is allowed, and the
// caller's default then stays.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& allowed, const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// The result points into `object` and is valid only while that object lives unchanged. A key
// holding JSON null gives a non-null pointer, unlike a missing key.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or_empty(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Judges by emptiness or zero, not by meaning: the strings "false" and "0" are true because they
// are not empty.
bool truth(const json* value) {
  if (!value) return false;
  switch (value->type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return value->get<bool>();
    case json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return value->get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return value->get<double>() != 0.0;
    case json::value_t::string:
      return !value->get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !value->empty();
    default:
      return true;
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The sign is taken off by hand because from_chars accepts no leading "+". " -42 " gives -42,
// while "4 2", "12.5" and a lone "-" give nothing.
std::optional<std::int64_t> whole_from_text(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // Digits alone can still exceed 64 bits; from_chars reports that through `ec`.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: 9223372036854775808 passes with a minus sign and is
  // refused without one.
  if (magnitude > MAX + (negative ? 1 : 0)) return std::nullopt;
  // The lowest value is returned directly, since its magnitude does not fit a signed 64-bit
  // integer and so cannot be cast and then negated.
  if (negative)
    return magnitude == MAX + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// The last component of a path, ignoring trailing separators.
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b//" has become "/a/b" by now and gives "b"; a bare "/" gives an empty string.
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Rounds toward negative infinity, where C++ division cuts toward zero: -3 / 2 gives -1 with a
// remainder, and the differing signs lower it to -2. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// One write may take only part of the data, so the loop drops what was accepted and goes on with
// the rest.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was written, so the same data is tried
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

fs::path settings_path() { return platform::support_dir() / "ORVANE" / "tavel-tools" / "settings.json"; }

std::optional<std::int64_t> to_whole(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    // The parser stores non-negative integers as unsigned, so an ordinary 500 arrives here and not
    // in the signed case.
    case json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    case json::value_t::number_float: {
      // 560.9 becomes 560 and -0.5 becomes 0. The range check has to come before the cast, because
      // casting an out-of-range double to an integer is undefined.
      const double v = std::trunc(value.get<double>());
      // 2^63 itself is out of range; every double below it converts exactly.
      if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    case json::value_t::string:
      return whole_from_text(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<Recent> recent_from_dict(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* path = member(value, "path");
  if (!path || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
  Recent r;
  r.path = path->get<std::string>();
  r.name = text_or_empty(member(value, "name"));
  r.volume = text_or_empty(member(value, "volume"));
  r.volume_uuid = text_or_empty(member(value, "volume_uuid"));
  r.exported_at = text_or_empty(member(value, "exported_at"));
  r.xml = text_or_empty(member(value, "xml"));
  // An entry without a usable name takes its folder's: "/Volumes/A/shoot/" gives "shoot".
  if (r.name.empty()) r.name = last_component(r.path);
  return r;
}

// Anything but an object is read as an empty one and gives the defaults. Unknown keys are not
// kept, so they vanish from the file at the next save.
Settings from_dict(const json& value) {
  static const json EMPTY = json::object();
  const json& d = value.is_object() ? value : EMPTY;
  Settings s;
  if (const json* v = member(d, "theme"); v && one_of(THEMES, *v)) s.theme = v->get<std::string>();
  if (const json* v = member(d, "lang"); v && one_of(LANGS, *v)) s.lang = v->get<std::string>();
  if (const json* v = member(d, "judge"); v && one_of(WINDOW_JUDGES, *v)) s.judge = v->get<std::string>();
  s.project = text_or_empty(member(d, "project"));
  s.template_dir = text_or_empty(member(d, "template_dir"));

  const auto whole = [&](const char* key) -> std::optional<std::int64_t> {
    const json* v = member(d, key);
    return v ? to_whole(*v) : std::nullopt;
  };
  // An unreadable gap gives 500, but a readable negative one is raised to 0.
  s.gap = std::max<std::int64_t>(0, whole("gap").value_or(DEFAULT_GAP));
  // Sizes below the minimum are raised to it: a stored width of 300 becomes 520, while a missing
  // one becomes 560.
  s.width = std::max(MIN_WIDTH, whole("width").value_or(DEFAULT_WIDTH));
  s.height = std::max(MIN_HEIGHT, whole("height").value_or(DEFAULT_HEIGHT));
  // A missing key or null leaves the coordinate unset, which later makes window_frame centre the
  // window.
  for (auto [key, field] : {std::pair{"frame_x", &s.frame_x}, std::pair{"frame_y", &s.frame_y}}) {
    const json* v = member(d, key);
    // A damaged position becomes 0 rather than absent.
    if (v && !v->is_null()) *field = to_whole(*v).value_or(0);
  }
  s.per_cut = truth(member(d, "per_cut"));
  if (const json* v = member(d, "sync_trust"); v && one_of(analysis::SYNC_TRUSTS, *v))
    s.sync_trust = v->get<std::string>();
  if (const json* v = member(d, "ltc"); v && one_of(analysis::LTC_MODES, *v)) s.ltc = v->get<std::string>();
  if (const json* v = member(d, "multicam"); v && one_of(timeline::MULTICAM_MODES, *v))
    s.multicam = v->get<std::string>();
  if (const json* v = member(d, "recorder_tracks"); v && one_of(timeline::RECORDER_TRACKS_NAMES, *v))
    s.recorder_tracks = v->get<std::string>();
  if (const json* v = member(d, "formats"); v && v->is_string()) {
    // The text kept is formats_text's rendering of the parsed list, not the file's own; a list
    // that does not parse leaves the default.
    if (const auto formats = timeline::parse_formats(v->get<std::string>())) {
      s.formats = timeline::formats_text(*formats);
    }
  }

  if (const json* list = member(d, "recent"); list && list->is_array()) {
    std::unordered_set<std::string> seen;
    for (const auto& item : *list) {
      // Counts accepted entries only, so damaged or repeated items use up no place.
      if (s.recent.size() >= MAX_RECENT) break;
      auto entry = recent_from_dict(item);
      // The first entry of a path wins, which is the newest in a list stored newest first. The set
      // takes its own copy of the path before the entry is moved away.
      if (!entry || !seen.insert(entry->path).second) continue;
      s.recent.push_back(std::move(*entry));
    }
  }
  return s;
}

ordered_json to_dict(const Recent& r) {
  ordered_json o = ordered_json::object();
  o["name"] = r.name;
  o["path"] = r.path;
  o["volume"] = r.volume;
  o["volume_uuid"] = r.volume_uuid;
  o["exported_at"] = r.exported_at;
  o["xml"] = r.xml;
  return o;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of keys in
// the file.
ordered_json to_dict(const Settings& s) {
  ordered_json o = ordered_json::object();
  o["theme"] = s.theme;
  o["lang"] = s.lang;
  o["project"] = s.project;
  o["gap"] = s.gap;
  o["per_cut"] = s.per_cut;
  // An unset coordinate is written as null, which from_dict reads back as unset.
  o["frame_x"] = s.frame_x ? ordered_json(*s.frame_x) : ordered_json(nullptr);
  o["frame_y"] = s.frame_y ? ordered_json(*s.frame_y) : ordered_json(nullptr);
  o["width"] = s.width;
  o["height"] = s.height;
  o["template_dir"] = s.template_dir;
  ordered_json list = ordered_json::array();
  for (const auto& r : s.recent) list.push_back(to_dict(r));
  o["recent"] = std::move(list);
  // Keys added after the first release come last, in the order they came.
  o["sync_trust"] = s.sync_trust;
  o["judge"] = s.judge;
  o["formats"] = s.formats;
  o["ltc"] = s.ltc;
  o["multicam"] = s.multicam;
  o["recorder_tracks"] = s.recorder_tracks;
  return o;
}

std::string to_text(const Settings& settings) { return util::json_text(to_dict(settings), 1); }

Settings load() { return load(settings_path()); }

// The caller cannot tell a missing file from a damaged one; in both cases the next save writes a
// record that started from the defaults.
Settings load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Settings{};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // The parser rejects text that is not UTF-8 as well as text that is not JSON.
  const json value = json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Settings{};
  return from_dict(value);
}

void save(const Settings& settings) { save(settings, settings_path()); }

void save(const Settings& settings, const fs::path& path) {
  std::error_code ec;
  const fs::path folder = path.parent_path();
  // A bare file name has no parent folder; the temporary file then goes to the current directory
  // as well.
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) return;
  const fs::path tmp = folder / TMP_NAME;
  // O_TRUNC clears what an interrupted save may have left under this name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Flushed to disk before the rename, so a crash never leaves an empty file
  // in place of the old one.
  const bool written = write_all(fd, to_text(settings)) && ::fsync(fd) == 0;
  // Kept apart from the write result so that the descriptor is closed even when writing failed.
  const bool closed = ::close(fd) == 0;
  // The rename is tried only after a complete write and a good close; on any failure the temporary
  // file is removed.
  if (!written || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

std::vector<Recent> touch_recent(const std::vector<Recent>& list, Recent entry, std::size_t limit) {
  const auto old =
      std::find_if(list.begin(), list.end(), [&](const Recent& r) { return r.path == entry.path; });
  if (old != list.end()) {
    if (entry.exported_at.empty()) entry.exported_at = old->exported_at;
    if (entry.xml.empty()) entry.xml = old->xml;
  }
  std::vector<Recent> out;
  out.push_back(std::move(entry));
  // The new entry takes one place, so a limit of 20 leaves 19 others. The test keeps the unsigned
  // subtraction from wrapping at 0.
  const std::size_t others = limit > 0 ? limit - 1 : 0;
  for (const auto& r : list) {
    if (out.size() - 1 >= others) break;
    // Compares with the moved entry in `out`, because `entry` no longer holds its path.
    if (r.path != out.front().path) out.push_back(r);
  }
  return out;
}

std::vector<Recent> remove_recent(const std::vector<Recent>& list, std::string_view path) {
  std::vector<Recent> out;
  for (const auto& r : list)
    if (r.path != path) out.push_back(r);
  return out;
}

fs::path template_start_dir(const Settings& settings) {
  std::error_code ec;
  if (!settings.template_dir.empty()) {
    const fs::path stored = util::expand_user(settings.template_dir);
    // With an error code, a failed check counts as "not a folder" and falls through instead of
    // throwing.
    if (fs::is_directory(stored, ec)) return stored;
  }
  const fs::path downloads = platform::downloads_dir();
  if (fs::is_directory(downloads, ec)) return downloads;
  return platform::home_dir();
}

bool grabbable(const Rect& f, const std::vector<Rect>& screens) {
  // y grows upward, so the title bar lies just below y + height.
  const std::int64_t top = f.y + f.height;
  return std::any_of(screens.begin(), screens.end(), [&](const Rect& s) {
    // Negative when the two lie apart. On a screen 1440 wide at x 0, a 560-wide frame at x 1360
    // overlaps by 80 and passes; at 1361 it fails.
    const std::int64_t overlap = std::min(f.x + f.width, s.x + s.width) - std::max(f.x, s.x);
    return overlap >= GRAB && s.y <= top - TITLEBAR && top <= s.y + s.height;
  });
}

// A 560 x 620 window on a 1440 x 900 screen at the origin lands at 440, 140. A window larger than
// the screen starts at its left or bottom edge instead of before it.
Rect centred(std::int64_t width, std::int64_t height, const Rect& s) {
  return Rect{s.x + std::max<std::int64_t>(0, floor_div(s.width - width, 2)),
              s.y + std::max<std::int64_t>(0, floor_div(s.height - height, 2)), width, height};
}

std::optional<Rect> window_frame(const Settings& settings, const std::vector<Rect>& screens) {
  if (screens.empty()) return std::nullopt;
  // Both coordinates are needed; one alone is ignored.
  if (settings.frame_x && settings.frame_y) {
    const Rect stored{*settings.frame_x, *settings.frame_y, settings.width, settings.height};
    if (grabbable(stored, screens)) return stored;
  }
  return centred(settings.width, settings.height, screens.front());
}

SettingsStore::SettingsStore() : SettingsStore(settings_path()) {}

// path_ is declared before settings_ and so is initialised first; load reads path_ because `path`
// has been moved from.
SettingsStore::SettingsStore(fs::path path) : path_(std::move(path)), settings_(load(path_)) {}

// Returns a copy, so the caller can read it after the lock is released.
Settings SettingsStore::get() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// `change` runs with the mutex held and must not call get or update on this store, since the mutex
// is not recursive. Its values are not checked here; the limits in from_dict apply only on
// loading.
Settings SettingsStore::update(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mutex_);
  change(settings_);
  save(settings_, path_);
  return settings_;
}

}  // namespace tavel::app
