// Helpers for the debug renderings of records: `Name { field: value }`,
// lists as `[a, b]`, optionals as `Some(x)` / `None`, numbers in decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

namespace calden::debug_text {

/// Streams a value; 8-bit integers print as numbers, not characters.
template <class T>
void write_value(std::ostream& out, const T& value) {
  if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t>) {
    out << static_cast<int>(value);
  } else {
    out << value;
  }
}

template <class T>
void write_value(std::ostream& out, const std::optional<T>& value) {
  if (value) {
    out << "Some(";
    write_value(out, *value);
    out << ')';
  } else {
    out << "None";
  }
}

template <class T>
void write_list(std::ostream& out, std::span<const T> values) {
  out << '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << ", ";
    write_value(out, values[i]);
  }
  out << ']';
}

/// Writes `Name { first: a, second: b }` from alternating names and values.
class Record {
 public:
  Record(std::ostream& out, std::string_view name) : out_(out) { out_ << name << " {"; }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { out_ << (empty_ ? "}" : " }"); }

  template <class T>
  Record& field(std::string_view name, const T& value) {
    out_ << (empty_ ? " " : ", ") << name << ": ";
    write_value(out_, value);
    empty_ = false;
    return *this;
  }

  template <class T>
  Record& list(std::string_view name, std::span<const T> values) {
    out_ << (empty_ ? " " : ", ") << name << ": ";
    write_list(out_, values);
    empty_ = false;
    return *this;
  }

 private:
  std::ostream& out_;
  bool empty_ = true;
};

}  // namespace calden::debug_text
