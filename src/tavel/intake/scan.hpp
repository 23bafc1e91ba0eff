// Project folder scan and output location: walks the project folder for clips,
// recorder WAVs and script sheets, and decides where the outputs go.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tavel/intake/file_list.hpp"

namespace tavel::intake {

inline constexpr std::string_view OUT_DIRNAME = "TAVEL_TOOLS";
inline constexpr std::size_t MAX_FILES = 200000;
extern const std::set<std::string, std::less<>> VIDEO_EXT;  // ".mov", ".mp4", ".mxf"
extern const std::set<std::string, std::less<>> AUDIO_EXT;  // ".wav", ".bwf"
extern const std::set<std::string, std::less<>> SHEET_EXT;  // ".xlsx"

struct Sources {
  std::optional<std::filesystem::path> root;
  FileList videos;  // each list in path order (path_less)
  FileList wavs;
  FileList sheets;
};

// "素材 12 / WAV 10 / 表 1 を見つけました"
std::string summary(const Sources& sources);

struct Paths {
  std::string name;
  Sources sources;
  std::filesystem::path out;
};

// out / (name + ".xml")
std::filesystem::path xml(const Paths& paths);

bool skip_dir(std::string_view name);
bool skip_file(std::string_view name);

// Breadth-first list of the files below `root`, at most `limit` of them
// (see scan.cpp for the rules). Paths are `root` joined with the names found,
// so a linked folder's files keep the link's spelling.
std::vector<std::filesystem::path> walk(const std::filesystem::path& root, std::size_t limit = MAX_FILES);
Sources scan(const std::filesystem::path& root);
FileList scan_only(const std::filesystem::path& root, const std::set<std::string, std::less<>>& extensions);
// Component-wise path order, each component by character code.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_text_less(std::string_view a, std::string_view b);
void sort_all(Sources& sources);
std::filesystem::path out_dir_for(const std::filesystem::path& project);

// Nothing when `out` can be written (created if missing), else a one-line reason.
std::optional<std::string> writable_error(const std::filesystem::path& out);

// Throws OutputNotWritable, in writable_error's words, when `failure` means
// that `out` takes no more files (refuses_every_write); returns otherwise, for
// the caller to rethrow. Stages call it on every system error of a write.
void stop_if_unwritable(const std::filesystem::path& out, const std::system_error& failure);

// Resolves the command line's or the window's inputs; throws StopError with
// the user-facing message when an input is missing.
Paths resolve(const std::optional<std::string>& project, const std::optional<std::string>& sheet,
              const std::optional<std::string>& media, const std::optional<std::string>& audio,
              const std::optional<std::string>& out);

}  // namespace tavel::intake
