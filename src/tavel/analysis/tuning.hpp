// The constants a recorded decision depends on, gathered in one record per
// decision, and the key text derived from it that the cache keeps: an entry
// made under another key is analysed again, so a retuned build never reuses
// the decisions of an earlier one.
//
// A key's text grew in steps and entries of every step are in use. The
// constants it has always shown keep their places; each constant added
// later shows in the text only once its value leaves the one every entry
// was made with, so a build with the constants as they were writes the
// text it always wrote.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::analysis {

struct Constant {
  std::string_view name;
  double value = 0.0;
  // Absent: shown in the text in its place, after `joint`. Else the value
  // entries were made with before the constant was in the key: the text adds
  // ":{name}={value}" when `value` differs from it.
  std::optional<double> made_with;
  char joint = ':';
};

// A constant the key's text has shown from its start.
inline Constant shown(std::string_view name, double value, char joint = ':') {
  return {name, value, std::nullopt, joint};
}

// A constant added to the key after entries were made with `made_with`: it
// shows only once `value` differs. Never edit `made_with`; retune the
// constant that gives `value` instead.
inline Constant added(std::string_view name, double value, double made_with) {
  return {name, value, made_with, ':'};
}

using Tuning = std::vector<Constant>;

// `label`, then the shown constants in order, then the others that left the
// values entries were made with, each number in its shortest exact form.
inline std::string tuning_key(std::string_view label, const Tuning& tuning) {
  std::string text(label);
  for (const Constant& c : tuning) {
    if (c.made_with) continue;
    text += c.joint;
    text += fmt::format("{}", c.value);
  }
  for (const Constant& c : tuning) {
    if (!c.made_with || *c.made_with == c.value) continue;
    if (!text.empty()) text += ':';
    text += fmt::format("{}={}", c.name, c.value);
  }
  return text;
}

}  // namespace tavel::analysis
