// The one way our JSON files are written: objects in their insertion order,
// members one per line indented by `indent` spaces (or compact on one line
// with indent < 0), ": " after keys, non-ASCII text as it is rather than as
// escapes, whole numbers as integers (all 64 bits exact), reals in their
// shortest round-trip form that always carries a point or an exponent, and
// no line break after the last brace.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tavel::util {

// Text of `value` in the conventions above. Reals that are not finite have no
// JSON spelling and are written as null. Text that is not valid UTF-8 has its
// bad bytes replaced by U+FFFD instead of making the whole file unwritable.
std::string json_text(const nlohmann::ordered_json& value, int indent = 2);

}  // namespace tavel::util
