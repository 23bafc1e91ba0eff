/*
 * Puts a planned shoot on disk without touching work that is not its own. write_shoot clears the
 * folder through prepare_out, makes the subfolders, stores truth.json and hands one job per file
 * to run_jobs, whose threads share a job counter and the first failure. A failure there is thrown
 * on, so truth.json is marked complete only after every job has succeeded. The functions outside
 * that path turn a failed ffmpeg run or workbook call into an exception, and samples into bytes.
 */
#include "demo_files.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "tavel/media/process.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace demo {
namespace {

constexpr const char* TRUTH_FILE = "truth.json";

struct Job {
  std::string what;  // relative path, for messages
  std::function<void()> run;
};

// The output folder: new, empty, or one this tool wrote before. Anything else
// is left untouched, since the folder may be the user's real work.

fs::path safe_relative(const std::string& text) {
  const fs::path p(text);
  if (text.empty() || p.is_absolute()) return {};
  for (const auto& part : p) {
    // The text comes from a file on disk: an entry such as ../clip.mov gives an empty path, which
    // prepare_out skips instead of removing something outside the folder.
    if (part == ".." || part == ".") return {};
  }
  return p;
}

void prepare_out(const fs::path& out) {
  std::error_code ec;
  if (!fs::exists(out, ec)) {
    fs::create_directories(out);
    return;
  }
  if (!fs::is_directory(out, ec)) throw UsageError(out.string() + " exists and is not a folder");
  if (fs::is_empty(out, ec)) return;

  const fs::path truth = out / TRUTH_FILE;
  ordered_json previous;
  if (fs::is_regular_file(truth, ec)) {
    std::ifstream in(truth);
    // With exceptions off, broken JSON gives a discarded value that is no object, so it is refused
    // below just like a missing file.
    previous = ordered_json::parse(in, nullptr, false);
  }
  // is_object comes first because value() throws on other types; a missing "files" reads as null
  // and is refused too.
  if (!previous.is_object() || previous.value("generator", "") != GENERATOR ||
      !previous["files"].is_array()) {
    throw UsageError(out.string() +
                     " already holds files that this tool did not write; give a new or empty folder");
  }
  // Only what the earlier run listed goes; an analysis output folder or
  // anything the user added stays.
  for (const auto& entry : previous["files"]) {
    if (!entry.is_string()) continue;
    const fs::path rel = safe_relative(entry.get<std::string>());
    if (!rel.empty()) fs::remove(out / rel, ec);
  }
  // The list goes after the files it names, so a clean-up cut short can be repeated; a file
  // already gone is no error.
  fs::remove(truth, ec);
  fs::remove(out / (std::string(TRUTH_FILE) + ".tmp"), ec);
}

void run_jobs(std::vector<Job>& jobs) {
  // hardware_concurrency may return 0, which the clamp raises to 1; 16 cores give 4.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;  // guarded by lock
  const auto work = [&] {
    // The atomic fetch gives each index to one thread only. After a failure the threads stop at
    // their next check, while jobs already running finish.
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      {
        std::lock_guard guard(lock);
        if (failure) return;
      }
      try {
        jobs[i].run();
        std::lock_guard guard(lock);
        std::cout << "  " << jobs[i].what << "\n" << std::flush;
      } catch (...) {
        std::lock_guard guard(lock);
        // An exception leaving a thread would end the program, so the first is kept and rethrown
        // after the joins.
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < std::min<std::size_t>(workers, jobs.size()); ++k) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

void write_truth(const fs::path& root, const ordered_json& truth) {
  const fs::path path = root / TRUTH_FILE;
  const fs::path temp = root / (std::string(TRUTH_FILE) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary);
    out << truth.dump(2) << "\n";
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  // The inner block has closed the stream by now, so the rename swaps in a fully written file.
  fs::rename(temp, path);
}

}  // namespace

void run_ffmpeg(const std::vector<std::string>& args, std::string input, const std::string& what) {
  tavel::media::RunOptions options;
  options.input = std::move(input);
  tavel::media::ProcessResult result;
  try {
    result = tavel::media::run(args, options);
  } catch (const tavel::media::ToolNotFound& e) {
    throw std::runtime_error(
        fmt::format("cannot start ffmpeg ({}); install it (scripts/setup does)", e.what()));
  }
  if (result.exit_status != 0) {
    throw std::runtime_error(
        fmt::format("ffmpeg failed on {} (status {}): {}", what, result.exit_status, result.err));
  }
}

std::string float_bytes(const std::vector<float>& samples) {
  static_assert(sizeof(float) == 4);
  std::string bytes(samples.size() * 4, '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size());  // f32le: hosts here are little-endian
  return bytes;
}

void check_xlsx(lxw_error error, const std::string& what) {
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error(fmt::format("cannot write the sheet ({}): {}", what, lxw_strerror(error)));
  }
}

void write_shoot(const fs::path& root, Shoot shoot) {
  prepare_out(root);
  for (const auto& f : shoot.files) fs::create_directories(root / f.path.parent_path());
  write_truth(root, shoot.truth);
  std::vector<Job> jobs;
  // The jobs hold references into shoot.files and to root. Both outlive run_jobs, which joins its
  // threads before returning, but the vector must not change meanwhile.
  for (const auto& f : shoot.files) jobs.push_back({f.path.generic_string(), [&f, &root] { f.write(root); }});
  run_jobs(jobs);
  shoot.truth["complete"] = true;
  write_truth(root, shoot.truth);
}

}  // namespace demo
