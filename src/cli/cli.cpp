// The command line's main: parse, load the local environment files, resolve
// the inputs, check that the output folder can be written, then run the
// stages with the run log. Exit statuses: 0 done, 1 stopped (the message
// alone on standard error) or failed unexpectedly, 2 usage error or an output
// folder that cannot be written (at the start, or filled up during the run),
// 130 stopped by the user (Ctrl-C).
#include "cli/cli.hpp"

#include <cxxabi.h>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "cli/args.hpp"
#include "cli/env_file.hpp"
#include "cli/interrupt.hpp"
#include "cli/run_log.hpp"
#include "cli/stages.hpp"
#include "tavel/analysis/shard.hpp"
#include "tavel/app/project_lock.hpp"
#include "tavel/intake/scan.hpp"
#include "tavel/timing/timecode.hpp"
#include "tavel/util/errors.hpp"
#include "tavel/util/files.hpp"
#include "tavel/util/numbers.hpp"
#include "tavel/util/unicode.hpp"

namespace tavel::cli {

namespace {

// Messages may quote file names: their control characters are spelled out.
void print(std::FILE* stream, const std::string& text) {
  const std::string shown = util::printable(text);
  std::fwrite(shown.data(), 1, shown.size(), stream);
  std::fflush(stream);
}

void print_line(std::string_view line) { print(stdout, std::string(line) + "\n"); }

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? name.get() : type.name();
}

// The stages the command asks for, on resolved paths whose output folder
// passed the writing test.
int run_stages(const Options& options, const intake::Paths& paths) {
  const std::string& cmd = options.command;

  // Held until the command ends; a second run on the folder is refused here.
  const std::optional<analysis::Shard> shard =
      options.shard ? analysis::parse_shard(*options.shard) : std::nullopt;
  const app::ProjectLock lock = app::lock_project(paths.out, shard);
  // What runs that crashed here left half-written goes before this one starts.
  if (lock.warning().empty()) util::remove_orphaned_temporaries(paths.out);

  RunLog run_log(paths.out);
  Log log = run_log.callback();
  if (shard) {
    // The shards of one analysis share run.log: each of their lines says whose it is.
    log = [&run_log, tag = "[" + analysis::shard_text(*shard) + "] "](std::string_view line) {
      run_log(tag + std::string(line));
    };
  }
  const auto started = std::chrono::steady_clock::now();
  log("== " + cmd + " " + paths.name + "（out=" + paths.out.string() + "）");
  log(intake::summary(paths.sources));
  if (!lock.warning().empty()) log(lock.warning());

  if (cmd == "analyze" || cmd == "run") {
    stages::analyze(paths.sources, paths.out, options.fps, judge_for(options, stages::DEFAULT_JUDGE),
                    model_for(options, stages::DEFAULT_MODEL), options.force, options.workers, log,
                    options.sync_trust.value_or(std::string(analysis::DEFAULT_SYNC_TRUST)),
                    !options.bench_without_sync_check, shard,
                    options.ltc.value_or(std::string(analysis::LTC_AUTO)));
  }
  if (cmd == "build" || cmd == "run") {
    stages::build(paths.sources, paths.out, intake::xml(paths), options.fps,
                  sequence_name_for(options, paths.name), options.gap, options.per_cut, log,
                  exports_for(options));
  }

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  log("== " + cmd + " 終了 " + util::fixed(elapsed.count(), 1) + "s");
  return 0;
}

int run_command(const Options& options) {
  const std::string& cmd = options.command;
  if (cmd == "selftest") return stages::selftest(options.notify);
  if (cmd == "init") {
    stages::init_project(options.project_dir, options.from_app, print_line);
    return 0;
  }

  for (const auto& file : env_file_locations()) load_env_file(file);

  // An unsupported rate stops here, before anything is written.
  timing::from_fps(options.fps);

  const intake::Paths paths =
      intake::resolve(options.project, options.sheet, options.media, options.audio, options.out);

  // An output folder that cannot be written, from the start or once the disk
  // has filled up: the reason, and where else to write.
  const auto unwritable = [&paths](const std::string& reason) {
    print(stdout, reason + "\n書き込めるフォルダを --out <フォルダ> で指定してください（例: --out ~/Desktop/" +
                      paths.name + "_" + std::string(intake::OUT_DIRNAME) + "）。\n");
    return 2;
  };
  if (const auto reason = intake::writable_error(paths.out)) return unwritable(*reason);
  try {
    try {
      return run_stages(options, paths);
    } catch (const std::system_error& e) {
      // run.log itself, written between the stages.
      intake::stop_if_unwritable(paths.out, e);
      throw;
    }
  } catch (const OutputNotWritable& full) {
    return unwritable(full.what());
  }
}

}  // namespace

int main(const std::vector<std::string>& args) {
  try {
    const ParseResult parsed = parse(args);
    if (const auto* help = std::get_if<Help>(&parsed)) {
      print(stdout, help->text);
      return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
      print(stderr, render(*error));
      return 2;
    }
    return run_command(std::get<Options>(parsed));
  } catch (const Interrupted&) {
    print(stderr, "中断しました\n");
    return INTERRUPTED_STATUS;
  } catch (const StopError& stop) {
    print(stderr, std::string(stop.what()) + "\n");
    return 1;
  } catch (const std::exception& error) {
    print(stderr, std::string(PROG) + ": unexpected error (" + type_name(typeid(error)) + "): " +
                      error.what() + "\nPlease report this message together with the command you ran.\n");
    return 1;
  } catch (...) {
    print(stderr, std::string(PROG) +
                      ": unexpected error of an unknown kind\n"
                      "Please report this message together with the command you ran.\n");
    return 1;
  }
}

}  // namespace tavel::cli
