#include "phase_trace.hpp"

#include <ostream>
#include <set>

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

/// Writes the events one per line, separated by commas.
class EventWriter {
 public:
  explicit EventWriter(std::ostream& out) : out_(out) {}

  void write(const Json& event) {
    out_ << (first_ ? "\n" : ",\n")
         << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    first_ = false;
  }

 private:
  std::ostream& out_;
  bool first_ = true;
};

class TraceWriter {
 public:
  TraceWriter(std::ostream& out, const PhaseFile& file) : events_(out), file_(file) {}

  void name_process() {
    events_.write({{"name", "process_name"},
                   {"ph", "M"},
                   {"pid", CHIP_PROCESS},
                   {"args", {{"name", "chip"}}}});
  }

  void name_thread(std::uint16_t tile, Track track) {
    const std::uint32_t tid = thread_id(tile, track);
    events_.write({{"name", "thread_name"},
                   {"ph", "M"},
                   {"pid", CHIP_PROCESS},
                   {"tid", tid},
                   {"args", {{"name", thread_name(tile, track)}}}});
    events_.write({{"name", "thread_sort_index"},
                   {"ph", "M"},
                   {"pid", CHIP_PROCESS},
                   {"tid", tid},
                   {"args",
                    {{"sort_index", std::uint32_t{tile} * TRACKS_PER_TILE +
                                        static_cast<std::uint32_t>(track)}}}});
  }

  void write_tile(const TileTimeline& tile) {
    name_thread(tile.tile, Track::Tile);
    if (!tile.mux_windows.empty()) name_thread(tile.tile, Track::Mux);
    if (!tile.receives.empty()) name_thread(tile.tile, Track::Receive);
    for (const TimelineInterval& send : tile.sends) {
      write_interval("send", transfer_name(send), send, thread_id(tile.tile, Track::Tile));
    }
    for (const TimelineInterval& window : tile.mux_windows) {
      const std::string name =
          window.source ? "from tile " + std::to_string(*window.source) : "from no tile";
      write_interval("mux", name, window, thread_id(tile.tile, Track::Mux));
    }
    for (const TimelineInterval& receive : tile.receives) {
      write_interval("receive", transfer_name(receive), receive,
                     thread_id(tile.tile, Track::Receive));
    }
    for (const TimelineControl& control : tile.controls) write_control(tile.tile, control);
  }

  void write_fault(const TraceMark& fault) {
    events_.write({{"name", fault.name},
                   {"cat", "fault"},
                   {"ph", "i"},
                   {"s", "t"},
                   {"ts", fault.cycle},
                   {"pid", CHIP_PROCESS},
                   {"tid", thread_id(fault.tile, Track::Tile)},
                   {"args", fault.fields}});
  }

 private:
  [[nodiscard]] std::string transfer_name(const TimelineInterval& interval) const {
    if (!interval.transfer) return "no transfer";
    const std::size_t index = *interval.transfer;
    if (index < file_.names.size() && !file_.names[index].empty()) return file_.names[index];
    return "transfer " + std::to_string(index);
  }

  /// What the interval's transfer moves, as the phase file gives it.
  [[nodiscard]] Json transfer_args(const TimelineInterval& interval) const {
    Json args{{"request", optional_value(interval.transfer)}};
    if (interval.transfer && *interval.transfer < file_.requests.size()) {
      const std::size_t index = *interval.transfer;
      const TransferRequest& request = file_.requests[index];
      if (index < file_.names.size() && !file_.names[index].empty()) {
        args["name"] = file_.names[index];
      }
      args["sender"] = request.sender;
      args["receivers"] = request.receivers;
      args["words"] = request.words;
      args["source_address"] = hex_address(request.source_address);
      Json destinations = Json::array();
      for (const std::uint32_t address : request.destination_addresses) {
        destinations.push_back(hex_address(address));
      }
      args["destination_addresses"] = std::move(destinations);
    } else {
      args["sender"] = optional_value(interval.source);
      args["receivers"] = interval.destinations;
      args["words"] = interval.words;
    }
    args["instruction"] = optional_value(interval.instruction);
    return args;
  }

  void write_interval(std::string_view kind, const std::string& name,
                      const TimelineInterval& interval, std::uint32_t tid) {
    events_.write({{"name", name},
                   {"cat", kind},
                   {"ph", "X"},
                   {"ts", interval.start_cycle},
                   {"dur", interval.end_cycle - interval.start_cycle},
                   {"pid", CHIP_PROCESS},
                   {"tid", tid},
                   {"args", transfer_args(interval)}});
  }

  void write_control(std::uint16_t tile, const TimelineControl& control) {
    const bool xpic = control.control.stream == diagnostic::IncomingControlStream::Xpic;
    const std::string value = "0x" + hex_digits(control.control.value, 1);
    events_.write({{"name", std::string(xpic ? "xpic=" : "pic=") + value},
                   {"cat", "control"},
                   {"ph", "i"},
                   {"s", "t"},
                   {"ts", control.cycle},
                   {"pid", CHIP_PROCESS},
                   {"tid", thread_id(tile, Track::Tile)},
                   {"args",
                    {{"stream", xpic ? "xpic" : "pic"},
                     {"value", value},
                     {"instruction", control.instruction}}}});
  }

  EventWriter events_;
  const PhaseFile& file_;
};

}  // namespace

void write_phase_trace(std::ostream& out, const PhaseTimeline& timeline, const PhaseFile& file,
                       std::span<const TraceMark> faults, std::string_view caption) {
  const Json metadata{{"caption", caption},
                      {"time_unit", TIME_UNIT},
                      {"horizon_cycles", timeline.event_cycles}};
  out << "{\"displayTimeUnit\": \"ms\", \"otherData\": "
      << metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
      << ", \"traceEvents\": [";
  TraceWriter writer(out, file);
  writer.name_process();
  std::set<std::uint16_t> named;
  for (const TileTimeline& tile : timeline.tiles) {
    writer.write_tile(tile);
    named.insert(tile.tile);
  }
  for (const TraceMark& fault : faults) {
    if (named.insert(fault.tile).second) writer.name_thread(fault.tile, Track::Tile);
    writer.write_fault(fault);
  }
  out << "\n]}\n";
}

}  // namespace calden::tools
