/*
 * Writes JSON by recursion, expanding containers above a chosen depth one entry per line and
 * writing deeper ones inline. Scalars and keys are left to the library's own dump.
 */
#include "support/json_layout.hpp"

#include <ostream>
#include <string>

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t INDENT = 2;

void write_scalar(std::ostream& out, const Json& value) {
  // Indent -1 dumps on one line, and the replace handler substitutes invalid UTF-8 instead of
  // throwing.
  out << value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_value(std::ostream& out, const Json& value, std::size_t depth,
                 std::size_t expanded_depth) {
  if (!value.is_structured()) {
    write_scalar(out, value);
    return;
  }
  const bool object = value.is_object();
  out << (object ? '{' : '[');
  if (!value.empty()) {
    // With expanded_depth 2, the root (depth 0) and its children (depth 1) expand, while objects
    // at depth 2 stay on one line.
    const bool expanded = depth < expanded_depth;
    const std::string entry_indent = std::string((depth + 1) * INDENT, ' ');
    bool first = true;
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
      if (!first) out << ',';
      if (expanded) {
        out << '\n' << entry_indent;
      } else if (!first) {
        out << ' ';
      }
      first = false;
      if (object) {
        write_scalar(out, Json(entry.key()));
        out << ": ";
      }
      write_value(out, *entry, depth + 1, expanded_depth);
    }
    // The closing bracket returns to the parent's indent; an empty container never reaches here
    // and prints as {} or [].
    if (expanded) out << '\n' << std::string(depth * INDENT, ' ');
  }
  out << (object ? '}' : ']');
}

}  // namespace

void write_json(std::ostream& out, const nlohmann::ordered_json& value,
                std::size_t expanded_depth) {
  write_value(out, value, 0, expanded_depth);
  out << '\n';
}

}  // namespace calden::tools
