// Opening and revealing files with the desktop's own programs.
//
// Openers are started detached: xdg-open may hand over to a program that
// keeps running (or run it in the foreground itself when no desktop is
// known), so waiting for it to end, or killing it after a limit as the media
// tools are, would either hang the window or close what the user opened.
// The child is watched for a short while for an early failure, then left to
// a reaper thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tavel/platform/linux/dbus.hpp"
#include "tavel/platform/platform.hpp"
#include "tavel/util/unicode.hpp"

extern char** environ;

namespace tavel::platform {
namespace fs = std::filesystem;
namespace {

// How long an opener is watched for a failure before it counts as started.
constexpr std::chrono::milliseconds OPEN_WATCH{3000};

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Starts argv detached from our standard streams. True when it is still
// running after `watch`, or ended with status 0 within it.
bool launch(const std::vector<std::string>& argv, std::chrono::milliseconds watch = OPEN_WATCH) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a Ctrl-C meant for us must not close what the user opened.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + watch;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

bool show_items(const fs::path& path) {
  const auto connection = dbus::connect(G_BUS_TYPE_SESSION);
  if (!connection) return false;
  const std::string url = file_url(path);
  const char* uris[] = {url.c_str(), nullptr};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, dbus::CALL_TIMEOUT_MS, nullptr, &error);
  g_clear_error(&error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string file_url(const fs::path& path) {
  return "file://" + util::percent_encode(path.string(), "/-_.~");
}

bool open_path(const std::string& target) {
  if (target.empty()) return false;
  return launch({"xdg-open", target});
}

bool reveal(const fs::path& path) {
  if (show_items(path)) return true;
  std::error_code ec;
  const fs::path folder = fs::is_directory(path, ec) ? path : path.parent_path();
  return open_path(folder.string());
}

bool open_in_text_editor(const fs::path& path) {
  GAppInfo* editor = g_app_info_get_default_for_type("text/plain", FALSE);
  if (editor) {
    GFile* file = g_file_new_for_path(path.c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch(editor, files, nullptr, &error);
    g_clear_error(&error);
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(editor);
    if (ok) return true;
  }
  return open_path(path.string());
}

bool open_notification_settings() {
  if (!on_path("gnome-control-center")) return false;
  return launch({"gnome-control-center", "notifications"});
}

std::string os_version() {
  // os-release: KEY=value lines, values possibly quoted.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::istringstream lines(read_text(file));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (!value.empty()) return value;
    }
  }
  return "unknown";
}

std::string architecture() {
  utsname u{};
  if (::uname(&u) != 0 || !*u.machine) return "unknown";
  return u.machine;
}

std::string application_id_for(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  if (dir.filename() != "bin") return {};
  std::error_code ec;
  const fs::path entry = dir.parent_path() / "share" / "applications" / (std::string(APP_ID) + ".desktop");
  return fs::is_regular_file(entry, ec) ? std::string(APP_ID) : std::string();
}

std::string application_id() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return application_id_for(exe);
}

}  // namespace tavel::platform
