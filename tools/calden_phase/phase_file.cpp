#include "phase_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "json_location.hpp"
#include "support/json_layout.hpp"
#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view TRANSFERS = "transfers";
constexpr std::string_view SENDER = "sender";
constexpr std::string_view RECEIVERS = "receivers";
constexpr std::string_view WORDS = "words";
constexpr std::string_view SOURCE = "source";
constexpr std::string_view DESTINATIONS = "destinations";
constexpr std::string_view WIDTH = "width";
constexpr std::array<std::string_view, 6> TRANSFER_FIELDS{SENDER, RECEIVERS,    WORDS,
                                                          SOURCE, DESTINATIONS, WIDTH};
constexpr std::string_view WORD32 = "word32";
constexpr std::string_view PAIRED64 = "paired64";
constexpr std::size_t READ_CHUNK = 1 << 16;
/// Transfers are objects inside the root's "transfers" array.
constexpr std::size_t TRANSFER_DEPTH = 2;

/// A bad field of a document that parses, and what is wrong with it.
struct FieldError {
  JsonPath path;
  std::string problem;
};

template <class T>
using Field = std::expected<T, FieldError>;

[[nodiscard]] std::unexpected<FieldError> bad(const JsonPath& path, std::string problem) {
  return std::unexpected(FieldError{path, std::move(problem)});
}

/// `2 receivers`, `1 destination`.
std::string counted(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

/// Adds a step to the path for the life of a scope.
class Descend {
 public:
  Descend(JsonPath& path, JsonPathStep step) : path_(path) { path_.push_back(std::move(step)); }
  Descend(const Descend&) = delete;
  Descend& operator=(const Descend&) = delete;
  ~Descend() { path_.pop_back(); }

 private:
  JsonPath& path_;
};

/// What one kind of number is called in messages, and its largest value.
struct NumberKind {
  std::string_view name;
  std::string_view plural;
  std::uint32_t maximum;
};

constexpr NumberKind TILE{"a tile number", "tile numbers",
                          std::numeric_limits<std::uint16_t>::max()};
constexpr NumberKind COUNT{"a word count", "word counts",
                           std::numeric_limits<std::uint32_t>::max()};
constexpr NumberKind ADDRESS{"a byte address", "byte addresses",
                             std::numeric_limits<std::uint32_t>::max()};

Field<std::uint32_t> read_number(const Json& value, const JsonPath& path, NumberKind kind) {
  std::optional<std::uint64_t> number;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_string()) {
    if (const auto parsed = parse_hex_or_decimal(value.get_ref<const std::string&>())) {
      number = *parsed;
    }
  }
  if (!number || *number > kind.maximum) {
    return bad(path, "expected " + std::string(kind.name) + " from 0 to " +
                         std::to_string(kind.maximum) + ", in decimal or as a \"0x\" string");
  }
  return static_cast<std::uint32_t>(*number);
}

template <class T>
Field<std::vector<T>> read_list(const Json& value, JsonPath& path, NumberKind kind) {
  if (!value.is_array()) {
    return bad(path, "expected an array of " + std::string(kind.plural));
  }
  std::vector<T> list;
  list.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    const Descend element(path, index);
    const auto number = read_number(value[index], path, kind);
    if (!number) return std::unexpected(number.error());
    list.push_back(static_cast<T>(*number));
  }
  return list;
}

Field<TransferWidth> read_width(const Json& value, const JsonPath& path) {
  if (value == WORD32) return TransferWidth::Word32;
  if (value == PAIRED64) return TransferWidth::Paired64;
  return bad(path, "expected \"word32\" or \"paired64\"");
}

/// Reads the fields of one transfer object in a fixed order.
class TransferReader {
 public:
  TransferReader(const Json& object, JsonPath& path) : object_(object), path_(path) {}

  Field<TransferRequest> read() {
    for (auto member = object_.begin(); member != object_.end(); ++member) {
      if (std::find(TRANSFER_FIELDS.begin(), TRANSFER_FIELDS.end(), member.key()) ==
          TRANSFER_FIELDS.end()) {
        const Descend field(path_, member.key());
        return bad(path_,
                   "unknown field (a transfer has sender, receivers, words, source, "
                   "destinations and width)");
      }
    }
    TransferRequest request;
    const auto sender = number(SENDER, TILE);
    if (!sender) return std::unexpected(sender.error());
    request.sender = static_cast<std::uint16_t>(*sender);
    auto receivers = list<std::uint16_t>(RECEIVERS, TILE);
    if (!receivers) return std::unexpected(receivers.error());
    request.receivers = std::move(*receivers);
    const auto words = number(WORDS, COUNT);
    if (!words) return std::unexpected(words.error());
    request.words = *words;
    const auto source = number(SOURCE, ADDRESS);
    if (!source) return std::unexpected(source.error());
    request.source_address = *source;
    auto destinations = list<std::uint32_t>(DESTINATIONS, ADDRESS);
    if (!destinations) return std::unexpected(destinations.error());
    request.destination_addresses = std::move(*destinations);
    if (request.destination_addresses.size() != request.receivers.size()) {
      const Descend field(path_, std::string(DESTINATIONS));
      return bad(path_, "expected one destination per receiver (" +
                            counted(request.receivers.size(), "receiver") + ", " +
                            counted(request.destination_addresses.size(), "destination") + ")");
    }
    if (const auto found = object_.find(WIDTH); found != object_.end()) {
      const Descend field(path_, std::string(WIDTH));
      const auto width = read_width(*found, path_);
      if (!width) return std::unexpected(width.error());
      request.width = *width;
    }
    return request;
  }

 private:
  Field<const Json*> required(std::string_view key) {
    const auto found = object_.find(key);
    if (found == object_.end()) return bad(path_, "missing field \"" + std::string(key) + "\"");
    return &*found;
  }

  Field<std::uint32_t> number(std::string_view key, NumberKind kind) {
    const auto value = required(key);
    if (!value) return std::unexpected(value.error());
    const Descend field(path_, std::string(key));
    return read_number(**value, path_, kind);
  }

  template <class T>
  Field<std::vector<T>> list(std::string_view key, NumberKind kind) {
    const auto value = required(key);
    if (!value) return std::unexpected(value.error());
    const Descend field(path_, std::string(key));
    return read_list<T>(**value, path_, kind);
  }

  const Json& object_;
  JsonPath& path_;
};

Field<std::vector<TransferRequest>> read_document(const Json& document) {
  JsonPath path;
  if (!document.is_object()) return bad(path, "expected an object with a \"transfers\" array");
  for (auto member = document.begin(); member != document.end(); ++member) {
    if (member.key() != TRANSFERS) {
      const Descend field(path, member.key());
      return bad(path, "unknown field (a phase file has only \"transfers\")");
    }
  }
  const auto transfers = document.find(TRANSFERS);
  if (transfers == document.end()) return bad(path, "missing field \"transfers\"");
  const Descend field(path, std::string(TRANSFERS));
  if (!transfers->is_array()) return bad(path, "expected an array of transfers");
  std::vector<TransferRequest> requests;
  requests.reserve(transfers->size());
  for (std::size_t index = 0; index < transfers->size(); ++index) {
    const Descend element(path, index);
    const Json& transfer = (*transfers)[index];
    if (!transfer.is_object()) return bad(path, "expected a transfer object");
    auto request = TransferReader(transfer, path).read();
    if (!request) return std::unexpected(request.error());
    requests.push_back(std::move(*request));
  }
  return requests;
}

std::string located(std::string_view source, TextPosition position) {
  return std::string(source) + ":" + std::to_string(position.line) + ":" +
         std::to_string(position.column) + ": ";
}

/// Builds the document as the parser's own builder does, but keeps where and
/// why the text is not a JSON document instead of throwing.
class DocumentBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit DocumentBuilder(Json& document) : json_sax_dom_parser(document, false) {}

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    position_ = position;
    problem_ = error.what();
    return false;
  }

  /// Where the error is: the parser counts the characters read, the
  /// offending one included.
  [[nodiscard]] std::size_t error_offset() const { return position_ == 0 ? 0 : position_ - 1; }

  /// The parser's description, without its error code and position, and
  /// with every byte outside printable ASCII (of the text it quotes) as '?'.
  [[nodiscard]] std::string problem() const {
    std::string_view what = problem_;
    if (const std::size_t code = what.find("] "); what.starts_with('[') && code != what.npos) {
      what.remove_prefix(code + 2);
    }
    if (const std::size_t at = what.find(": ");
        what.starts_with("parse error") && at != what.npos) {
      what.remove_prefix(at + 2);
    }
    std::string problem(what);
    std::replace_if(
        problem.begin(), problem.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    return problem;
  }

 private:
  std::size_t position_ = 0;
  std::string problem_;
};

std::string hex_address(std::uint32_t address) { return "0x" + hex_digits(address, 1); }

Json transfer_json(const TransferRequest& request) {
  Json destinations = Json::array();
  for (const std::uint32_t address : request.destination_addresses) {
    destinations.push_back(hex_address(address));
  }
  return {{SENDER, request.sender},
          {RECEIVERS, request.receivers},
          {WORDS, request.words},
          {SOURCE, hex_address(request.source_address)},
          {DESTINATIONS, std::move(destinations)},
          {WIDTH, request.width == TransferWidth::Paired64 ? PAIRED64 : WORD32}};
}

}  // namespace

std::expected<std::vector<TransferRequest>, std::string> read_phase_file(std::string_view text,
                                                                         std::string_view source) {
  Json document;
  DocumentBuilder builder(document);
  if (!Json::sax_parse(text, &builder)) {
    return std::unexpected(located(source, position_at(text, builder.error_offset())) +
                           "invalid JSON: " + builder.problem());
  }
  auto requests = read_document(document);
  if (requests) return std::move(*requests);
  const FieldError& error = requests.error();
  const std::string path = path_text(error.path);
  return std::unexpected(located(source, locate(text, error.path)) +
                         (path.empty() ? "" : path + ": ") + error.problem);
}

std::expected<std::vector<TransferRequest>, std::string> load_phase_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
  std::string text;
  std::array<char, READ_CHUNK> chunk{};
  do {
    file.read(chunk.data(), chunk.size());
    text.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
  } while (file);
  if (file.bad()) return std::unexpected("cannot read " + path);
  return read_phase_file(text, path);
}

void write_phase_file(std::ostream& out, std::span<const TransferRequest> requests) {
  Json transfers = Json::array();
  for (const TransferRequest& request : requests) transfers.push_back(transfer_json(request));
  write_json(out, Json{{TRANSFERS, std::move(transfers)}}, TRANSFER_DEPTH);
}

}  // namespace calden::tools
