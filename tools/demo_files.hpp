// Writing a generated shoot: its output folder (new, empty, or one this tool
// wrote before), its files written side by side, one ffmpeg run each, and
// truth.json, which lists them.
#pragma once

#include <xlsxwriter.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace demo {

// A mistake in what the tool was asked: the command line's status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One file of a generated shoot and how to write it under the project folder.
struct ShootFile {
  std::filesystem::path path;  // relative to the project folder
  std::function<void(const std::filesystem::path& root)> write;
};

// A generated shoot: its files, and truth.json (which lists them). `truth`
// says "complete": false; write_shoot sets it once every file is written.
struct Shoot {
  std::vector<ShootFile> files;
  nlohmann::ordered_json truth;
};

// The value of truth.json's "generator", by which a later run knows the folder.
inline constexpr const char* GENERATOR = "make_demo_project";

// Prepares the folder, writes truth.json (incomplete), then every file, then
// truth.json again, complete. A run that fails halfway still leaves the list
// of its files, so the next run may replace them.
void write_shoot(const std::filesystem::path& root, Shoot shoot);

// Runs ffmpeg with `input` on its standard input; `what` names the file
// written, for the message when it fails.
void run_ffmpeg(const std::vector<std::string>& args, std::string input, const std::string& what);

// Float samples as the bytes of ffmpeg's f32le.
std::string float_bytes(const std::vector<float>& samples);

// Throws for a failed call of the workbook writer, naming `what`.
void check_xlsx(lxw_error error, const std::string& what);

}  // namespace demo
