/*
 * Turns a JSON tree into text by walking it recursively. Containers are laid out here, reals go
 * through shortest, and keys and the other scalars use the library's own dump. Every level appends
 * to the same string and hands its depth plus one to its children.
 */
#include "tavel/util/json.hpp"

#include <cmath>
#include <string>

#include "tavel/util/numbers.hpp"

namespace tavel::util {
namespace {

using Json = nlohmann::ordered_json;

void write(const Json& value, int indent, int level, std::string& out) {
  const bool pretty = indent >= 0;
  auto newline = [&](int at_level) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(at_level), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        // Compact output gets its space here because newline adds nothing then, as in {"a": 1,
        // "b": 2}.
        if (!first) out += pretty ? "," : ", ";
        first = false;
        newline(level + 1);
        // Wrapping the key in a Json value gives it the same quoting, escaping and bad-byte
        // replacement as string values.
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ": ";
        write(member, indent, level + 1, out);
      }
      // Back at the container's own level, so the closing brace lines up with the line that opened
      // it.
      newline(level);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += pretty ? "," : ", ";
        first = false;
        newline(level + 1);
        write(element, indent, level + 1, out);
      }
      newline(level);
      out += ']';
      return;
    }
    case Json::value_t::number_float: {
      const double real = value.get<double>();
      out += std::isfinite(real) ? shortest(real) : "null";
      return;
    }
    default:
      // Strings, integers (signed and unsigned, exact), booleans and null.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value, int indent) {
  std::string out;
  write(value, indent, 0, out);
  return out;
}

}  // namespace tavel::util
