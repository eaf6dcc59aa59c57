// Seeded workloads of phase transfer requests over a whole chip, shared by
// the phase planner's benchmark, tests and tools: the same class, seed and
// count give the same requests on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/phase/transfer_request.hpp"
#include "calden/topology/topology.hpp"

namespace calden::workload {

enum class WorkloadClass : std::uint8_t {
  /// Point-to-point, 1..256 words.
  Uniform = 0,
  /// 1..4 receivers, 1..512 words.
  Multicast = 1,
  /// Half the transfers from 64 tiles; 1..2 receivers, 1..256 words.
  HotSenders = 2,
  /// Point-to-point, 1..16 words.
  Small = 3,
  /// `Paired64` to 1..4 receiver pairs, 64..512 units.
  Paired = 4,
  /// Groups of 8 tiles; every tile sends 8..48 words to every other tile of
  /// its group, sender by sender.
  AllToAll = 5,
  /// Groups of 8 tiles; every tile multicasts 16..128 words to the 7 others.
  AllGather = 6,
  /// Multicasts to 6..16 receivers, 32..256 words.
  Broadcast = 7,
  /// A 38 x 38 square of tiles; tile (r, c) sends 64..512 words to tile
  /// (c, r), in two rounds.
  Transpose = 8,
  /// Tiles on a 32 x 46 grid; every tile sends 32..256 words to each of its
  /// 2..4 neighbours.
  Halo = 9,
  /// Point-to-point, log-normal sizes around 32 words (1..2048).
  LogNormal = 10,
  /// Half `Paired64` as in `Paired`, half ordinary as in `Multicast`.
  PairedMixed = 11,
  /// Point-to-point, 1..32 words, 65,536 of them.
  Dense = 12,
};

inline constexpr std::array<WorkloadClass, 13> ALL_WORKLOAD_CLASSES{
    WorkloadClass::Uniform,   WorkloadClass::Multicast, WorkloadClass::HotSenders,
    WorkloadClass::Small,     WorkloadClass::Paired,    WorkloadClass::AllToAll,
    WorkloadClass::AllGather, WorkloadClass::Broadcast, WorkloadClass::Transpose,
    WorkloadClass::Halo,      WorkloadClass::LogNormal, WorkloadClass::PairedMixed,
    WorkloadClass::Dense};

/// Each tile reads its outgoing data upward from SOURCE_BASE and writes its
/// incoming streams upward from DESTINATION_BASE, so the streams into a tile
/// are contiguous in request order. A run that would reach its region's end
/// starts again at the region's base.
inline constexpr std::uint32_t SOURCE_BASE = 0x1000;
inline constexpr std::uint32_t DESTINATION_BASE = 0x40000;
inline constexpr std::uint32_t ADDRESS_LIMIT = 0x100000;

/// "uniform", "multicast", "hot-senders", "small", "paired", "all-to-all",
/// "all-gather", "broadcast", "transpose", "halo", "log-normal",
/// "paired-mixed", "dense".
[[nodiscard]] std::string_view workload_name(WorkloadClass workload);
[[nodiscard]] std::optional<WorkloadClass> parse_workload_class(std::string_view name);

/// The number of transfers a class has unless told otherwise.
[[nodiscard]] std::size_t default_transfer_count(WorkloadClass workload);

/// `transfers` requests of the class (its default count when absent), drawn
/// from a std::mt19937_64 seeded with `seed`. A collective class repeats its
/// pattern, with fresh groups and sizes, until it has `transfers` requests. Fails only for a paired class
/// on a topology with a tile that has no pair partner.
[[nodiscard]] Result<std::vector<TransferRequest>> generate_workload(
    const Topology& topology, WorkloadClass workload, std::uint64_t seed,
    std::optional<std::size_t> transfers = std::nullopt);

}  // namespace calden::workload
