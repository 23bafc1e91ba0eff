// The walk reads folders with opendir/readdir rather than
// std::filesystem::directory_iterator: the entry type from readdir answers
// "is this a folder?" for nearly every entry without a stat call, which keeps
// a walk over a large shoot close to the speed of `find`. Only links and
// entries of unknown type (some network file systems) are stat'ed.
//
// Folders are told apart by device and inode of the opened folder rather than
// by their real path text: the two name the same folder, and this costs one
// fstat instead of a realpath that would lstat every component of every folder.
#include "tavel/intake/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "tavel/i18n/messages.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/paths.hpp"
#include "tavel/util/unicode.hpp"

namespace fs = std::filesystem;

namespace tavel::intake {

const std::set<std::string, std::less<>> VIDEO_EXT = {".mov", ".mp4", ".mxf"};
const std::set<std::string, std::less<>> AUDIO_EXT = {".wav", ".bwf"};
const std::set<std::string, std::less<>> SHEET_EXT = {".xlsx"};

namespace {

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ULL ^
                                      static_cast<std::uint64_t>(id.dev));
  }
};

// One folder entry; its name lives in the walk's shared buffer, so that
// long camera-file names cost no allocation each.
struct Entry {
  std::size_t offset;
  std::size_t length;
  unsigned char type;
};

// Closes the folder stream on every way out of a listing.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) closedir(dir);
  }
};

// The separator between a folder's path and a name in it: none after a
// folder path that ends in one already (the root "/").
std::string_view joiner(std::string_view folder) { return folder.empty() || folder.back() != '/' ? "/" : ""; }

// Lists from scan() arrive sorted already; checking first keeps a re-sort of
// a large project linear.
void sort_paths(FileList& list) {
  const auto less = [&](std::size_t a, std::size_t b) { return path_text_less(list.text(a), list.text(b)); };
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (std::is_sorted(order.begin(), order.end(), less)) return;
  std::sort(order.begin(), order.end(), less);
  FileList sorted;
  for (const std::size_t i : order) sorted.push_back(list.text(i));
  list = std::move(sorted);
}

// Missing inputs stop the stage in Japanese whatever the language setting.
[[noreturn]] void stop(const std::string& message) { throw StopError(message); }

// The project name is the last component of `folder`; a folder at the top of
// the file system has none, and an empty name would give a hidden ".xml".
std::string name_of(const fs::path& folder, const fs::path& out) {
  // Shown with U+FFFD where the folder name is not UTF-8: the name goes into
  // the XML, the reports and the window.
  std::string name = util::shown_utf8(folder.filename().native());
  if (name.empty()) name = util::shown_utf8(out.filename().native());
  if (name.empty()) name = std::string(OUT_DIRNAME);
  return name;
}

}  // namespace

std::string summary(const Sources& sources) {
  return "素材 " + std::to_string(sources.videos.size()) + " / WAV " + std::to_string(sources.wavs.size()) +
         " / 表 " + std::to_string(sources.sheets.size()) + " を見つけました";
}

fs::path xml(const Paths& paths) { return paths.out / (paths.name + ".xml"); }

bool skip_dir(std::string_view name) { return name == OUT_DIRNAME || name.starts_with('.'); }

bool skip_file(std::string_view name) { return name.starts_with('.') || name.starts_with("~$"); }

namespace {

// What one walk found: the folder tree it went through, each folder's files
// and subfolders in name order. A file is kept as the offset of its name in
// the walk's names rather than as a joined path, so that finding a file
// allocates nothing.
struct Walked {
  // Every folder queued, as its path with a "/" at the end; the root first.
  std::vector<std::string> folders;
  // Per folder, its files (offset of the name in `names`) and subfolders
  // (~index into `folders`). A folder queued but then dropped has none.
  std::vector<std::vector<std::ptrdiff_t>> children;
  // Every listing's names, each followed by a NUL (for fstatat, and so that
  // an offset alone names a file).
  std::string names;

  std::string_view name(std::ptrdiff_t offset) const { return names.data() + offset; }
};

// Whether `name`'s extension, in any letter case, is one of `extensions`.
bool has_extension(std::string_view name, const std::set<std::string, std::less<>>& extensions) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot);
  char lower[8];
  if (ext.size() > sizeof lower) return false;  // longer than any extension taken
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return extensions.contains(std::string_view(lower, ext.size()));
}

// Breadth-first over the folders below `root`, each folder's entries in name
// order, up to `limit` files.
Walked walk_tree(const fs::path& root, std::size_t limit) {
  Walked walked;
  // An empty root names no folder (and must not become "/").
  if (limit == 0 || root.empty()) return walked;
  walked.folders.push_back(root.native() + std::string(joiner(root.native())));
  walked.children.emplace_back();
  std::string& names = walked.names;
  std::unordered_set<FolderId, FolderIdHash> visited;
  std::vector<Entry> entries;
  std::size_t files = 0;

  // Folders are indexed in the order they are queued, so the queue is the
  // index range not yet listed.
  for (std::size_t folder = 0; folder < walked.folders.size(); ++folder) {
    // open() follows links, so a linked folder is identified by its target.
    const int fd = open(walked.folders[folder].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !visited.insert(FolderId{st.st_dev, st.st_ino}).second) {
      close(fd);
      continue;
    }
    DirCloser dir{fdopendir(fd)};
    if (!dir.dir) {
      close(fd);
      continue;
    }

    entries.clear();
    const std::size_t listing_start = names.size();
    bool listed = true;
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir.dir);
      if (!entry) {
        listed = errno == 0;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back(Entry{names.size(), name.size(), entry->d_type});
      names.append(name.data(), name.size() + 1);
    }
    // A folder whose listing broke off is dropped whole, as one that cannot
    // be opened: a half listing would make the result depend on luck.
    if (!listed) {
      names.resize(listing_start);
      continue;
    }

    // std::string compares bytes as unsigned values: character-code order.
    const auto name_of_entry = [&](const Entry& e) {
      return std::string_view(names).substr(e.offset, e.length);
    };
    std::sort(entries.begin(), entries.end(),
              [&](const Entry& a, const Entry& b) { return name_of_entry(a) < name_of_entry(b); });

    const int dfd = dirfd(dir.dir);
    for (const Entry& entry : entries) {
      const std::string_view name = name_of_entry(entry);
      bool is_folder = entry.type == DT_DIR;
      // Only regular files: a named pipe, socket or device called "x.mov"
      // would block whoever opens it.
      bool is_file = entry.type == DT_REG;
      if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
        struct stat target {};
        // A dangling or unreadable link is neither folder nor file.
        if (fstatat(dfd, names.data() + entry.offset, &target, 0) != 0) continue;
        is_folder = S_ISDIR(target.st_mode);
        is_file = S_ISREG(target.st_mode);
      }
      if (is_folder) {
        if (skip_dir(name)) continue;
        walked.children[folder].push_back(~static_cast<std::ptrdiff_t>(walked.folders.size()));
        walked.folders.push_back(walked.folders[folder] + std::string(name) + "/");
        walked.children.emplace_back();
      } else if (is_file && !skip_file(name)) {
        walked.children[folder].push_back(static_cast<std::ptrdiff_t>(entry.offset));
        if (++files >= limit) return walked;
      }
    }
  }
  return walked;
}

// The walk's files with one of `extensions`, in component-wise path order:
// every file's path is the root joined with the names along the tree, and
// each folder's entries are in name order, so a depth-first pass lists them
// in that order without comparing a single path.
FileList found_with(const Walked& walked, const std::set<std::string, std::less<>>& extensions) {
  FileList found;
  if (walked.folders.empty()) return found;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};  // folder, next child
  while (!stack.empty()) {
    const auto [folder, next] = stack.back();
    if (next == walked.children[folder].size()) {
      stack.pop_back();
      continue;
    }
    ++stack.back().second;
    const std::ptrdiff_t child = walked.children[folder][next];
    if (child < 0) {
      stack.emplace_back(static_cast<std::size_t>(~child), 0);
    } else if (has_extension(walked.name(child), extensions)) {
      found.push_back(walked.folders[folder], walked.name(child));
    }
  }
  return found;
}

}  // namespace

std::vector<fs::path> walk(const fs::path& root, std::size_t limit) {
  const Walked walked = walk_tree(root, limit);
  std::vector<fs::path> files;
  for (std::size_t folder = 0; folder < walked.children.size(); ++folder) {
    for (const std::ptrdiff_t child : walked.children[folder]) {
      if (child >= 0) files.emplace_back(walked.folders[folder] + std::string(walked.name(child)));
    }
  }
  return files;
}

Sources scan(const fs::path& root) {
  Sources sources;
  sources.root = root;
  const Walked walked = walk_tree(root, MAX_FILES);
  sources.videos = found_with(walked, VIDEO_EXT);
  sources.wavs = found_with(walked, AUDIO_EXT);
  sources.sheets = found_with(walked, SHEET_EXT);
  return sources;
}

FileList scan_only(const fs::path& root, const std::set<std::string, std::less<>>& extensions) {
  return found_with(walk_tree(root, MAX_FILES), extensions);
}

bool path_less(const fs::path& a, const fs::path& b) { return path_text_less(a.native(), b.native()); }

bool path_text_less(std::string_view x, std::string_view y) {
  const bool x_absolute = x.starts_with('/');
  const bool y_absolute = y.starts_with('/');
  if (x_absolute != y_absolute) return y_absolute;  // relative paths first, as std::filesystem does

  // The text both share up to the last separator before they differ holds the
  // same components in both, so the comparison starts after it.
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(x.begin(), x.begin() + std::min(x.size(), y.size()), y.begin()).first - x.begin());
  const std::size_t slash = x.substr(0, common).rfind('/');
  std::size_t i = slash == std::string_view::npos ? 0 : slash;
  std::size_t j = i;
  // Component by component; repeated and trailing separators add no component.
  for (;;) {
    while (i < x.size() && x[i] == '/') ++i;
    while (j < y.size() && y[j] == '/') ++j;
    if (i == x.size()) return j < y.size();
    if (j == y.size()) return false;
    std::size_t x_end = x.find('/', i);
    std::size_t y_end = y.find('/', j);
    if (x_end == std::string_view::npos) x_end = x.size();
    if (y_end == std::string_view::npos) y_end = y.size();
    const int order = x.substr(i, x_end - i).compare(y.substr(j, y_end - j));
    if (order != 0) return order < 0;
    i = x_end;
    j = y_end;
  }
}

void sort_all(Sources& sources) {
  sort_paths(sources.videos);
  sort_paths(sources.wavs);
  sort_paths(sources.sheets);
}

fs::path out_dir_for(const fs::path& project) { return project / OUT_DIRNAME; }

namespace {

std::string not_writable(const fs::path& out, int error) {
  return i18n::t("err_not_writable", {{"path", out.string()}, {"reason", std::generic_category().message(error)}});
}

}  // namespace

void stop_if_unwritable(const fs::path& out, const std::system_error& failure) {
  if (refuses_every_write(failure.code())) throw OutputNotWritable(not_writable(out, failure.code().value()));
}

std::optional<std::string> writable_error(const fs::path& out) {
  const auto failure = [&](int error) -> std::optional<std::string> { return not_writable(out, error); };

  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return failure(ec.value());
  // create_directories reports success when `out` already exists, even as a file.
  if (!fs::is_directory(out, ec)) return failure(ec ? ec.value() : ENOTDIR);

  // A name of this process's own: runs started together (the shards of a
  // cluster job) each probe without touching another's file.
  const fs::path probe = util::temporary_path(out / ".write_test");
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return failure(errno);
  // close() is where a full or failing network volume reports a lost write.
  const int close_error = close(fd) == 0 ? 0 : errno;
  // Gone already is as good as removed (a cleaner of the folder got there first).
  const int unlink_error = unlink(probe.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  if (close_error != 0) return failure(close_error);
  if (unlink_error != 0) return failure(unlink_error);
  return std::nullopt;
}

Paths resolve(const std::optional<std::string>& project, const std::optional<std::string>& sheet,
              const std::optional<std::string>& media, const std::optional<std::string>& audio,
              const std::optional<std::string>& out) {
  Sources sources;
  std::optional<fs::path> project_dir;
  std::optional<fs::path> out_dir;
  std::error_code ec;

  if (project) {
    const fs::path dir = util::resolve_path(*project);
    if (!fs::is_directory(dir, ec)) stop("プロジェクトフォルダが見つかりません: " + dir.string());
    project_dir = dir;
    sources = scan(dir);
    if (!out) out_dir = out_dir_for(dir);
  }

  const auto folder = [&](const std::string& given, const char* label) {
    const fs::path dir = util::resolve_path(given);
    if (!fs::is_directory(dir, ec)) stop(std::string(label) + "が見つかりません: " + dir.string());
    return dir;
  };
  if (media) sources.videos = scan_only(folder(*media, "映像フォルダ"), VIDEO_EXT);
  if (audio) sources.wavs = scan_only(folder(*audio, "録音フォルダ"), AUDIO_EXT);

  if (sheet) {
    const fs::path file = util::resolve_path(*sheet);
    if (!fs::is_regular_file(file, ec)) stop("スクリプト表が見つかりません: " + file.string());
    sources.sheets = {file};
  }

  if (!out_dir && !out) stop("--project（プロジェクトフォルダ）か --out を指定してください");
  // The project's own output folder is resolved too: TAVEL_TOOLS may be a link
  // to another volume.
  out_dir = util::resolve_path(out ? *out : out_dir->string());

  if (!project_dir && sources.videos.empty() && sources.wavs.empty() && sources.sheets.empty()) {
    stop("--project（プロジェクトフォルダ）を指定してください");
  }

  Paths paths;
  paths.name = project_dir ? name_of(*project_dir, *out_dir) : name_of(out_dir->parent_path(), *out_dir);
  sort_all(sources);
  paths.sources = std::move(sources);
  paths.out = std::move(*out_dir);
  return paths;
}

}  // namespace tavel::intake
