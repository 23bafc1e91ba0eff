// Usage lines and help texts, written from the grammar table. Hidden options
// and unlisted subcommands never appear here.
#pragma once

#include <string>

#include "cli/grammar.hpp"

namespace tavel::cli {

// "usage: orvane-tavel cli [-h] {analyze,build,init,run} ..." (no line break)
std::string top_usage();
// "usage: orvane-tavel cli run [-h] [--project FOLDER] ..." (no line break)
std::string command_usage(const CommandSpec& command);

// Full help texts, ending in a line break.
std::string top_help();
std::string command_help(const CommandSpec& command);

}  // namespace tavel::cli
