/*
 * Sets up a project folder that can be run again on an existing one: it creates the subfolders,
 * looks for a workbook in the sheet folder, and copies the template in only when there is none.
 * The folders must exist before the sheet folder is listed, and the listing must finish before the
 * decision to copy. File system errors in those steps become a StopError naming the path, and
 * folders created before the error stay. The closing log lines tell the user what to do next.
 */
#include "tavel/intake/init.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "tavel/intake/text.hpp"
#include "tavel/platform/platform.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/paths.hpp"

namespace tavel::intake {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void stop_with(const fs::path& path, const std::error_code& ec) {
  throw StopError(path.string() + ": " + ec.message());
}

// The path as typed into a POSIX shell: unchanged when it needs no quoting.
std::string shell_word(const std::string& s) {
  // An empty string must be quoted too, or the shell would see no argument at all.
  const bool plain = !s.empty() && s.find_first_not_of(
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789/._-+:@%,=") == std::string::npos;
  if (plain) return s;
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new quote opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Spreadsheet programs leave "~$name.xlsx" lock files beside open workbooks.
bool is_sheet_file(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (name.empty() || name[0] == '.' || name.rfind("~$", 0) == 0) return false;
  if (text::lower(entry.path().extension().string()) != ".xlsx") return false;
  std::error_code ec;
  // An entry that can't be examined counts as no sheet; the local ec keeps that from ending the
  // caller's listing.
  return entry.is_regular_file(ec);
}

void copy_with_times(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // copy_options::none refuses an existing destination: nothing is overwritten.
  if (!fs::copy_file(from, to, fs::copy_options::none, ec)) stop_with(to, ec);
  // The copy keeps the template's modification time, so every new project's
  // sheet shows the same template date.
  const auto time = fs::last_write_time(from, ec);
  // Failing to read or set the time is not an error: the copy itself is complete.
  if (!ec) fs::last_write_time(to, time, ec);
}

}  // namespace

fs::path template_resource() {
  const auto dirs = platform::resource_dirs();
  for (const auto& dir : dirs) {
    const fs::path candidate = dir / "data" / TEMPLATE_NAME;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  // Still returns a path when nothing was found, so that init_project can name it in its error.
  // Without resource folders it is the relative data/ path.
  return (dirs.empty() ? fs::path() : dirs.front()) / "data" / TEMPLATE_NAME;
}

fs::path init_project(std::string_view project_dir, const Log& log, bool from_app) {
  return init_project(project_dir, log, from_app, template_resource());
}

fs::path init_project(std::string_view project_dir, const Log& log, bool from_app,
                      const fs::path& template_file) {
  const fs::path root = util::resolve_path(project_dir);
  std::vector<fs::path> folders;
  for (const auto name : SUBDIRS) {
    const fs::path folder = root / name;
    std::error_code ec;
    const bool existed = fs::is_directory(folder, ec);
    // Logged before the folder is created, so the line also appears ahead of a failure.
    log(std::string(existed ? "既存" : "作成") + ": " + folder.string());
    fs::create_directories(folder, ec);
    if (ec) stop_with(folder, ec);
    folders.push_back(folder);
  }
  // These indexes rely on the order of SUBDIRS.
  const fs::path& rushes = folders[0];
  const fs::path& audio = folders[1];
  const fs::path& sheet = folders[2];

  std::vector<std::string> present;
  std::error_code ec;
  // An error while opening or advancing ends the loop, so ec is checked after it; otherwise a
  // broken listing would look like an empty folder.
  for (fs::directory_iterator it(sheet, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_sheet_file(*it)) present.push_back(it->path().filename().string());
  }
  if (ec) stop_with(sheet, ec);

  // A workbook under any name holds back the copy, not just one named like the template.
  if (!present.empty()) {
    std::string names;
    for (std::size_t i = 0; i < present.size(); ++i) names += (i ? ", " : "") + present[i];
    log("表は既にあるのでコピーしない: " + names);
  } else {
    std::error_code exists_ec;
    if (!fs::is_regular_file(template_file, exists_ec)) {
      throw StopError("テンプレートが見つかりません: " + template_file.string());
    }
    const fs::path destination = sheet / TEMPLATE_NAME;
    copy_with_times(template_file, destination);
    log("テンプレートをコピー: " + destination.string());
  }

  log("");
  log("次にやること:");
  log("  1. カメラ素材を " + rushes.string() + "/、録音機の WAV を " + audio.string() + "/ に置く");
  log("  2. " + sheet.string() +
      "/ の表に1テイク1行で記入する（必須: クリップ名・カット・テイク・判定。灰色の記入例は消す）");
  if (from_app) {
    log("  3. アプリの「解析して XML を作る / Run」を押す");
  } else {
    log("  3. " + std::string(CLI_INVOCATION) + " run --project " + shell_word(root.string()));
  }
  return root;
}

}  // namespace tavel::intake
