// The picture of a phase: an SVG with one lane per chosen tile and cycles
// from left to right - payload sent, incoming multiplexer windows coloured by
// their source tile, payload received and receive controls as ticks, each
// with a hover title naming its transfer, tiles, words and cycles. Every
// text it writes is escaped.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "calden/diagnostic/phase_timeline.hpp"
#include "calden/schedule/placed_transfer.hpp"

namespace calden::tools {

/// Draws the lanes of `tiles` in the order given (a tile without a program
/// gets an empty lane) under `caption`. The hover titles number each
/// transfer by the request its placed transfer (of `placed`, which the
/// timeline indexes) carries, named by its entry of `names` where that is
/// not empty. The plot widens with the horizon, up to a cap.
void write_phase_svg(std::ostream& out, const diagnostic::PhaseTimeline& timeline,
                     std::span<const std::uint16_t> tiles, std::span<const PlacedTransfer> placed,
                     std::span<const std::string> names, std::string_view caption);

}  // namespace calden::tools
