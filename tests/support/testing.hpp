// Small helpers shared by the test executables: scratch folders, file I/O,
// and the location of the shared real-data folder and the built executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/media/process.hpp"

namespace tavel::testing {

// A fresh folder under the system temp folder, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A small file system (tmpfs of `size`, e.g. "3m") mounted on `dir`, created
// if missing, for the life of the object: a disk that can be filled. Where
// mounting is not permitted (not root), `why_not` says so, for a skip.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& dir, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& why_not() const { return why_not_; }
  // Fills the disk with the file "filler", then gives back `free_kb` KiB.
  void fill_leaving(std::uintmax_t free_kb) const;

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

// Writes `content` to `path`, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// An xmeml text less the attributes and the element only Premiere Pro reads,
// so that it can be held to the published v5 DTD.
std::string without_premiere_extensions(std::string xmeml);

// The folder of real camera, recorder and spreadsheet files that sits beside
// the checkout (TAVEL_SHARED_DIR/realdata), or nothing when it is absent.
std::optional<std::filesystem::path> realdata_dir();

// Path of the built orvane-tavel executable (set by CTest).
std::filesystem::path binary_path();

// Runs the built executable with `args` after its own name and returns what it
// did. Without a timeout in `options`, the run is limited to 60 s so that a
// hanging command fails its test instead of the whole suite.
media::ProcessResult run_binary(const std::vector<std::string>& args, media::RunOptions options = {});

// Path of the source checkout (set by CTest).
std::filesystem::path source_dir();

// A loopback port that nothing listens on: bound once by the system's
// choice, then closed again. A connection there is refused.
int free_loopback_port();

// `text` with every %XX replaced by the byte it stands for, as a file URL
// written by the timeline files spells its path.
std::string percent_decoded(std::string_view text);

}  // namespace tavel::testing

// Skips the current test with a reason when the shared real-data folder is not
// beside this checkout; otherwise binds `var` to it.
#define TAVEL_REQUIRE_REALDATA(var)                                                \
  const auto var##_opt = ::tavel::testing::realdata_dir();                         \
  if (!var##_opt) GTEST_SKIP() << "real-data folder ../shared/realdata not found"; \
  const std::filesystem::path var = *var##_opt
