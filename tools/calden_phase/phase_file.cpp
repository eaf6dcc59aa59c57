/*
 * Reads a phase file's JSON into a PhaseFile and writes one back out. Reading runs parse_input,
 * then read_document, which checks the root's members and format and hands each element of
 * "transfers" to a TransferReader. Every reading step shares one JsonPath, and Descend guards
 * extend it with the current member or index, so the first failing field's error names that field.
 * read_phase_file then turns the error into a located message with field_message. Writing runs the
 * other way, through transfer_json and write_json, and collapses identical destinations into one
 * "destination" so the output reads back to the same requests and names.
 */
#include "phase_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "json_fields.hpp"
#include "support/json_layout.hpp"
#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using Json = InputJson;

// Member names shared by the reader and the writer, so both spell each field the same way. The two
// arrays list the only members check_members accepts at the root and in a transfer.
constexpr std::string_view FORMAT = "format";
constexpr std::string_view TRANSFERS = "transfers";
constexpr std::string_view NAME = "name";
constexpr std::string_view SENDER = "sender";
constexpr std::string_view RECEIVERS = "receivers";
constexpr std::string_view WORDS = "words";
constexpr std::string_view SOURCE = "source";
constexpr std::string_view DESTINATION = "destination";
constexpr std::string_view DESTINATIONS = "destinations";
constexpr std::string_view WIDTH = "width";
constexpr std::array<std::string_view, 2> DOCUMENT_FIELDS{FORMAT, TRANSFERS};
constexpr std::array<std::string_view, 8> TRANSFER_FIELDS{
    NAME, SENDER, RECEIVERS, WORDS, SOURCE, DESTINATION, DESTINATIONS, WIDTH};
// read_width compares the JSON value against these spellings, and transfer_json writes them back.
constexpr std::string_view WORD32 = "word32";
constexpr std::string_view PAIRED64 = "paired64";
// read_text_file reads 65536 bytes per call into a buffer on the stack.
constexpr std::size_t READ_CHUNK = 1 << 16;
/// Transfers are objects inside the root's "transfers" array.
constexpr std::size_t TRANSFER_DEPTH = 2;

/// `2 receivers`, `1 destination`.
std::string counted(std::size_t count, std::string_view noun) {
  // Adds "s" for every count but one: counted(0, "receiver") is "0 receivers" and counted(1,
  // "destination") is "1 destination".
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// Both kinds cap at the largest 32-bit value, matching the std::uint32_t fields they fill: words,
// source_address and destination_addresses.
constexpr NumberKind COUNT{"a word count", "word counts",
                           std::numeric_limits<std::uint32_t>::max()};
constexpr NumberKind ADDRESS{"a byte address", "byte addresses",
                             std::numeric_limits<std::uint32_t>::max()};

// Reads every element through read_number with the same kind and stops at the first bad one. The
// element's index is on the path at that moment, so the message names a field such as
// receivers[1].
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

// Only these two exact strings match; a number, another string or a different case falls through
// to the error.
Field<TransferWidth> read_width(const Json& value, const JsonPath& path) {
  if (value == WORD32) return TransferWidth::Word32;
  if (value == PAIRED64) return TransferWidth::Paired64;
  return bad(path, "expected \"word32\" or \"paired64\"");
}

/// One transfer as the file gives it.
struct Transfer {
  // TransferReader fills request. The name is kept apart because PhaseFile stores names in a
  // vector parallel to requests.
  TransferRequest request;
  std::string name;
};

/// Reads the fields of one transfer object in a fixed order.
class TransferReader {
 public:
  // Holds references, so object and path must outlive the reader. path is the one read_document
  // extends, so errors carry the transfer's index. tile is the kind that bounds sender and
  // receivers.
  TransferReader(const Json& object, JsonPath& path, NumberKind tile)
      : object_(object), path_(path), tile_(tile) {}

  // Fields are read in a fixed order and the first error returns, so a transfer with both a bad
  // sender and a bad width reports only the sender. Receivers must be read before destinations
  // because read_destinations needs their count. check_members runs first, so an unknown member is
  // reported before any missing one.
  Field<Transfer> read() {
    if (const auto known = check_members(
            object_, path_, TRANSFER_FIELDS,
            "a transfer has name, sender, receivers, words, source, destination or "
            "destinations, and width");
        !known) {
      return std::unexpected(known.error());
    }
    Transfer transfer;
    auto name = read_name();
    if (!name) return std::unexpected(name.error());
    transfer.name = std::move(*name);
    TransferRequest& request = transfer.request;
    const auto sender = number(SENDER, tile_);
    if (!sender) return std::unexpected(sender.error());
    request.sender = static_cast<std::uint16_t>(*sender);
    auto receivers = list<std::uint16_t>(RECEIVERS, tile_);
    if (!receivers) return std::unexpected(receivers.error());
    request.receivers = std::move(*receivers);
    const auto words = number(WORDS, COUNT);
    if (!words) return std::unexpected(words.error());
    request.words = *words;
    const auto source = number(SOURCE, ADDRESS);
    if (!source) return std::unexpected(source.error());
    request.source_address = *source;
    auto destinations = read_destinations(request.receivers.size());
    if (!destinations) return std::unexpected(destinations.error());
    request.destination_addresses = std::move(*destinations);
    // Width is optional; without it, request.width keeps TransferRequest's own default.
    if (const auto found = object_.find(WIDTH); found != object_.end()) {
      const Descend field(path_, std::string(WIDTH));
      const auto width = read_width(*found, path_);
      if (!width) return std::unexpected(width.error());
      request.width = *width;
    }
    return transfer;
  }

 private:
  // A missing name yields an empty string, which transfer_json later treats as no name and leaves
  // out.
  Field<std::string> read_name() {
    const auto found = object_.find(NAME);
    if (found == object_.end()) return std::string();
    const Descend field(path_, std::string(NAME));
    if (!found->is_string()) return bad(path_, "expected a string");
    return found->get<std::string>();
  }

  /// `"destination"` (one address for every receiver) or `"destinations"`
  /// (one per receiver).
  Field<std::vector<std::uint32_t>> read_destinations(std::size_t receivers) {
    // Chooses between the two forms. If both are present, the error is reported at "destinations";
    // if neither is, it is reported at the transfer object itself.
    const bool shared = object_.contains(DESTINATION);
    if (shared && object_.contains(DESTINATIONS)) {
      const Descend field(path_, std::string(DESTINATIONS));
      return bad(path_, "give either \"destination\" or \"destinations\", not both");
    }
    if (shared) {
      const auto address = number(DESTINATION, ADDRESS);
      if (!address) return std::unexpected(address.error());
      // The shared address is copied once per receiver. With 3 receivers and "destination":
      // "0x40000", the vector holds three 0x40000 entries; with no receivers it is empty.
      return std::vector<std::uint32_t>(receivers, *address);
    }
    if (!object_.contains(DESTINATIONS)) {
      return bad(path_, "missing field \"destination\" or \"destinations\"");
    }
    auto destinations = list<std::uint32_t>(DESTINATIONS, ADDRESS);
    if (!destinations) return std::unexpected(destinations.error());
    // For example, 2 receivers and 3 destinations give "expected one destination per receiver (2
    // receivers, 3 destinations)".
    if (destinations->size() != receivers) {
      const Descend field(path_, std::string(DESTINATIONS));
      return bad(path_, "expected one destination per receiver (" +
                            counted(receivers, "receiver") + ", " +
                            counted(destinations->size(), "destination") + ")");
    }
    return destinations;
  }

  // The missing-field error uses the path before any Descend, so it points at the transfer object
  // where the field would have been.
  Field<const Json*> required(std::string_view key) {
    const auto found = object_.find(key);
    if (found == object_.end()) return bad(path_, "missing field \"" + std::string(key) + "\"");
    return &*found;
  }

  // Descend is created after required, so a missing key is reported at the object and a bad value
  // at the key itself.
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
  NumberKind tile_;
};

/// Checks the optional `"format"` member: this reader reads one format.
Field<void> check_format(const Json& document, JsonPath& path) {
  // An absent format is accepted. A present one must be an unsigned JSON integer equal to
  // PHASE_FILE_FORMAT; a string "1", a float 1.0 and a negative number all fail.
  const auto found = document.find(FORMAT);
  if (found == document.end()) return {};
  const Descend field(path, std::string(FORMAT));
  if (!found->is_number_unsigned() || found->get<std::uint64_t>() != PHASE_FILE_FORMAT) {
    return bad(path, "expected format " + std::to_string(PHASE_FILE_FORMAT) +
                         " (the only one this calden-phase reads)");
  }
  return {};
}

// path starts empty, so errors about the root carry no field path. Each transfer is read while
// path is extended to transfers[index].
Field<PhaseFile> read_document(const Json& document, NumberKind tile) {
  JsonPath path;
  if (!document.is_object()) return bad(path, "expected an object with a \"transfers\" array");
  if (const auto known =
          check_members(document, path, DOCUMENT_FIELDS,
                        "a phase file has \"format\" and \"transfers\"");
      !known) {
    return std::unexpected(known.error());
  }
  if (const auto format = check_format(document, path); !format) {
    return std::unexpected(format.error());
  }
  const auto transfers = document.find(TRANSFERS);
  if (transfers == document.end()) return bad(path, "missing field \"transfers\"");
  const Descend field(path, std::string(TRANSFERS));
  if (!transfers->is_array()) return bad(path, "expected an array of transfers");
  // requests and names are pushed together, which keeps names[i] the name of requests[i].
  PhaseFile file;
  file.requests.reserve(transfers->size());
  file.names.reserve(transfers->size());
  for (std::size_t index = 0; index < transfers->size(); ++index) {
    const Descend element(path, index);
    const Json& object = (*transfers)[index];
    if (!object.is_object()) return bad(path, "expected a transfer object");
    auto transfer = TransferReader(object, path, tile).read();
    if (!transfer) return std::unexpected(transfer.error());
    file.requests.push_back(std::move(transfer->request));
    file.names.push_back(std::move(transfer->name));
  }
  return file;
}

// Addresses are written as "0x" strings rather than plain numbers; hex_digits supplies the digits.
std::string hex_address(std::uint32_t address) { return "0x" + hex_digits(address, 1); }

/// Whether every receiver's destination is the same address.
bool shares_destination(const TransferRequest& request) {
  const auto& addresses = request.destination_addresses;
  return !addresses.empty() && addresses.size() == request.receivers.size() &&
         std::all_of(addresses.begin(), addresses.end(),
                     [&](std::uint32_t address) { return address == addresses.front(); });
}

Json transfer_json(const TransferRequest& request, const std::string& name) {
  Json transfer = Json::object();
  // The name is left out when empty, matching read_name's default.
  if (!name.empty()) transfer[NAME] = name;
  transfer[SENDER] = request.sender;
  transfer[RECEIVERS] = request.receivers;
  transfer[WORDS] = request.words;
  transfer[SOURCE] = hex_address(request.source_address);
  if (shares_destination(request)) {
    transfer[DESTINATION] = hex_address(request.destination_addresses.front());
  } else {
    Json destinations = Json::array();
    for (const std::uint32_t address : request.destination_addresses) {
      destinations.push_back(hex_address(address));
    }
    transfer[DESTINATIONS] = std::move(destinations);
  }
  // Any width other than Paired64 is written as "word32".
  transfer[WIDTH] = request.width == TransferWidth::Paired64 ? PAIRED64 : WORD32;
  return transfer;
}

}  // namespace

std::expected<PhaseFile, std::string> read_phase_file(std::string_view text,
                                                      std::string_view source,
                                                      std::size_t tile_count) {
  // Syntax errors from parse_input are returned unchanged. Only field errors go through
  // field_message, which needs the text to locate the bad field.
  const auto document = parse_input(text, source);
  if (!document) return std::unexpected(document.error());
  auto file = read_document(*document, tile_kind(tile_count));
  if (file) return std::move(*file);
  return std::unexpected(field_message(text, source, file.error()));
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  // Binary mode keeps the bytes unchanged; errno supplies the cause of an open failure.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
  std::string text;
  std::array<char, READ_CHUNK> chunk{};
  // Each read stops at the chunk size or at end of file. The last short read sets eof and fail,
  // but gcount still counts its bytes, so they are appended before the loop ends. An empty file
  // gives an empty string.
  do {
    file.read(chunk.data(), chunk.size());
    text.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
  } while (file);
  // Only bad() signals a read error; eof and fail together are the normal end of the loop.
  if (file.bad()) return std::unexpected("cannot read " + path);
  return text;
}

std::string transfer_place(std::string_view text, std::string_view source, std::size_t index) {
  // The path is transfers[index], the same path read_document builds for that transfer, so locate
  // finds the start of its object.
  const JsonPath path{std::string(TRANSFERS), index};
  return located(source, locate(text, path)) + path_text(path);
}

void write_phase_file(std::ostream& out, const PhaseFile& file) {
  Json transfers = Json::array();
  for (std::size_t index = 0; index < file.requests.size(); ++index) {
    // When names is shorter than requests, a request past its end is written with no name.
    static const std::string no_name;
    const std::string& name = index < file.names.size() ? file.names[index] : no_name;
    transfers.push_back(transfer_json(file.requests[index], name));
  }
  // TRANSFER_DEPTH tells write_json where the transfer objects sit: the root, then the "transfers"
  // array, then each transfer.
  write_json(out, Json{{FORMAT, PHASE_FILE_FORMAT}, {TRANSFERS, std::move(transfers)}},
             TRANSFER_DEPTH);
}

}  // namespace calden::tools
