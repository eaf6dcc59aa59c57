/*
 * Checks that a text is well-formed within a small XML subset and builds a tree of XmlElement
 * values from it, with names, attribute maps and children; character data is validated but not
 * kept. XmlReader walks the text with one cursor, at_, which every private method advances, and
 * each failure reports the problem with that cursor's byte offset. parse_xml runs one reader over
 * the whole text, and find_elements searches the resulting tree for elements by name and attribute
 * value.
 */
#include "xml_tree.hpp"

#include <array>
#include <cctype>

namespace calden::testing {
namespace {

// The five predefined XML entities; numeric references such as &#65; count as unknown.
constexpr std::array<std::string_view, 5> ENTITIES{"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' ||
         c == '.';
}

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  std::expected<XmlElement, std::string> document() {
    skip_space();
    // Only an XML declaration is skipped; a comment or doctype reaches element(), where '!' yields
    // an empty name and fails.
    if (text_.substr(at_).starts_with("<?xml")) {
      const std::size_t end = text_.find("?>", at_);
      if (end == std::string_view::npos) return fail("unterminated XML declaration");
      at_ = end + 2;
    }
    skip_space();
    auto root = element();
    if (!root) return root;
    skip_space();
    if (at_ != text_.size()) return fail("content after the root element");
    return root;
  }

 private:
  std::unexpected<std::string> fail(const std::string& problem) const {
    return std::unexpected(problem + " at byte " + std::to_string(at_));
  }

  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
  }

  std::string name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
    // May be empty when the cursor is not on a name character; callers treat that as an error.
    return std::string(text_.substr(start, at_ - start));
  }

  /// Character data up to the next '<': every '&' starts a known entity.
  std::expected<void, std::string> text_until_tag() {
    while (at_ < text_.size() && text_[at_] != '<') {
      if (text_[at_] == '&' && !entity_at_cursor()) return fail("unknown entity");
      // Only the entity's opening '&' is checked; its remaining characters pass as ordinary text.
      ++at_;
    }
    return {};
  }

  bool entity_at_cursor() const {
    const std::string_view rest = text_.substr(at_);
    for (const std::string_view entity : ENTITIES) {
      if (rest.starts_with(entity)) return true;
    }
    return false;
  }

  std::expected<XmlElement, std::string> element() {
    if (at_ >= text_.size() || text_[at_] != '<') return fail("expected an element");
    ++at_;
    XmlElement result{name(), {}, {}};
    if (result.name.empty()) return fail("element without a name");
    for (;;) {
      skip_space();
      if (text_.substr(at_).starts_with("/>")) {
        at_ += 2;
        return result;
      }
      if (at_ < text_.size() && text_[at_] == '>') break;
      const std::string attribute = name();
      if (attribute.empty()) return fail("bad attribute in <" + result.name + ">");
      // Attributes need '=' right after the name and a double-quoted value, so id = "x" or id='x'
      // fail; the value is stored with entities left as written.
      if (text_.substr(at_).substr(0, 2) != "=\"") return fail("unquoted attribute " + attribute);
      at_ += 2;
      const std::size_t end = text_.find('"', at_);
      if (end == std::string_view::npos) return fail("unterminated attribute " + attribute);
      const std::string_view value = text_.substr(at_, end - at_);
      if (value.find('<') != std::string_view::npos) return fail("'<' in attribute " + attribute);
      if (!result.attributes.emplace(attribute, std::string(value)).second) {
        return fail("repeated attribute " + attribute);
      }
      at_ = end + 1;
    }
    ++at_;  // '>'
    for (;;) {
      if (auto text = text_until_tag(); !text) return std::unexpected(text.error());
      if (at_ >= text_.size()) return fail("unclosed <" + result.name + ">");
      if (text_.substr(at_).starts_with("</")) {
        at_ += 2;
        // The end tag must repeat the name with '>' right after it, so </a > is rejected.
        if (name() != result.name || at_ >= text_.size() || text_[at_] != '>') {
          return fail("mismatched end of <" + result.name + ">");
        }
        ++at_;
        return result;
      }
      auto child = element();
      if (!child) return child;
      result.children.push_back(std::move(*child));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void collect(const XmlElement& element, std::string_view name, std::string_view attribute,
             std::string_view value, std::vector<const XmlElement*>& found) {
  for (const XmlElement& child : element.children) {
    // Only descendants of the starting element are tested, never the root itself, in document
    // order: for <r><a id="x"><a id="x"/></a></r> searched with a, id and x, the outer a comes
    // before the inner one.
    const auto match = child.attributes.find(std::string(attribute));
    if (child.name == name && match != child.attributes.end() && match->second == value) {
      found.push_back(&child);
    }
    collect(child, name, attribute, value, found);
  }
}

}  // namespace

std::expected<XmlElement, std::string> parse_xml(std::string_view text) {
  return XmlReader(text).document();
}

std::vector<const XmlElement*> find_elements(const XmlElement& root, std::string_view name,
                                             std::string_view attribute, std::string_view value) {
  std::vector<const XmlElement*> found;
  collect(root, name, attribute, value, found);
  return found;
}

}  // namespace calden::testing
