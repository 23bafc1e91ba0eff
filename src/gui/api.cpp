/*
 * Answers the window's page and reports back to it. call() maps a method name and its parameters
 * to a handler, while page() goes the other way and evaluates a script such as window.rtDone(...)
 * in the window. Lasting choices live in store_; the open project, its last scan, the chosen
 * output folder, the last result and the log are guarded by mutex_, since the runner's callbacks
 * use some of them too. A run starts in run() and comes back through log(), progress() and
 * finished(). Until set_window() supplies a shell, page calls are dropped and dialogs give no
 * choice.
 */
#include "gui/api.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "tavel/app/selftest.hpp"
#include "tavel/app/support.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/intake/init.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/intake/sheet.hpp"
#include "tavel/platform/platform.hpp"
#include "tavel/timeline/exports.hpp"
#include "tavel/version.hpp"

namespace tavel::gui {
namespace fs = std::filesystem;

namespace {

// Substrings that mark a log entry as an error worth sending with a problem
// report (letter case as written).
constexpr std::string_view ERROR_MARKS[] = {"失敗", "エラー", "error", "Error", "できません"};

// Compact output with non-ASCII text left as it is. The replace handler matters for file names
// that are not valid UTF-8: by default dump() throws on them, here the bad bytes become
// replacement characters.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Null, numbers, arrays and objects all give nothing, so a handler can treat a missing argument
// and one of the wrong type alike.
std::optional<std::string> as_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Local time without a zone, as YYYY-MM-DDTHH:MM:SS: 19 characters and the terminator, well inside
// the buffer. localtime_r fills the caller's struct, where localtime would share one between
// threads.
std::string local_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The fallback serves both a code that reports no error and one whose message is empty, so the
// user is not shown a blank reason.
std::string reason_of(const std::error_code& code, const char* fallback) {
  std::string reason = code ? code.message() : std::string();
  return reason.empty() ? std::string(fallback) : reason;
}

}  // namespace

// Any name other than these three counts as analysis, so a new stage shows the analysis wording
// until it gets its own line here.
std::string_view stage_key(std::string_view stage) {
  if (stage == "scan") return "stage_scan";
  if (stage == "build") return "stage_build";
  if (stage == "done") return "stage_done";
  return "stage_analyze";
}

// Each argument is written as a JSON literal, which the script reads as a value: function rtLog
// with the text a"b gives window.rtLog("a\"b"). The function name goes in unescaped and has to be
// a plain identifier.
std::string page_call(std::string_view function, const std::vector<Json>& args) {
  std::string script = "window.";
  script += function;
  script += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) script += ", ";
    script += dump(args[i]);
  }
  script += ')';
  return script;
}

nlohmann::json split_formats(std::string_view formats) {
  nlohmann::json names = nlohmann::json::array();
  // value_or() returns the list by value, so the loop keeps it alive although the optional it came
  // from is already gone. Text that does not parse yields xmeml alone.
  for (const auto format :
       timeline::parse_formats(formats).value_or(std::vector{timeline::ExportFormat::xmeml})) {
    names.push_back(std::string(timeline::format_name(format)));
  }
  return names;
}

// Null, false, 0, 0.0 and the empty string are false. Everything else is true, including the
// string "false" and empty arrays and objects.
bool truthy(const nlohmann::json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<std::int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return true;
}

// The order of the checks decides the message: a missing output folder first, then a refusal, then
// failure, then success. A failed run that had already settled on an output folder gets the
// "result_no_xml" text, one without a folder the general error.
std::string result_text(const app::RunResult& result, std::string_view lang) {
  const i18n::Table& table = i18n::table(lang);
  // A key without a translation is shown as the key itself.
  const auto text = [&](std::string_view key) {
    const auto it = table.find(key);
    return it == table.end() ? std::string(key) : it->second;
  };
  if (result.needs_out_dir) return text("out_title") + ": " + result.message;
  if (result.refused) return result.message;
  if (!result.ok) return text(result.out_dir.empty() ? "err_generic" : "result_no_xml");
  // The project's own output folder is named short; a folder chosen with
  // "Choose folder…" lies elsewhere, so the whole path says where to look.
  const auto shown = [](const fs::path& written) {
    return written.parent_path().filename() == intake::OUT_DIRNAME
               ? std::string(intake::OUT_DIRNAME) + "/" + written.filename().string()
               : written.string();
  };
  // Every timeline file written: the first in full, the others beside it by name.
  std::string xml = result.xml.empty() ? std::string() : shown(result.xml);
  // The main file may be in this list as well and is skipped so that it is not named twice: with
  // a.xml as the main file and a.xml and a.ale in the list, only ", a.ale" is added.
  for (const auto& file : result.files) {
    if (file != result.xml) xml += ", " + fs::path(file).filename().string();
  }
  return i18n::fill(text("result_detail"), {{"xml", xml},
                                            {"cuts", i18n::count(lang, "cut", result.cuts)},
                                            {"elapsed", app::human(result.elapsed_s, lang)}});
}

// Reads one message from the page, or gives nothing when it is not an object with a whole-number
// id and a string method. Missing params are allowed, since call() takes anything but an array as
// no arguments.
std::optional<PageCall> page_call(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  const auto method = message.find("method");
  if (id == message.end() || !(id->is_number_integer() || id->is_number_unsigned())) return std::nullopt;
  // The id is kept as a signed 64-bit number. An unsigned 9223372036854775808 would turn negative
  // in the conversion, and the answer would carry an id the page never sent.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  if (method == message.end() || !method->is_string()) return std::nullopt;
  PageCall call;
  call.id = id->get<std::int64_t>();
  call.method = method->get<std::string>();
  if (const auto params = message.find("params"); params != message.end()) call.params = *params;
  return call;
}

// Fills only the functions left empty, so a caller can replace a single one and keep the system's
// behaviour for the others. center and attention get no default here.
ApiOptions with_system_defaults(ApiOptions options) {
  if (!options.describe) options.describe = app::describe;
  if (!options.reveal) options.reveal = [](const fs::path& path) { return platform::reveal(path); };
  if (!options.open) options.open = [](const std::string& target) { return platform::open_path(target); };
  if (!options.open_text) {
    options.open_text = [](const fs::path& path) { return platform::open_in_text_editor(path); };
  }
  if (!options.desktop_dir) options.desktop_dir = [] { return platform::desktop_dir(); };
  if (!options.template_file) options.template_file = [] { return intake::template_resource(); };
  if (!options.selftest) options.selftest = [] { return app::selftest::report(false); };
  if (!options.now_local) options.now_local = local_now;
  return options;
}

// store_ and notifier_ are built from options_, so options_ has to be declared before both. The
// runner is made last because its callbacks use this object.
Api::Api(ApiOptions options)
    : options_(with_system_defaults(std::move(options))),
      store_(options_.settings_path),
      notifier_(options_.center, options_.attention) {
  // No run has taken place yet, and that must not look like a failed one.
  last_.ok = true;
  i18n::set_language(store_.get().lang);
  runner_ = std::make_unique<app::Runner>([this](std::string_view entry) { log(entry); },
                                          [this](const app::RunResult& result) { finished(result); },
                                          [this](const app::RunProgress& record) { progress(record); },
                                          options_.runner);
}

Api::~Api() {
  // The runner goes first, while the members its callbacks use still exist.
  runner_.reset();
  std::lock_guard lock(ask_mutex_);
  // Destroying a thread that is still joinable would terminate the process. The thread does not
  // take ask_mutex_, so waiting for it with the lock held cannot deadlock.
  if (asker_.joinable()) asker_.join();
}

// The shell is not owned. Passing null detaches the window, after which page() does nothing.
void Api::set_window(Shell* shell) { shell_.store(shell); }

void Api::page(std::string_view function, const std::vector<Json>& args) {
  // Loaded once into a local, so that a set_window(nullptr) between the check and the call cannot
  // leave a null pointer to call through.
  Shell* shell = shell_.load();
  if (shell == nullptr) return;
  try {
    shell->evaluate(page_call(function, args));
  } catch (...) {
    // The page is a display only; the host goes on without it.
  }
}

// Handlers with nothing to report run before a comma and the answer is an empty Json(), which the
// page sees as null. An unknown method name throws instead of answering null, so the two cannot be
// confused.
Json Api::call(std::string_view method, const nlohmann::json& params) {
  const auto arg = [&](std::size_t i) -> const nlohmann::json& {
    // Static because arg() returns a reference: a local null would be gone before the handler
    // reads it.
    static const nlohmann::json NONE;
    return params.is_array() && i < params.size() ? params[i] : NONE;
  };
  if (method == "boot") return boot();
  if (method == "set_lang") return set_lang(arg(0));
  if (method == "set_theme") return set_theme(arg(0)), Json();
  if (method == "set_options") return set_options(arg(0), arg(1)), Json();
  if (method == "set_judge") return set_judge(arg(0)), Json();
  if (method == "set_sync_trust") return set_sync_trust(arg(0)), Json();
  if (method == "set_ltc") return set_ltc(arg(0)), Json();
  if (method == "set_multicam") return set_multicam(arg(0)), Json();
  if (method == "set_recorder_tracks") return set_recorder_tracks(arg(0)), Json();
  if (method == "set_formats") return set_formats(arg(0)), Json();
  if (method == "choose_folder") return choose_folder();
  if (method == "set_project") return set_project(arg(0));
  if (method == "recent") return recent();
  if (method == "open_recent") return open_recent(arg(0));
  if (method == "forget_recent") return forget_recent(arg(0));
  if (method == "clear_recent") return clear_recent();
  if (method == "new_project") return new_project();
  if (method == "choose_out") return choose_out();
  if (method == "run") return run(arg(0), arg(1)), Json();
  if (method == "busy") return busy();
  if (method == "export_template") return export_template();
  if (method == "reveal_xml") return reveal_xml(), Json();
  if (method == "open_report") return open_report(), Json();
  if (method == "open_html_report") return open_html_report(), Json();
  if (method == "notify_state") return notify_state();
  if (method == "open_notify_settings") return open_notify_settings();
  if (method == "seen") return seen(), Json();
  if (method == "report_bug") return report_bug();
  if (method == "export_diagnostics") return export_diagnostics();
  throw std::invalid_argument("no such method: " + std::string(method));
}

// --- language, theme, options -------------------------------------------

Json Api::boot() {
  // A stored project whose folder is missing, for example on an unplugged drive, is sent as null,
  // but its path stays in the settings.
  const app::Settings stored = store_.get();
  Json project = nullptr;
  std::error_code error;
  if (!stored.project.empty() && fs::is_directory(stored.project, error))
    project = set_project(stored.project);
  // Read again because set_project() has just rewritten the project and the recent list; the first
  // copy would send the list as it was before.
  const app::Settings now = store_.get();
  const std::string lang = i18n::current();
  Json text = Json::object();
  for (const auto& [key, value] : i18n::table(lang)) text[key] = value;
  Json payload;
  payload["theme"] = now.theme;
  payload["lang"] = now.lang;
  payload["gap"] = now.gap;
  payload["per_cut"] = now.per_cut;
  payload["project"] = std::move(project);
  payload["recent"] = recent_entries(now.recent);
  payload["recent_shown"] = app::RECENT_SHOWN;
  payload["notify"] = notify_state();
  payload["version"] = VERSION;
  payload["release_date"] = RELEASE_DATE;
  // "lang" is the stored choice and "lang_used" the language in effect now; the text table belongs
  // to the second.
  payload["lang_used"] = lang;
  payload["text"] = std::move(text);
  // Choices added after the first release come last.
  payload["sync_trust"] = now.sync_trust;
  payload["judge"] = now.judge;
  payload["formats"] = split_formats(now.formats);
  payload["ltc"] = now.ltc;
  payload["multicam"] = now.multicam;
  payload["recorder_tracks"] = now.recorder_tracks;
  return payload;
}

// An unknown language changes nothing, but the answer still carries the table in use, so the page
// can redraw either way.
Json Api::set_lang(const nlohmann::json& lang) {
  const auto value = as_text(lang);
  bool valid = false;
  for (std::string_view known : app::LANGS) valid = valid || (value && *value == known);
  if (valid) {
    store_.update([&](app::Settings& settings) { settings.lang = *value; });
    i18n::set_language(*value);
  }
  const std::string used = i18n::current();
  Json text = Json::object();
  for (const auto& [key, entry] : i18n::table(used)) text[key] = entry;
  Json payload;
  payload["lang_used"] = used;
  payload["text"] = std::move(text);
  // The open project's card in the new words, from its last scan: a change of
  // language neither scans again nor forgets a chosen output folder.
  std::optional<ProjectScan> scan;
  {
    std::lock_guard lock(mutex_);
    // set_project() switches project_ before its scan is done, so for a while scan_ can describe
    // the previous folder. Comparing the folders keeps the old counts off the new project's card.
    // The scan is copied so that the wording is done without the lock.
    if (project_ && scan_ && scan_->folder == *project_) scan = scan_;
  }
  if (scan) payload["project"] = project_words(*scan);
  return payload;
}

void Api::set_theme(const nlohmann::json& theme) { store_one_of(theme, app::THEMES, &app::Settings::theme); }

// Stores a value only when it is a string from the known list; anything else is dropped without a
// message and the old choice stays. The array length is a template parameter because the lists
// differ in length, and the member pointer says which setting to write.
template <std::size_t N>
void Api::store_one_of(const nlohmann::json& value, const std::array<std::string_view, N>& known,
                       std::string app::Settings::*field) {
  const auto text = as_text(value);
  if (!text || std::find(known.begin(), known.end(), *text) == known.end()) return;
  store_.update([&](app::Settings& settings) { settings.*field = *text; });
}

// A gap that is not a whole number keeps the stored one, and a negative one becomes 0: -3 is
// stored as 0, where the command line would refuse it. per_cut is written on each call, so leaving
// it out turns it off.
void Api::set_options(const nlohmann::json& gap, const nlohmann::json& per_cut) {
  const std::optional<std::int64_t> whole = app::to_whole(gap);
  const bool flag = truthy(per_cut);
  store_.update([&](app::Settings& settings) {
    if (whole) settings.gap = std::max<std::int64_t>(0, *whole);
    settings.per_cut = flag;
  });
}

void Api::set_judge(const nlohmann::json& judge) {
  store_one_of(judge, app::WINDOW_JUDGES, &app::Settings::judge);
}

void Api::set_sync_trust(const nlohmann::json& trust) {
  store_one_of(trust, analysis::SYNC_TRUSTS, &app::Settings::sync_trust);
}

void Api::set_ltc(const nlohmann::json& mode) {
  store_one_of(mode, analysis::LTC_MODES, &app::Settings::ltc);
}

void Api::set_multicam(const nlohmann::json& mode) {
  store_one_of(mode, timeline::MULTICAM_MODES, &app::Settings::multicam);
}

void Api::set_recorder_tracks(const nlohmann::json& layout) {
  store_one_of(layout, timeline::RECORDER_TRACKS_NAMES, &app::Settings::recorder_tracks);
}

// Takes "xmeml,ale" or ["xmeml","ale"], which lead to the same text. One array element that is not
// a string, or a list that does not parse, leaves the stored formats as they are. What is stored
// is the parsed list written out again, not the page's own spelling.
void Api::set_formats(const nlohmann::json& formats) {
  std::string text;
  if (formats.is_string()) {
    text = formats.get<std::string>();
  } else if (formats.is_array()) {
    for (const auto& name : formats) {
      if (!name.is_string()) return;
      text += (text.empty() ? "" : ",") + name.get<std::string>();
    }
  }
  const auto chosen = timeline::parse_formats(text);
  if (!chosen) return;
  store_.update([&](app::Settings& settings) { settings.formats = timeline::formats_text(*chosen); });
}

// --- projects and the recent list ----------------------------------------

// Folder dialogs open where the open project lies: the next shoot or another
// place to save is most likely on the same drive.
fs::path Api::beside_project() const {
  const auto open = project();
  return open ? open->parent_path() : fs::path();
}

// Null stands for no window, a cancelled dialog and a folder that set_project() turns down.
Json Api::choose_folder() {
  Shell* shell = shell_.load();
  if (shell == nullptr) return nullptr;
  const auto folder = shell->choose_folder(beside_project());
  if (!folder) return nullptr;
  return set_project(folder->string());
}

// Opens a folder as the project and puts it in the recent list. A path that as_project() rejects
// returns null before anything has changed, so the open project stays open.
Json Api::set_project(const nlohmann::json& path) {
  const auto text = as_text(path);
  const auto folder = app::as_project(text ? std::optional<std::string_view>(*text) : std::nullopt);
  if (!folder) return nullptr;
  {
    // The output folder chosen earlier belongs to the previous project, so it is dropped in the
    // same locked step. The lock ends here because describing the volume and scanning the folder
    // can take long on a slow drive.
    std::lock_guard lock(mutex_);
    project_ = *folder;
    out_override_.reset();
  }
  const auto [volume, uuid] = options_.describe(*folder);
  app::Recent entry;
  entry.name = folder->filename().string();
  entry.path = folder->string();
  entry.volume = volume;
  entry.volume_uuid = uuid;
  store_.update([&](app::Settings& settings) {
    settings.project = folder->string();
    settings.recent = app::touch_recent(settings.recent, entry);
  });
  return project_payload(*folder);
}

// The missing columns are looked up only when there is a sheet; without one the list stays empty
// and the sheet count of 0 tells the page why. The names are stored untranslated so that
// project_words() can label them in whatever language is set later.
Json Api::project_payload(const fs::path& folder) {
  const intake::Sources sources = intake::scan(folder);
  ProjectScan scan;
  scan.folder = folder;
  scan.videos = sources.videos.size();
  scan.wavs = sources.wavs.size();
  scan.sheets = sources.sheets.size();
  if (!sources.sheets.empty()) scan.missing = intake::missing_required(sources.sheets.paths());
  {
    // Locked only after the scan, so that logging and other calls are not held up while the folder
    // is read.
    std::lock_guard lock(mutex_);
    scan_ = scan;
  }
  return project_words(scan);
}

// Counts go out twice: as bare numbers, and as phrases in the current language from i18n::count().
// Nothing here scans the folder, which is what lets set_lang() reuse an earlier scan.
Json Api::project_words(const ProjectScan& scan) {
  const std::string lang = i18n::current();
  Json missing = Json::array();
  for (const std::string& name : scan.missing) missing.push_back(intake::column_label(name, lang));
  Json payload;
  payload["name"] = scan.folder.filename().string();
  payload["path"] = scan.folder.string();
  payload["videos"] = scan.videos;
  payload["wavs"] = scan.wavs;
  payload["sheets"] = scan.sheets;
  payload["sheet_missing"] = std::move(missing);
  payload["clips"] = i18n::count(lang, "clip", scan.videos);
  payload["audio"] = i18n::count(lang, "audio", scan.wavs);
  payload["sheets_word"] = i18n::count(lang, "sheet", scan.sheets);
  return payload;
}

// "connected" is worked out on each call and not stored, since a drive can come or go between two
// calls.
Json Api::recent_entries(const std::vector<app::Recent>& list) const {
  Json entries = Json::array();
  for (const app::Recent& entry : list) {
    Json item = app::to_dict(entry);
    item["connected"] = app::connected(entry.path, entry.volume_uuid, options_.describe);
    entries.push_back(std::move(item));
  }
  return entries;
}

Json Api::recent() { return recent_entries(store_.get().recent); }

// Opens only a path that is in the recent list, matched as exact text. Every answer, refusals
// included, carries the list again, so the page can refresh its connected marks.
Json Api::open_recent(const nlohmann::json& path) {
  const auto text = as_text(path);
  Json result;
  std::optional<app::Recent> found;
  if (text) {
    for (const app::Recent& entry : store_.get().recent) {
      if (entry.path == *text) {
        found = entry;
        break;
      }
    }
  }
  const auto refuse = [&](std::string message) {
    result["ok"] = false;
    result["message"] = std::move(message);
    result["recent"] = recent();
    return result;
  };
  if (!found) return refuse("");
  // The message names the drive to connect, or the folder when no volume name was recorded.
  const std::string drive = found->volume.empty() ? found->name : found->volume;
  const std::string connect = i18n::t("recent_connect", {{"volume", drive}});
  if (!app::connected(found->path, found->volume_uuid, options_.describe)) return refuse(connect);
  Json project = set_project(found->path);
  // The drive can go away between the check and the opening, so a null project gets the same
  // request to connect it.
  if (project.is_null()) return refuse(connect);
  result["ok"] = true;
  result["message"] = "";
  result["project"] = std::move(project);
  result["recent"] = recent();
  return result;
}

Json Api::forget_recent(const nlohmann::json& path) {
  const std::string text = as_text(path).value_or("");
  // The list sent back comes from the settings that update() returned, so it already lacks the
  // removed entry.
  const app::Settings saved = store_.update(
      [&](app::Settings& settings) { settings.recent = app::remove_recent(settings.recent, text); });
  return recent_entries(saved.recent);
}

Json Api::clear_recent() {
  const app::Settings saved = store_.update([](app::Settings& settings) { settings.recent.clear(); });
  return recent_entries(saved.recent);
}

bool Api::new_project() {
  // Refused during a run: finished() needs the open project to record the export in the recent
  // list.
  if (busy()) return false;
  {
    std::lock_guard lock(mutex_);
    project_.reset();
    out_override_.reset();
    scan_.reset();
    last_ = app::RunResult{};
    last_.ok = true;
  }
  // Only the stored project is cleared, so the next start opens none; the recent list and the
  // options stay.
  store_.update([](app::Settings& settings) { settings.project.clear(); });
  return true;
}

// Output goes into a subfolder named after the project, so two projects sent to the same place do
// not mix their files. For a project "shoot" the name is "shoot_" followed by OUT_DIRNAME.
bool Api::choose_out() {
  Shell* shell = shell_.load();
  if (shell == nullptr) return false;
  const auto chosen = shell->choose_folder(beside_project());
  // Read after the dialog closes, since the open project may have changed while it was up.
  const auto open = project();
  if (!chosen || !open) return false;
  const fs::path candidate = *chosen / (open->filename().string() + "_" + std::string(intake::OUT_DIRNAME));
  // A folder that cannot be written is reported in the log, and an earlier choice stays in force.
  if (const auto error = intake::writable_error(candidate)) {
    log(*error);
    return false;
  }
  std::lock_guard lock(mutex_);
  out_override_ = candidate;
  return true;
}

// --- runs -------------------------------------------------------------------

void Api::run(const nlohmann::json& gap, const nlohmann::json& per_cut) {
  // The page's gap and per_cut are stored first and the settings read back afterwards, so the run
  // uses the corrected values, such as a negative gap raised to 0. Without a chosen output folder
  // the runner gets nullopt.
  const auto open = project();
  if (!open) return;
  set_options(gap, per_cut);
  ask_permission();
  const app::Settings settings = store_.get();
  const auto out = out_override();
  timeline::Exports exports;
  // A stored value that does not parse leaves the default that Exports came with; the recorder
  // tracks below work the same way.
  exports.formats = timeline::parse_formats(settings.formats).value_or(exports.formats);
  exports.multicam = settings.multicam != timeline::MULTICAM_OFF;
  exports.recorder_tracks =
      timeline::parse_recorder_tracks(settings.recorder_tracks).value_or(exports.recorder_tracks);
  runner_->start("run", open->string(), settings.gap, settings.per_cut,
                 out ? std::optional<std::string>(out->string()) : std::nullopt,
                 app::AnalysisChoice{settings.judge, settings.sync_trust, settings.ltc}, exports);
}

bool Api::busy() const { return runner_->busy(); }

// Asks for permission to notify on a thread of its own, so that the run does not wait for the
// user's answer.
void Api::ask_permission() {
  std::lock_guard lock(ask_mutex_);
  // One question at a time: a second run while the system is still asking
  // would only ask again for the same answer.
  if (asking_ && asking_->load()) return;
  // The last question has finished or is just ending, so this wait is short. It is needed because
  // assigning to a thread that is still joinable terminates the process.
  if (asker_.joinable()) asker_.join();
  // Each thread gets its own flag and shares ownership of it, so its last store cannot touch the
  // flag of a later question.
  asking_ = std::make_shared<std::atomic<bool>>(true);
  asker_ = std::thread([this, flag = asking_] {
    try {
      // Asked only while the user has not decided. An answer already given, yes or no, is left
      // alone and nothing is sent to the page.
      if (notifier_.authorization_status() == "not_determined") {
        notifier_.request_authorization();
        page("rtNotify", {notify_state()});
      }
    } catch (...) {
      // A failed question changes nothing; the settings sheet shows the state.
    }
    flag->store(false);
  });
}

// Keeps the entry for report_bug() and export_diagnostics(), dropping the oldest ones past
// MAX_LOG_LINES. The lock is released before page() is called, so a slow window does not block
// other users of the state.
void Api::log(std::string_view entry) {
  {
    std::lock_guard lock(mutex_);
    log_.emplace_back(entry);
    while (log_.size() > app::MAX_LOG_LINES) log_.pop_front();
  }
  page("rtLog", {std::string(entry) + "\n"});
}

std::vector<std::string> Api::log_entries() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

void Api::progress(const app::RunProgress& record) {
  Json payload = app::to_dict(record);
  // The page gets a text key beside the stage, so it can look up the stage's words in its own
  // table.
  payload["key"] = stage_key(record.stage);
  page("rtProgress", {std::move(payload)});
}

// Runs when the runner reports its end. The result is stored first and rtDone is sent last, so a
// click on the result card finds this run through last(). Messages use the language set now, which
// may differ from the one at the start of the run.
void Api::finished(const app::RunResult& result) {
  {
    std::lock_guard lock(mutex_);
    last_ = result;
  }
  const std::string lang = i18n::current();
  std::string word;
  if (result.ok) {
    word = notifier_.finished(i18n::t("notify_ok_title"),
                              i18n::t("notify_ok_body", {{"cuts", i18n::count(lang, "cut", result.cuts)},
                                                         {"elapsed", app::human(result.elapsed_s, lang)}}));
  } else {
    word = notifier_.finished(i18n::t("notify_ng_title"), i18n::t("notify_ng_body"));
  }
  log(i18n::t("log_notify", {{"what", word}}));

  const auto open = project();
  // Only a successful run updates the entry, so a failed one does not replace the time and file of
  // the last export.
  if (result.ok && open) {
    const auto [volume, uuid] = options_.describe(*open);
    app::Recent entry;
    entry.name = open->filename().string();
    entry.path = open->string();
    entry.volume = volume;
    entry.volume_uuid = uuid;
    entry.exported_at = options_.now_local();
    entry.xml = result.xml;
    const app::Settings saved = store_.update(
        [&](app::Settings& settings) { settings.recent = app::touch_recent(settings.recent, entry); });
    page("rtRecent", {recent_entries(saved.recent)});
  }

  Json record;
  record["ok"] = result.ok;
  record["message"] = result_text(result, lang);
  record["out_dir"] = result.out_dir;
  record["xml"] = result.xml;
  record["needs_out_dir"] = result.needs_out_dir;
  record["files"] = result.files;
  page("rtDone", {std::move(record)});
}

// --- result card and notifications ----------------------------------------

void Api::reveal_xml() {
  // Shows the timeline file, or opens the output folder when the file is missing or was never
  // written; with neither, nothing happens. The error_code forms make an unreadable path count as
  // absent instead of throwing.
  const app::RunResult result = last();
  std::error_code error;
  if (!result.xml.empty() && fs::is_regular_file(result.xml, error)) {
    options_.reveal(result.xml);
  } else if (!result.out_dir.empty() && fs::is_directory(result.out_dir, error)) {
    options_.open(result.out_dir);
  }
}

void Api::open_report() { open_output("report.md", options_.open_text); }

void Api::open_html_report() {
  open_output("report.html", [this](const fs::path& page) { return options_.open(page.string()); });
}

void Api::open_output(std::string_view name, const std::function<bool(const fs::path&)>& open) {
  const app::RunResult result = last();
  // Without an output folder the bare name serves only the log message. The second condition below
  // keeps a file of the same name in the working directory from being opened.
  const fs::path report = result.out_dir.empty() ? fs::path(name) : fs::path(result.out_dir) / name;
  std::error_code error;
  if (fs::is_regular_file(report, error) && !result.out_dir.empty()) {
    open(report);
  } else {
    log(i18n::t("log_no_report", {{"path", report.string()}}));
  }
}

// "on" covers provisional permission as well as full permission; a status of "not_determined"
// counts as off.
Json Api::notify_state() {
  const std::string status = notifier_.authorization_status();
  Json state;
  state["status"] = status;
  state["on"] = status == "authorized" || status == "provisional";
  return state;
}

Json Api::open_notify_settings() {
  notifier_.open_settings();
  return notify_state();
}

void Api::seen() { notifier_.seen(); }

bool Api::install_tap_handler() { return notifier_.install_tap_handler(); }

// --- drops and closing -----------------------------------------------------

void Api::dropped(const nlohmann::json& event) {
  // The folder is not opened here. The page receives its path with a log line, or an empty path
  // with the reason when the drop held no usable folder.
  const auto folder = app::from_drop_event(&event, options_.drag_record);
  if (!folder) {
    page("rtDropped", {"", i18n::t("log_drop_path_failed")});
    return;
  }
  page("rtDropped", {folder->string(), "[drop] " + folder->string()});
}

// True lets the window close. During a run the user has to confirm, and without a window to ask in
// the answer is no.
bool Api::on_closing() {
  if (!busy()) return true;
  Shell* shell = shell_.load();
  return shell != nullptr && shell->confirm(TITLE, i18n::t("quit_confirm"));
}

// --- support actions ---------------------------------------------------------

Json Api::export_template() {
  // ok false with an empty message means the user cancelled or there is no window, so the page has
  // nothing to show; a real failure fills in the message.
  Json result;
  result["ok"] = false;
  result["message"] = "";
  Shell* shell = shell_.load();
  if (shell == nullptr) return result;
  const auto chosen = shell->save_file(app::template_start_dir(store_.get()), intake::TEMPLATE_NAME);
  if (!chosen) return result;
  const fs::path source = options_.template_file();
  std::error_code error;
  fs::copy_file(source, *chosen, fs::copy_options::overwrite_existing, error);
  if (!error) {
    // A fresh copy would carry the current time, so the template's own modification time is put on
    // it. The same error variable serves each step, so a failure here is reported like a failed
    // copy.
    const auto written = fs::last_write_time(source, error);
    if (!error) fs::last_write_time(*chosen, written, error);
  }
  if (error) {
    result["message"] = i18n::t("template_failed", {{"reason", reason_of(error, "copy failed")}});
    return result;
  }
  store_.update([&](app::Settings& settings) { settings.template_dir = chosen->parent_path().string(); });
  options_.reveal(*chosen);
  result["ok"] = true;
  result["message"] = i18n::t("template_saved", {{"path", chosen->string()}});
  return result;
}

Json Api::report_bug() {
  // Collects only the log entries that contain one of ERROR_MARKS, one per line and without a
  // trailing line break. The match is case-sensitive: "error" and "Error" count, "ERROR" does not.
  std::string errors;
  for (const std::string& entry : log_entries()) {
    bool marked = false;
    for (std::string_view mark : ERROR_MARKS) marked = marked || entry.find(mark) != std::string::npos;
    if (!marked) continue;
    if (!errors.empty()) errors += '\n';
    errors += entry;
  }
  const app::Settings settings = store_.get();
  options_.open(app::bug_report_mailto(errors, std::string(VERSION), app::SUPPORT_ADDRESS,
                                       app::private_texts(settings)));
  Json result;
  result["ok"] = true;
  result["message"] = i18n::t("support_report_opened");
  return result;
}

Json Api::export_diagnostics() {
  // Takes the whole kept log, unlike report_bug(), which picks out the errors.
  std::string text;
  for (const std::string& entry : log_entries()) {
    if (!text.empty()) text += '\n';
    text += entry;
  }
  Json result;
  fs::path written;
  // Every failure on the way, the archive writer's included, ends as the
  // failure message rather than as a rejected call.
  const auto failed = [&](const std::string& reason) {
    result["ok"] = false;
    result["message"] = i18n::t("support_diag_failed", {{"reason", reason}});
    return result;
  };
  try {
    // The self-test runs inside the try as well, so an exception from it also becomes the failure
    // message.
    written = app::write_diagnostics(text, options_.selftest(), store_.get(), options_.desktop_dir());
  } catch (const fs::filesystem_error& error) {
    // This handler has to stand before the one for std::exception, its base class. It prefers the
    // system's short reason to what(), which usually adds the paths.
    return failed(reason_of(error.code(), error.what()));
  } catch (const std::exception& error) {
    return failed(error.what());
  }
  options_.reveal(written);
  result["ok"] = true;
  result["message"] = i18n::t("support_diag_saved", {{"name", written.filename().string()}});
  return result;
}

// --- state ---------------------------------------------------------------------

app::Settings Api::settings() const { return store_.get(); }

// Keeps position and size together; remember_size() below leaves the stored position alone.
void Api::remember_frame(const app::Rect& frame) {
  store_.update([&](app::Settings& settings) {
    settings.frame_x = frame.x;
    settings.frame_y = frame.y;
    settings.width = frame.width;
    settings.height = frame.height;
  });
}

void Api::remember_size(std::int64_t width, std::int64_t height) {
  store_.update([&](app::Settings& settings) {
    settings.width = width;
    settings.height = height;
  });
}

// This and the two getters below return copies, so callers work without the lock. A copy can be
// out of date by the time it is used, which is why a method reads it once and keeps to that value.
std::optional<fs::path> Api::project() const {
  std::lock_guard lock(mutex_);
  return project_;
}

std::optional<fs::path> Api::out_override() const {
  std::lock_guard lock(mutex_);
  return out_override_;
}

app::RunResult Api::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace tavel::gui
