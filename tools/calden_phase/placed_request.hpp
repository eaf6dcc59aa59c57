// Which request of the phase file a timeline interval shows. The timeline
// names placed transfers, but the planner may split one request into several
// placed transfers, and users know the requests (the file's transfers).
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "calden/schedule/placed_transfer.hpp"

namespace calden::tools {

/// The request placed transfer `transfer` carries: its `request`, or the
/// placed index itself for a transfer that names none; absent when there
/// is no transfer or it is not among `placed`.
[[nodiscard]] std::optional<std::size_t> request_of(std::span<const PlacedTransfer> placed,
                                                    std::optional<std::size_t> transfer);

}  // namespace calden::tools
