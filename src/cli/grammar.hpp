// The command grammar as data: which options each subcommand takes, what kind
// of value each option carries, where the value lands in Options, and the help
// texts. The parser and the help writer read only this table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/args.hpp"

namespace tavel::cli {

enum class ValueKind {
  flag,     // no value; sets a bool
  text,     // any text
  integer,  // a whole number
  number,   // a decimal number
  choice,   // one of `choices`
  shard,    // "K/N", whole numbers 0 <= K < N
  formats,  // a comma-separated list of timeline file formats
};

// Where a parsed value is stored.
using Target = std::variant<bool Options::*, std::optional<std::string> Options::*, int Options::*,
                            std::optional<int> Options::*, double Options::*>;

struct OptionSpec {
  std::string_view name;  // "--project"
  ValueKind kind;
  std::string_view metavar;  // shown after the name in usage and help; empty for flags and choices
  std::string_view help;
  bool hidden = false;  // accepted, never shown
  std::vector<std::string_view> choices = {};
  std::optional<int> minimum = {};  // integers below it are refused
  Target target = {};
};

struct PositionalSpec {
  std::string_view name;  // also the metavar
  std::string_view help;
  std::string Options::*target;
};

struct CommandSpec {
  std::string_view name;
  std::string_view help;
  bool listed;                      // shown in the usage line and the help listing
  std::vector<OptionSpec> options;  // in the order shown in help
  std::optional<PositionalSpec> positional;
};

// The help option, valid at both levels.
const OptionSpec& help_option();

// Subcommands in registration order.
const std::vector<CommandSpec>& commands();

}  // namespace tavel::cli
