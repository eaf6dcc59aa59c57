/*
 * Maps a timeline's placed-transfer index to the phase-file request it carries, falling back to
 * the placed index itself.
 */
#include "placed_request.hpp"

namespace calden::tools {

std::optional<std::size_t> request_of(std::span<const PlacedTransfer> placed,
                                      std::optional<std::size_t> transfer) {
  if (!transfer || *transfer >= placed.size()) return std::nullopt;
  return placed[*transfer].request.value_or(*transfer);
}

}  // namespace calden::tools
