// The platform layer: the one interface through which the rest of the program
// reaches facilities that differ between operating systems (preferred
// language, user folders, volumes, keep-awake, desktop notifications, opening
// and revealing files). Each facility is declared here once and implemented
// in one file per platform under platform/<os>/; the build picks the files,
// so shared code carries no #ifdef.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::platform {

// The user's most preferred language as the system spells it ("ja-JP",
// "ja_JP.UTF-8", "en"), or "" when the system names none.
//
// Linux: the first non-empty entry of LANGUAGE (a colon-separated list), else
// the first of LC_ALL, LC_MESSAGES, LANG that is set to a real locale. Empty
// values and the portable locales "C" and "POSIX" (with or without an
// encoding, "C.UTF-8") name no language and are skipped. The value is
// returned as written, trimmed of white space. Read afresh on every call, so
// a changed environment takes effect at once.
std::string preferred_language();

// The first language of `defaults read -g AppleLanguages` output, "" when it
// names none. Each line is trimmed of white space, then of '"' and ',' at both
// ends; empty lines and lines starting with '(' or ')' are skipped.
std::string first_apple_language(std::string_view defaults_output);

// Folders that may hold the program's shipped data files (its resources, such
// as data/script_sheet_v3.xlsx), most likely first; the caller takes the first
// that holds the file it wants. macOS: the bundle's Resources folder.
//
// Linux: the folder of the running executable, its parent (a build tree keeps
// data/ at its top, the executable one level down), and ../share/orvane-tavel
// beside it (an installed bin/ folder). Empty when the executable's location
// cannot be learned.
std::vector<std::filesystem::path> resource_dirs();

// ---------------------------------------------------------------------------
// User folders

// The user's home folder ($HOME, else the password database; "/" when neither
// names one).
std::filesystem::path home_dir();

// The per-user folder under which programs keep their settings (macOS:
// ~/Library/Application Support). Linux: $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config.
std::filesystem::path support_dir();

// The user's Desktop and Downloads folders (they may not exist). Linux: the
// XDG_DESKTOP_DIR and XDG_DOWNLOAD_DIR entries of user-dirs.dirs in the
// configuration folder, else ~/Desktop and ~/Downloads.
std::filesystem::path desktop_dir();
std::filesystem::path downloads_dir();

// The folder that a user-dirs.dirs text names for `key` ("XDG_DESKTOP_DIR"),
// with "$HOME" replaced by `home`; nothing when the key is missing, its value
// is neither "$HOME/..." nor absolute, or it names the home folder itself
// (which by convention means the folder is switched off).
std::optional<std::filesystem::path> user_dir_entry(std::string_view user_dirs_text, std::string_view key,
                                                    const std::filesystem::path& home);

// ---------------------------------------------------------------------------
// Volumes

// The volume (mounted file system) that holds a path: its name and its file
// system UUID, each empty when it cannot be learned. Both empty for a path
// that does not exist. Cheap enough to ask at every redraw: no tool is started.
//
// Linux: the mount point holding the path (from /proc/self/mountinfo), named
// by its last component ("/" for the root), and the UUID under which
// /dev/disk/by-uuid lists its device.
struct Volume {
  std::string name;
  std::string uuid;
};
Volume volume_of(const std::filesystem::path& path);

// One line of /proc/<pid>/mountinfo, with the octal escapes of the mount
// point and source undone.
struct Mount {
  std::string mount_point;
  std::string source;  // the device, such as /dev/sdb1, or a pseudo name
  std::string fs_type;
  unsigned major = 0;  // st_dev of files on the mount
  unsigned minor = 0;
};

// The lines of a mountinfo text that parse; malformed lines are skipped.
std::vector<Mount> parse_mountinfo(std::string_view text);

// Of `mounts`, the one whose mount point holds the absolute, link-free path
// `path`: the longest mount point that is `path` or one of its parents; when
// several mounts share that point, the last one (it hides the others).
std::optional<Mount> mount_holding(const std::vector<Mount>& mounts, const std::filesystem::path& path);

// The UUID of the device of `mount` among the links of `by_uuid_dir` (such as
// /dev/disk/by-uuid): the name of the link that leads to the same device
// node (same device number, or same resolved path as the mount's source).
// Empty when none does.
std::string uuid_of_mount(const Mount& mount, const std::filesystem::path& by_uuid_dir);

// ---------------------------------------------------------------------------
// Processors

// How many processors this process may run on: those its affinity allows
// (a batch scheduler's share of a node), at least 1. macOS: the active
// processors.
//
// Linux: the processors in the process's affinity mask, else the online ones.
int cpu_count();

// ---------------------------------------------------------------------------
// Memory

// Bytes of memory this process may still take without pushing other
// programs' memory out or meeting its control group's limit; nothing when the
// system says neither.
//
// Linux: the least of MemAvailable in /proc/meminfo and, for the process's
// memory control group and every group above it, the group's limit less what
// it holds (its inactive file cache, which the kernel drops first, counted as
// free): memory.max, memory.current and memory.stat under /sys/fs/cgroup
// (cgroup v2), or memory.limit_in_bytes, memory.usage_in_bytes and memory.stat
// under /sys/fs/cgroup/memory (v1). A limit of "max", or v1's page-rounded
// largest number, limits nothing. When the group named in /proc/self/cgroup
// is not below the mount (a container that sees its own group as the root),
// the mount's own group counts.
std::optional<std::uint64_t> memory_available();

// The same, read from the files below `root` instead of "/" (tests give it a
// made-up machine).
std::optional<std::uint64_t> memory_available_under(const std::filesystem::path& root);

// ---------------------------------------------------------------------------
// Keep-awake

// Keeps the machine from idle sleep and automatic suspend while it is held
// (closing the lid still sleeps). Move-only; released when destroyed. The
// hold also ends by itself when the process ends in any way, killed included,
// because the system ties it to a descriptor, and the desktop to a bus
// connection, that only this process holds.
class IdleInhibitor {
 public:
  IdleInhibitor() = default;
  // `desktop` is the desktop session's own hold (null for none); resetting
  // it releases that hold.
  explicit IdleInhibitor(int fd, std::shared_ptr<void> desktop = {})
      : fd_(fd), desktop_(std::move(desktop)) {}
  IdleInhibitor(IdleInhibitor&& other) noexcept : fd_(other.fd_), desktop_(std::move(other.desktop_)) {
    other.fd_ = -1;
  }
  IdleInhibitor& operator=(IdleInhibitor&& other) noexcept;
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;
  ~IdleInhibitor() { release(); }

  bool held() const { return fd_ >= 0 || desktop_ != nullptr; }
  void release() noexcept;

 private:
  int fd_ = -1;
  std::shared_ptr<void> desktop_;
};

// Asks the system to stay awake, giving `why` as the reason users see.
// Nothing when it cannot be asked (no service, refused, 5 s without answer).
//
// Linux: a "sleep:idle" inhibitor of systemd-logind in "block" mode (just
// "idle" where sleep may not be blocked), taken with the Inhibit call on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS chooses another bus); its descriptor is
// close-on-exec, so child processes such as ffmpeg never keep the machine
// awake after we are gone. Beside it, because desktops such as GNOME suspend
// on their own and heed only their session's inhibitors: suspend and idle
// inhibited through the XDG desktop portal, else the GNOME session manager,
// on the session bus. Held when either part is.
std::optional<IdleInhibitor> inhibit_idle(std::string_view why);

// ---------------------------------------------------------------------------
// Application identity

// The application id under which the program is installed (desktop entry and
// notification source), or "" when it runs from loose sources (a build folder).
// Linux: APP_ID when the executable sits in <prefix>/bin and
// <prefix>/share/applications/APP_ID.desktop exists.
inline constexpr std::string_view APP_ID = "jp.orvane.TavelTools";
std::string application_id();
std::string application_id_for(const std::filesystem::path& executable);

// ---------------------------------------------------------------------------
// Desktop notifications

// The system's notification service. Calls may come from any thread; each
// waits at most 5 s for the service.
//
// Linux: the freedesktop notification service (org.freedesktop.Notifications)
// on the session bus. A banner click reaches on_click through the service's
// "default" action.
class Notifications {
 public:
  // `bus_address` empty: the user's session bus (DBUS_SESSION_BUS_ADDRESS).
  explicit Notifications(std::string bus_address = {});
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // "authorized" when a notification server answers, "unavailable" when none
  // does. (There is no permission question on this platform.)
  std::string status();

  // Posts a banner with the default sound; true when the server accepted it.
  bool post(std::string_view title, std::string_view body);

  // Calls `on_click` (on a thread of its own) whenever the user clicks a
  // banner this object posted. Installs once: later calls change nothing and
  // return true. False when the service cannot be reached.
  bool on_click(std::function<void()> on_click);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide service on the user's session bus.
Notifications& notifications();

// Opens the system settings where the user allows or refuses notifications;
// true when that was asked. Linux: the desktop's settings tool
// (gnome-control-center notifications) when installed, else false.
bool open_notification_settings();

// ---------------------------------------------------------------------------
// Opening files

// Opens a file, folder or URL (mailto: included) with the user's default
// program. True when the opener started and did not report a failure within
// a few seconds. Linux: xdg-open, the path as an argument (never a shell).
bool open_path(const std::string& target);

// Shows a file selected in the file manager; falls back to opening the folder
// that holds it. Linux: the FileManager1 ShowItems call on the session bus.
bool reveal(const std::filesystem::path& path);

// Opens a text file in the user's text editor. Linux: the default program
// for text/plain, else xdg-open.
bool open_in_text_editor(const std::filesystem::path& path);

// A file: URL of an absolute path, every byte outside the unreserved set and
// "/" percent-encoded.
std::string file_url(const std::filesystem::path& path);

// ---------------------------------------------------------------------------
// Machine facts (no names or identifiers of the machine or its user)

// The operating system's product name and version ("Debian GNU/Linux 12
// (bookworm)"), or "unknown".
std::string os_version();
// The processor architecture as the system names it ("x86_64", "arm64").
std::string architecture();

}  // namespace tavel::platform
