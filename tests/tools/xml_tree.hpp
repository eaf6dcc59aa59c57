// A small XML reader for tests of the tools' SVG: checks that a document is
// well-formed (one root, balanced and properly nested tags, quoted and
// unique attributes, known entities) and returns its element tree.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace calden::testing {

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<XmlElement> children;
};

/// The root element, or what makes the document not well-formed.
std::expected<XmlElement, std::string> parse_xml(std::string_view text);

/// Every element below `root` (at any depth) named `name` whose attribute
/// `attribute` is `value`, in document order.
std::vector<const XmlElement*> find_elements(const XmlElement& root, std::string_view name,
                                             std::string_view attribute, std::string_view value);

}  // namespace calden::testing
