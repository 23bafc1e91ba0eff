#include "cli/help.hpp"

namespace tavel::cli {

namespace {

// Help texts start in this column when the option's own part is short enough.
constexpr std::size_t HELP_COLUMN = 24;

std::string listed_commands() {
  std::string slot = "{";
  for (const CommandSpec& command : commands()) {
    if (!command.listed) continue;
    if (slot.size() > 1) slot += ",";
    slot += command.name;
  }
  return slot + "}";
}

// "--project FOLDER", "--judge {edge,none,api}", "--force"
std::string invocation(const OptionSpec& option) {
  std::string text(option.name);
  if (option.kind == ValueKind::choice) {
    text += " {";
    for (std::size_t i = 0; i < option.choices.size(); ++i) {
      if (i) text += ",";
      text += option.choices[i];
    }
    text += "}";
  } else if (option.kind != ValueKind::flag) {
    text += " ";
    text += option.metavar;
  }
  return text;
}

// One entry of a help listing: the help text beside the invocation, or on
// the next line when the invocation reaches into the help column. Help texts
// are never wrapped, so they appear exactly as written.
void add_entry(std::string& out, const std::string& head, std::string_view help) {
  out += head;
  if (!help.empty()) {
    if (head.size() + 2 <= HELP_COLUMN) {
      out.append(HELP_COLUMN - head.size(), ' ');
    } else {
      out += "\n";
      out.append(HELP_COLUMN, ' ');
    }
    out += help;
  }
  out += "\n";
}

}  // namespace

std::string top_usage() { return std::string("usage: ") + PROG + " [-h] " + listed_commands() + " ..."; }

std::string command_usage(const CommandSpec& command) {
  std::string usage = std::string("usage: ") + PROG + " " + std::string(command.name) + " [-h]";
  for (const OptionSpec& option : command.options) {
    if (option.hidden) continue;
    usage += " [" + invocation(option) + "]";
  }
  if (command.positional) {
    usage += " ";
    usage += command.positional->name;
  }
  return usage;
}

std::string top_help() {
  std::string out = top_usage() + "\n\npositional arguments:\n";
  add_entry(out, "  " + listed_commands(), "");
  for (const CommandSpec& command : commands()) {
    if (command.listed) add_entry(out, "    " + std::string(command.name), command.help);
  }
  out += "\noptions:\n";
  add_entry(out, "  -h, --help", help_option().help);
  return out;
}

std::string command_help(const CommandSpec& command) {
  std::string out = command_usage(command) + "\n";
  if (!command.help.empty()) {
    out += "\n";
    out += command.help;
    out += "\n";
  }
  if (command.positional) {
    out += "\npositional arguments:\n";
    add_entry(out, "  " + std::string(command.positional->name), command.positional->help);
  }
  out += "\noptions:\n";
  add_entry(out, "  -h, --help", help_option().help);
  for (const OptionSpec& option : command.options) {
    if (!option.hidden) add_entry(out, "  " + invocation(option), option.help);
  }
  return out;
}

}  // namespace tavel::cli
