// The trace of a phase: the whole chip's timeline as a trace-event JSON file
// (the object form, with "traceEvents") that trace viewers open. One process
// is the chip; each tile with a program has a thread "tile N" holding its
// payload sent and its receive controls, beside it "tile N mux" (multiplexer
// windows, named by their source tile) and "tile N receive" (payload
// received), all sorted by tile. One cycle is one microsecond of the trace.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "calden/diagnostic/phase_timeline.hpp"
#include "calden/schedule/placed_transfer.hpp"
#include "phase_file.hpp"

namespace calden::tools {

/// A point on one tile's timeline the trace marks with an instant event:
/// a verifier fault, with its fields.
struct TraceMark {
  std::uint16_t tile = 0;
  std::uint32_t cycle = 0;
  std::string name;
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
};

/// Writes the trace of `timeline`, planned from `file`'s transfers into
/// `placed` (which the timeline indexes), with `faults` as instant events,
/// one event per line; each slice is named and numbered by the request its
/// placed transfer carries. `caption` describes the phase in the trace's
/// metadata.
void write_phase_trace(std::ostream& out, const diagnostic::PhaseTimeline& timeline,
                       std::span<const PlacedTransfer> placed, const PhaseFile& file,
                       std::span<const TraceMark> faults, std::string_view caption);

}  // namespace calden::tools
