// Writes JSON documents the tools print: containers near the root one entry
// per line, deeper values on a single line with ", " and ": " separators,
// so that big listings stay readable and diffable line by line.
#pragma once

#include <cstddef>
#include <iosfwd>

#include <nlohmann/json.hpp>

namespace calden::tools {

/// Writes `value` and a final newline. Objects and arrays nested less than
/// `expanded_depth` levels deep (the root is level 0) put each entry on a
/// line of its own, indented by two spaces per level; deeper ones and empty
/// ones are written inline. Strings that are not valid UTF-8 are written
/// with replacement characters.
void write_json(std::ostream& out, const nlohmann::ordered_json& value, std::size_t expanded_depth);

}  // namespace calden::tools
