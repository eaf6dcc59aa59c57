/*
 * Writes a phase timeline as a JSON trace in the Trace Event Format: a header holding the caption
 * and horizon in otherData, then a traceEvents array. TraceWriter first builds each request's name
 * and shared argument text once. Through Event, it then appends events to a line buffer by plain
 * string concatenation. write_phase_trace names the process, then writes each tile's threads and
 * slices, then the fault marks, and must call flush before closing the array. Each tile gets up to
 * three threads: its own, its mux and its receive.
 */
#include "phase_trace.hpp"

#include <array>
#include <charconv>
#include <ostream>
#include <set>

#include "placed_request.hpp"
#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using diagnostic::PhaseTimeline;
using diagnostic::TileTimeline;
using diagnostic::TimelineControl;
using diagnostic::TimelineInterval;
using Json = nlohmann::ordered_json;

constexpr int CHIP_PROCESS = 1;
/// A tile's tracks: its own thread, then its mux and receive threads, whose
/// ids lie above every tile number.
enum class Track : std::uint8_t { Tile = 0, Mux = 1, Receive = 2 };
constexpr std::uint32_t TRACKS_PER_TILE = 3;
// Example: tile 5's threads are 5, 65541 and 131077; tile numbers are 16-bit, so no mux or receive
// id can equal any tile's own id.
constexpr std::uint32_t TRACK_ID_STRIDE = 1 << 16;
/// Trace viewers read "ts" and "dur" in microseconds; the trace counts cycles.
constexpr std::string_view TIME_UNIT = "one cycle is one microsecond of trace time";

std::uint32_t thread_id(std::uint16_t tile, Track track) {
  return std::uint32_t{tile} + TRACK_ID_STRIDE * static_cast<std::uint32_t>(track);
}

std::string thread_name(std::uint16_t tile, Track track) {
  const std::string name = "tile " + std::to_string(tile);
  switch (track) {
    case Track::Tile:
      return name;
    case Track::Mux:
      return name + " mux";
    case Track::Receive:
      return name + " receive";
  }
  return name;
}

std::string hex_address(std::uint32_t address) { return "0x" + hex_digits(address, 1); }

template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

/// `value` as JSON text; invalid UTF-8 is replaced.
std::string json_text(const Json& value) {
  // Compact output (indent -1); the replace handler lets a name with invalid UTF-8 still dump
  // instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// The arguments every slice of one transfer shares, as JSON members,
/// written once per transfer: a big phase has many slices per transfer.
std::string transfer_members(std::size_t index, const PhaseFile& file) {
  // index must be below file.requests.size(); names may be shorter, and a missing or empty name
  // leaves the name member out.
  const TransferRequest& request = file.requests[index];
  Json members{{"request", index}};
  if (index < file.names.size() && !file.names[index].empty()) members["name"] = file.names[index];
  members["sender"] = request.sender;
  members["receivers"] = request.receivers;
  members["words"] = request.words;
  members["source_address"] = hex_address(request.source_address);
  Json destinations = Json::array();
  for (const std::uint32_t address : request.destination_addresses) {
    destinations.push_back(hex_address(address));
  }
  members["destination_addresses"] = std::move(destinations);
  std::string text = json_text(members);
  return text.substr(1, text.size() - 2);  // without the braces
}

/// One event, appended member by member; `finish` closes it.
class Event {
 public:
  // name_json must already be a quoted JSON string. member and text calls then add keys until
  // finish closes the args and the object, so every Event must be finished before the next one
  // starts.
  Event(std::string& line, std::string_view name_json, std::string_view phase) : line_(line) {
    line_ += "{\"name\":";
    line_ += name_json;
    line_ += ",\"ph\":\"";
    line_ += phase;
    line_ += "\",\"pid\":";
    number(CHIP_PROCESS);
  }

  Event& member(std::string_view key, std::uint64_t value) {
    key_of(key);
    number(value);
    return *this;
  }

  // Copies `plain` between quotes with no escaping; the callers pass fixed words such as a
  // category or a scope.
  Event& text(std::string_view key, std::string_view plain) {
    key_of(key);
    line_ += '"';
    line_ += plain;
    line_ += '"';
    return *this;
  }

  /// `"args":{...}` from members already in JSON.
  void finish(std::string_view args_members) {
    line_ += ",\"args\":{";
    line_ += args_members;
    line_ += "}}";
  }

 private:
  void key_of(std::string_view key) {
    line_ += ",\"";
    line_ += key;
    line_ += "\":";
  }

  // 24 characters hold the 20 decimal digits of any 64-bit value.
  void number(std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    line_.append(digits.data(), end);
  }

  std::string& line_;
};

class TraceWriter {
 public:
  TraceWriter(std::ostream& out, std::span<const PlacedTransfer> placed, const PhaseFile& file)
      : out_(out), placed_(placed) {
    // Names and arguments are built once per request, so each of a transfer's many slices only
    // copies finished text.
    transfer_names_.reserve(file.requests.size());
    transfer_args_.reserve(file.requests.size());
    for (std::size_t index = 0; index < file.requests.size(); ++index) {
      const bool named = index < file.names.size() && !file.names[index].empty();
      // An unnamed request is called by its index, for example "transfer 4". The name is stored
      // already quoted, as Event expects.
      transfer_names_.push_back(
          json_text(named ? file.names[index] : "transfer " + std::to_string(index)));
      transfer_args_.push_back(transfer_members(index, file));
    }
  }

  void name_process() {
    // "M" marks a metadata event; this one names process 1 "chip".
    Event(start(), "\"process_name\"", "M").finish("\"name\":\"chip\"");
  }

  void name_thread(std::uint16_t tile, Track track) {
    const std::uint32_t tid = thread_id(tile, track);
    Event(start(), "\"thread_name\"", "M")
        .member("tid", tid)
        .finish("\"name\":" + json_text(thread_name(tile, track)));
    // A sort index of tile * 3 + track keeps a tile's tracks together and in Tile, Mux, Receive
    // order: tile 5's tracks sort as 15, 16 and 17.
    Event(start(), "\"thread_sort_index\"", "M")
        .member("tid", tid)
        .finish("\"sort_index\":" + std::to_string(std::uint32_t{tile} * TRACKS_PER_TILE +
                                                   static_cast<std::uint32_t>(track)));
  }

  void write_tile(const TileTimeline& tile) {
    name_thread(tile.tile, Track::Tile);
    // Mux and receive threads are named only when the tile has such slices. The tile's own thread
    // is always named, since sends and controls go there.
    if (!tile.mux_windows.empty()) name_thread(tile.tile, Track::Mux);
    if (!tile.receives.empty()) name_thread(tile.tile, Track::Receive);
    for (const TimelineInterval& send : tile.sends) {
      write_interval("send", transfer_name(send), send, thread_id(tile.tile, Track::Tile));
    }
    for (const TimelineInterval& window : tile.mux_windows) {
      const std::string name = json_text(
          window.source ? "from tile " + std::to_string(*window.source) : "from no tile");
      write_interval("mux", name, window, thread_id(tile.tile, Track::Mux));
    }
    for (const TimelineInterval& receive : tile.receives) {
      write_interval("receive", transfer_name(receive), receive,
                     thread_id(tile.tile, Track::Receive));
    }
    for (const TimelineControl& control : tile.controls) write_control(tile.tile, control);
  }

  void write_fault(const TraceMark& fault) {
    const std::string args = json_text(fault.fields);
    // "i" with scope "t" is an instant event on the tile's own thread. The substr drops the first
    // and last characters of the dumped fields, which are the braces when fields is an object.
    Event(start(), json_text(fault.name), "i")
        .text("cat", "fault")
        .text("s", "t")
        .member("ts", fault.cycle)
        .member("tid", thread_id(fault.tile, Track::Tile))
        .finish(std::string_view(args).substr(1, args.size() - 2));
  }

  /// Writes what is left of the last line.
  void flush() {
    out_ << line_;
    line_.clear();
  }

 private:
  /// Room for a new event: the line so far goes out when it is long.
  std::string& start() {
    // The buffer goes out before a new event once it holds 64 KiB or more, so the stream is
    // written in chunks rather than event by event.
    constexpr std::size_t FLUSH_AT = 1 << 16;
    if (line_.size() >= FLUSH_AT) flush();
    // The first event gets no leading comma and every later one does, which keeps the array well
    // formed however many events follow.
    line_ += first_ ? "\n" : ",\n";
    first_ = false;
    return line_;
  }

  /// The request (the file's transfer) the interval's placed transfer
  /// carries, when the file has it.
  [[nodiscard]] std::optional<std::size_t> request(const TimelineInterval& interval) const {
    const auto index = request_of(placed_, interval.transfer);
    // A request index beyond the file's requests is treated like an unmatched slice.
    if (!index || *index >= transfer_names_.size()) return std::nullopt;
    return index;
  }

  [[nodiscard]] std::string transfer_name(const TimelineInterval& interval) const {
    const auto index = request(interval);
    return index ? transfer_names_[*index] : "\"no transfer\"";
  }

  /// The arguments of a slice: its request's, or what the timeline knows
  /// of a slice no transfer matches; then the instruction behind it.
  [[nodiscard]] std::string interval_args(const TimelineInterval& interval) const {
    std::string args;
    if (const auto index = request(interval)) {
      args = transfer_args_[*index];
    } else {
      // Without a request, the slice reports what the timeline knows: request is null, its source
      // becomes the sender (null when unknown), and its destinations and word count are included.
      const Json members{{"request", nullptr},
                         {"sender", optional_value(interval.source)},
                         {"receivers", interval.destinations},
                         {"words", interval.words}};
      const std::string text = json_text(members);
      args = text.substr(1, text.size() - 2);
    }
    args += ",\"instruction\":";
    args += interval.instruction ? std::to_string(*interval.instruction) : "null";
    return args;
  }

  void write_interval(std::string_view kind, std::string_view name_json,
                      const TimelineInterval& interval, std::uint32_t tid) {
    // "X" is a complete event: ts is the start cycle and dur the length in cycles, both read as
    // microseconds by trace viewers.
    Event(start(), name_json, "X")
        .text("cat", kind)
        .member("ts", interval.start_cycle)
        .member("dur", interval.end_cycle - interval.start_cycle)
        .member("tid", tid)
        .finish(interval_args(interval));
  }

  void write_control(std::uint16_t tile, const TimelineControl& control) {
    const bool xpic = control.control.stream == diagnostic::IncomingControlStream::Xpic;
    const std::string value = "0x" + hex_digits(control.control.value, 1);
    const std::string_view stream = xpic ? "xpic" : "pic";
    // Named by stream and value, as the SVG's tick titles are, at the control's cycle on the
    // tile's own thread.
    Event(start(), "\"" + std::string(stream) + "=" + value + "\"", "i")
        .text("cat", "control")
        .text("s", "t")
        .member("ts", control.cycle)
        .member("tid", thread_id(tile, Track::Tile))
        .finish("\"stream\":\"" + std::string(stream) + "\",\"value\":\"" + value +
                "\",\"instruction\":" + std::to_string(control.instruction));
  }

  std::ostream& out_;
  std::span<const PlacedTransfer> placed_;
  /// Each transfer's name and shared arguments, as JSON.
  std::vector<std::string> transfer_names_;
  std::vector<std::string> transfer_args_;
  std::string line_;
  bool first_ = true;
};

}  // namespace

void write_phase_trace(std::ostream& out, const PhaseTimeline& timeline,
                       std::span<const PlacedTransfer> placed, const PhaseFile& file,
                       std::span<const TraceMark> faults, std::string_view caption) {
  const Json metadata{{"caption", caption},
                      {"time_unit", TIME_UNIT},
                      {"event_cycles", timeline.event_cycles}};
  // displayTimeUnit only sets how viewers show times; the event times themselves are cycles
  // written as microseconds.
  out << "{\"displayTimeUnit\": \"ms\", \"otherData\": " << json_text(metadata)
      << ", \"traceEvents\": [";
  TraceWriter writer(out, placed, file);
  writer.name_process();
  // Records which tiles already have a named thread. A fault on a tile that is absent from the
  // timeline then names its thread once, and no thread is named twice.
  std::set<std::uint16_t> named;
  for (const TileTimeline& tile : timeline.tiles) {
    writer.write_tile(tile);
    named.insert(tile.tile);
  }
  for (const TraceMark& fault : faults) {
    if (named.insert(fault.tile).second) writer.name_thread(fault.tile, Track::Tile);
    writer.write_fault(fault);
  }
  // The buffer's remaining events are written here; without this call, everything since the last
  // 64 KiB chunk would be lost.
  writer.flush();
  out << "\n]}\n";
}

}  // namespace calden::tools
