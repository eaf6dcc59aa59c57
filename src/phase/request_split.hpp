// Splitting requests before placement: a multicast becomes several
// narrower ones to parts of its receivers, where its sender has time to send
// again, and a long transfer becomes several shorter ones in time. Each
// receiver still gets every word once at its address; the split is a
// planning choice, never visible in what arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "calden/phase/phase_plan.hpp"
#include "calden/phase/transfer_request.hpp"
#include "calden/schedule/prepared_transfer.hpp"
#include "calden/topology/topology.hpp"

namespace calden::phase {

/// Transfers to place for a list of requests, and the request each carries.
struct TransferSet {
  std::vector<PreparedTransfer> transfers;
  /// Same order as `transfers`: an index into the requests.
  std::vector<std::size_t> requests;
};

/// Every request as one transfer, in request order; fails naming the first
/// request that cannot be planned.
[[nodiscard]] std::expected<TransferSet, PhasePlanError> whole_transfers(
    const Topology& topology, std::span<const TransferRequest> requests);

/// The most receivers a part of a split multicast has: SPLIT_PART_RECEIVERS,
/// or WIDE_PART_RECEIVERS for a multicast to WIDE_MULTICAST_RECEIVERS or
/// more. Narrower parts of the widest multicasts end phases of random wide
/// multicasts closer to the bound (1.04 against 1.08 on the worst of ten
/// seeds), while a multicast to fewer tiles, such as each tile's in an
/// all-gather of 8, does better in two parts.
inline constexpr std::size_t SPLIT_PART_RECEIVERS = 4;
inline constexpr std::size_t WIDE_MULTICAST_RECEIVERS = 8;
inline constexpr std::size_t WIDE_PART_RECEIVERS = 3;

/// A multicast to at most SPLIT_PART_RECEIVERS receivers becomes parts of at
/// most NARROW_PART_RECEIVERS, as far as its sender's load stays within
/// 1 / NARROW_SENDER_SHARE of the busiest tile's: a sender with that much
/// time to spare lets the parts go where its receivers are free. On phases
/// of multicasts to 1-4 receivers, alone or mixed with paired transfers,
/// the default's phases end 0.2% and 0.7% closer to the bound on average
/// over 15 seeds (up to 2.6%); a sender held to the busiest tile's load
/// instead ends some phases later than whole.
inline constexpr std::size_t NARROW_PART_RECEIVERS = 2;
inline constexpr std::uint64_t NARROW_SENDER_SHARE = 2;

/// `whole` (one transfer per request, in request order) with every ordinary
/// multicast to more than SPLIT_PART_RECEIVERS receivers split into parts of
/// at most that many (or WIDE_PART_RECEIVERS), and every narrower one to
/// more than NARROW_PART_RECEIVERS into parts of at most that many,
/// near-equal runs of its receivers, as far as its sender's load stays
/// within the busiest tile's (within its NARROW_SENDER_SHARE-th part for a
/// narrow one): each part is sent in full, so a sender that is already the
/// bottleneck keeps its multicast whole. Absent when no request is split.
[[nodiscard]] std::optional<TransferSet> split_multicasts(
    const Topology& topology, std::span<const TransferRequest> requests, const TransferSet& whole);

/// The fewest words a half of a transfer split in time carries.
inline constexpr std::uint32_t TIME_PART_WORDS = 64;
inline constexpr std::size_t FEWEST_HALVED_SHARE = 8;

/// `whole` (one transfer per request, in request order) with every ordinary
/// (`Word32`) request of at least 2 * TIME_PART_WORDS words split in time
/// into halves: words [0, k) and [k, n), k = n / 2, the second's addresses
/// advanced past the first's words, so that a receiver that takes the halves
/// one after the other writes on without a new pointer. Halves let the
/// phase's streams interleave where whole ones leave a tile waiting (a
/// neighbour exchange). Absent when fewer than one request in
/// FEWEST_HALVED_SHARE is split.
[[nodiscard]] std::optional<TransferSet> split_long_transfers(
    const Topology& topology, std::span<const TransferRequest> requests, const TransferSet& whole);

/// Whether most of the requests that `split_long_transfers` halves are
/// point-to-point between two tiles that also send the other way: a
/// neighbour exchange, where whole transfers leave tiles waiting on each
/// other and the halves are worth placing first.
[[nodiscard]] bool mostly_exchanges(std::span<const TransferRequest> requests);

}  // namespace calden::phase
