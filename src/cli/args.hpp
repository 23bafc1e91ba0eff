// The command grammar: subcommands, their options and what a parse yields.
// The grammar itself is a table (grammar.cpp); the parser (args.cpp) and the
// usage and help texts (help.cpp) are driven by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavel/timeline/exports.hpp"

namespace tavel::cli {

// Program name shown in usage, help and error lines.
inline constexpr const char* PROG = "orvane-tavel cli";

// Everything a command line can set. Defaults are the grammar's defaults.
struct Options {
  std::string command;  // "analyze", "build", "init", "selftest" or "run"

  // Path options (analyze, build, run); passed on unchanged.
  std::optional<std::string> project;
  std::optional<std::string> sheet;
  std::optional<std::string> media;
  std::optional<std::string> audio;
  std::optional<std::string> out;
  double fps = 23.976;

  // Analysis options (analyze, run).
  std::optional<std::string> judge;
  bool no_vision = false;
  std::optional<std::string> vision_model;
  bool force = false;
  std::optional<int> workers;  // nothing: the analysis chooses from the machine
  std::optional<std::string> sync_trust;
  std::optional<std::string> ltc;
  bool bench_without_sync_check = false;  // hidden: for measuring what the check costs
  std::optional<std::string> shard;       // analyze only: "K/N", checked by the parser

  // Build options (build, run).
  int gap = 500;
  bool per_cut = false;
  std::optional<std::string> name;
  std::optional<std::string> format;          // "xmeml,fcpxml,ale", checked by the parser
  std::optional<std::string> fcpxml_version;  // one of timeline::FCPXML_VERSIONS
  std::optional<std::string> recorder_tracks;  // one of timeline::RECORDER_TRACKS_NAMES
  std::optional<std::string> multicam;         // one of timeline::MULTICAM_MODES

  // init
  std::string project_dir;
  bool from_app = false;

  // selftest
  bool notify = false;

  bool operator==(const Options&) const = default;
};

// The help option was given: print `text` on standard output, exit 0.
struct Help {
  std::string text;
};

// The arguments do not fit the grammar: exit 2 after printing render().
struct UsageError {
  std::string usage;    // the usage line of the level where the error was found
  std::string prog;     // "orvane-tavel cli" or "orvane-tavel cli <command>"
  std::string message;  // one line, without the "error:" prefix
};

// The usage line and the one error line, each ending in a line break.
std::string render(const UsageError& error);

using ParseResult = std::variant<Options, Help, UsageError>;

// Parses the arguments after `cli`.
ParseResult parse(const std::vector<std::string>& args);

// What the options choose for the stages, where the stage's own default
// applies when an option is absent (or empty):
// the judge: "none" with --no-vision, whatever --judge says; else --judge; else `default_judge`.
std::string judge_for(const Options& options, std::string_view default_judge);
// the vision model: --vision-model unless empty; else `default_model`.
std::string model_for(const Options& options, std::string_view default_model);
// the main sequence's name: --name unless empty; else the project name.
std::string sequence_name_for(const Options& options, const std::string& project_name);
// the timeline files: --format (default xmeml alone), --fcpxml-version (default 1.10)
// and --recorder-tracks (default mix).
timeline::Exports exports_for(const Options& options);

}  // namespace tavel::cli
