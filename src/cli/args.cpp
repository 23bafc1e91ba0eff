// The parser follows the usual long-option conventions: "--opt value" and
// "--opt=value", any unambiguous prefix of a long option, "--" ending the
// options, the last of repeated options winning, and a value that looks like
// an option (other than a negative number) only through "--opt=value".
#include "cli/args.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "cli/grammar.hpp"
#include "cli/help.hpp"
#include "tavel/analysis/shard.hpp"
#include "tavel/timeline/exports.hpp"

namespace tavel::cli {

namespace {

// "-5", "-0.5", "-.5": values, not options.
bool negative_number(std::string_view text) {
  if (text.size() < 2 || text[0] != '-') return false;
  const std::string_view rest = text.substr(1);
  const auto dot = rest.find('.');
  // An empty string passes, which is what lets "-.5" through: nothing stands before its dot.
  auto digits = [](std::string_view s) {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (dot == std::string_view::npos) return digits(rest);
  // For "-0.5", rest is "0.5" and dot is 1, so "0" and "5" are both checked. The size test demands
  // a digit after the dot, so "-5." is not a number, and neither is "-1e3", because of its "e".
  return digits(rest.substr(0, dot)) && rest.size() > dot + 1 && digits(rest.substr(dot + 1));
}

// A lone "-" is an ordinary value. A bare "--" does count as option-like, so the parse loops have
// to test for it before they ask this.
bool option_like(std::string_view text) {
  return text.size() > 1 && text[0] == '-' && !negative_number(text);
}

// The result is a view into the caller's text, so it must not outlive that text. Text of blanks
// alone gives an empty view.
std::string_view strip(std::string_view text) {
  constexpr std::string_view BLANKS = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::optional<int> to_integer(std::string_view text) {
  text = strip(text);
  // std::from_chars takes a leading minus but no plus, so one plus is dropped here; a second one
  // fails on the next line.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  // Parsing in 64 bits lets the int range be tested afterwards: "3000000000" parses, then fails
  // that test. A number too long even for 64 bits is caught through ec.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars stops quietly at the first character it cannot use, so "12x" would read as 12
  // without the comparison with the end of the text.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

// Works like to_integer, with the same blanks and plus sign allowed. std::from_chars ignores the
// locale, so the decimal mark is a dot on any machine.
std::optional<double> to_number(std::string_view text) {
  text = strip(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string quoted_list(const std::vector<std::string_view>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ", ";
    text += "'" + std::string(items[i]) + "'";
  }
  return text;
}

// One level of the grammar: the top level (help only) or one subcommand.
struct Level {
  std::string usage;
  std::string prog;
  // These point at the grammar's own entries rather than copies, so the entries must outlive the
  // Level. parse_command also recognises the help option by its address.
  std::vector<const OptionSpec*> options;  // the help option first

  UsageError error(std::string message) const { return {usage, prog, std::move(message)}; }
};

Level top_level() { return {top_usage(), PROG, {&help_option()}}; }

Level command_level(const CommandSpec& command) {
  Level level{command_usage(command), std::string(PROG) + " " + std::string(command.name), {&help_option()}};
  for (const OptionSpec& option : command.options) level.options.push_back(&option);
  return level;
}

struct Match {
  const OptionSpec* option = nullptr;
  // Nothing means there was no "=", so the value may come from the next argument. "--opt=" gives
  // an empty string instead, which is a value in its own right.
  std::optional<std::string> inline_value;  // the part after "=" in "--opt=value"
};

// Finds the option an option-like argument names: an exact name first, else
// the only option that begins with it.
std::variant<Match, UsageError> match_option(const Level& level, const std::string& arg) {
  if (arg == "-h") return Match{&help_option(), std::nullopt};
  // Apart from "-h" there are no short options, so "-x" ends here as unrecognized.
  if (arg.rfind("--", 0) != 0 || arg.size() == 2) return level.error("unrecognized arguments: " + arg);
  const auto eq = arg.find('=');
  // The split is at the first "=", so "--name=a=b" gives the value "a=b". Without one, eq is npos
  // and the name is the whole argument.
  const std::string name = arg.substr(0, eq);
  std::optional<std::string> inline_value;
  if (eq != std::string::npos) inline_value = arg.substr(eq + 1);

  std::vector<const OptionSpec*> candidates;
  for (const OptionSpec* option : level.options) {
    // An exact name returns at once, even when longer names that begin with it are already among
    // the candidates. Otherwise an option whose name starts another's could not be given at all.
    if (option->name == name) return Match{option, inline_value};
    if (option->name.starts_with(name)) candidates.push_back(option);
  }
  if (candidates.empty()) return level.error("unrecognized arguments: " + arg);
  if (candidates.size() > 1) {
    std::string names;
    for (const OptionSpec* option : candidates) {
      if (!names.empty()) names += ", ";
      names += option->name;
    }
    return level.error("ambiguous option: " + name + " could match " + names);
  }
  return Match{candidates.front(), inline_value};
}

// Converts `value` by the option's kind and stores it; an error when it does not fit.
std::optional<UsageError> store(const Level& level, const OptionSpec& option, const std::string& value,
                                Options& options) {
  const std::string where = "argument " + std::string(option.name) + ": ";
  switch (option.kind) {
    case ValueKind::flag:
      break;
    case ValueKind::text:
      // The option's target is a variant of pointers to Options members. Its kind and the member's
      // type must agree in the grammar table, since std::get throws std::bad_variant_access when
      // they differ.
      options.*std::get<std::optional<std::string> Options::*>(option.target) = value;
      break;
    case ValueKind::choice: {
      bool known = false;
      for (std::string_view choice : option.choices) known = known || choice == value;
      if (!known) {
        return level.error(where + "invalid choice: '" + value + "' (choose from " +
                           quoted_list(option.choices) + ")");
      }
      options.*std::get<std::optional<std::string> Options::*>(option.target) = value;
      break;
    }
    case ValueKind::shard:
      // The parsed shard is used only as a check. Options keeps the text, and run_stages parses it
      // again; the formats below are treated the same way, with exports_for as the second reader.
      if (!analysis::parse_shard(value)) {
        return level.error(where + "expected K/N with 0 <= K < N <= " + std::to_string(analysis::MAX_SHARDS) +
                           ", not '" + value + "'");
      }
      options.*std::get<std::optional<std::string> Options::*>(option.target) = value;
      break;
    case ValueKind::formats:
      if (!timeline::parse_formats(value)) {
        return level.error(where + "expected a comma-separated list of " +
                           quoted_list(std::vector<std::string_view>(timeline::EXPORT_FORMAT_NAMES.begin(),
                                                                     timeline::EXPORT_FORMAT_NAMES.end())) +
                           ", not '" + value + "'");
      }
      options.*std::get<std::optional<std::string> Options::*>(option.target) = value;
      break;
    case ValueKind::integer: {
      const auto number = to_integer(value);
      if (!number) return level.error(where + "invalid integer value: '" + value + "'");
      if (option.minimum && *number < *option.minimum) {
        return level.error(where + "must be " + std::to_string(*option.minimum) + " or more, not '" + value +
                           "'");
      }
      // An integer option may fill a plain int, such as gap with its default of 500, or an
      // optional one, such as workers, where absence has its own meaning. The variant tells which.
      if (const auto* plain = std::get_if<int Options::*>(&option.target)) {
        options.*(*plain) = *number;
      } else {
        options.*std::get<std::optional<int> Options::*>(option.target) = *number;
      }
      break;
    }
    case ValueKind::number: {
      const auto number = to_number(value);
      if (!number) return level.error(where + "invalid number value: '" + value + "'");
      options.*std::get<double Options::*>(option.target) = *number;
      break;
    }
  }
  return std::nullopt;
}

// Options are stored as they are met, while positionals are gathered and judged only after the
// loop. The two may therefore be mixed freely, and a bad option is reported before a missing or
// surplus positional.
ParseResult parse_command(const CommandSpec& command, std::span<const std::string> args) {
  const Level level = command_level(command);
  Options options;
  options.command = std::string(command.name);
  std::vector<std::string> positionals;
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" is dropped. A later one is kept as a positional, like everything else
    // after the first.
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !option_like(arg)) {
      positionals.push_back(arg);
      continue;
    }
    auto found = match_option(level, arg);
    if (auto* error = std::get_if<UsageError>(&found)) return *error;
    const Match& match = std::get<Match>(found);
    const OptionSpec& option = *match.option;
    // Help returns at once, so nothing after it is checked, while an error in an earlier argument
    // has already been returned.
    if (&option == &help_option()) return Help{command_help(command)};

    if (option.kind == ValueKind::flag) {
      // A flag takes no value, so "--no-vision=1" is an error, and so is "--no-vision=" with
      // nothing after the sign.
      if (match.inline_value) {
        return level.error("argument " + std::string(option.name) + ": ignored explicit argument '" +
                           *match.inline_value + "'");
      }
      options.*std::get<bool Options::*>(option.target) = true;
      continue;
    }
    std::string value;
    if (match.inline_value) {
      // A value joined by "=" is taken as it stands, even if it begins with a dash; the
      // option-like test below applies only to a separate argument.
      value = *match.inline_value;
    } else if (i + 1 < args.size() && !option_like(args[i + 1])) {
      // Advancing i here keeps the loop from reading the value again as a positional. "-5" is
      // accepted as a separate value, but "--" is option-like and leads to the error below.
      value = args[++i];
    } else {
      return level.error("argument " + std::string(option.name) + ": expected one argument");
    }
    if (auto error = store(level, option, value, options)) return *error;
  }

  // Counts the positionals the command accepts, one or none. With one accepted and "a b c" given,
  // "a" is stored and the error names "b c".
  std::size_t used = 0;
  if (command.positional) {
    if (positionals.empty()) {
      return level.error("the following arguments are required: " + std::string(command.positional->name));
    }
    options.*(command.positional->target) = positionals.front();
    used = 1;
  }
  if (positionals.size() > used) {
    std::string extra;
    for (std::size_t i = used; i < positionals.size(); ++i)
      extra += (extra.empty() ? "" : " ") + positionals[i];
    return level.error("unrecognized arguments: " + extra);
  }
  return options;
}

}  // namespace

std::string render(const UsageError& error) {
  return error.usage + "\n" + error.prog + ": error: " + error.message + "\n";
}

// Walks only as far as the first argument that is neither an option nor "--", which must be a
// command's exact name; prefixes work for options alone. Everything after it goes to
// parse_command.
ParseResult parse(const std::vector<std::string>& args) {
  const Level level = top_level();
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && option_like(arg)) {
      auto found = match_option(level, arg);
      if (auto* error = std::get_if<UsageError>(&found)) return *error;
      return Help{top_help()};  // the help option is the only one at this level
    }
    std::vector<std::string_view> names;
    for (const CommandSpec& command : commands()) {
      // The span only views args, which is enough because parse_command copies what it keeps into
      // Options. It also starts with its own options_ended, so a "--" before the command does not
      // stop options after it.
      if (command.name == arg) return parse_command(command, std::span(args).subspan(i + 1));
      names.push_back(command.name);
    }
    return level.error("argument command: invalid choice: '" + arg + "' (choose from " + quoted_list(names) +
                       ")");
  }
  // Reached when the arguments are empty or hold nothing but "--".
  std::string listed;
  for (const CommandSpec& command : commands()) {
    // An unlisted command still runs when named, since the loop above does not look at this flag;
    // it is only left out of this message.
    if (!command.listed) continue;
    listed += (listed.empty() ? "" : ", ") + std::string(command.name);
  }
  return level.error("the following arguments are required: command (" + listed + ")");
}

std::string judge_for(const Options& options, std::string_view default_judge) {
  if (options.no_vision) return "none";
  // An empty --judge is kept as given, unlike an empty value in model_for and sequence_name_for,
  // which falls back to the default.
  return options.judge ? *options.judge : std::string(default_judge);
}

std::string model_for(const Options& options, std::string_view default_model) {
  return options.vision_model && !options.vision_model->empty() ? *options.vision_model
                                                                : std::string(default_model);
}

std::string sequence_name_for(const Options& options, const std::string& project_name) {
  return options.name && !options.name->empty() ? *options.name : project_name;
}

timeline::Exports exports_for(const Options& options) {
  timeline::Exports exports;
  // Parsed options have already passed this check in store, so the fallback matters only for
  // Options filled in some other way. An absent option leaves the default of Exports in place.
  if (options.format) exports.formats = timeline::parse_formats(*options.format).value_or(exports.formats);
  if (options.fcpxml_version) exports.fcpxml_version = *options.fcpxml_version;
  if (options.recorder_tracks) {
    exports.recorder_tracks =
        timeline::parse_recorder_tracks(*options.recorder_tracks).value_or(exports.recorder_tracks);
  }
  // Any mode other than MULTICAM_OFF turns this on, so a mode added to the grammar would count as
  // on here without further change.
  if (options.multicam) exports.multicam = *options.multicam != timeline::MULTICAM_OFF;
  return exports;
}

}  // namespace tavel::cli
