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
};

inline constexpr std::array<WorkloadClass, 5> ALL_WORKLOAD_CLASSES{
    WorkloadClass::Uniform, WorkloadClass::Multicast, WorkloadClass::HotSenders,
    WorkloadClass::Small, WorkloadClass::Paired};

/// Each tile reads its outgoing data upward from SOURCE_BASE and writes its
/// incoming streams upward from DESTINATION_BASE, so the streams into a tile
/// are contiguous in request order. A run that would reach its region's end
/// starts again at the region's base.
inline constexpr std::uint32_t SOURCE_BASE = 0x1000;
inline constexpr std::uint32_t DESTINATION_BASE = 0x40000;
inline constexpr std::uint32_t ADDRESS_LIMIT = 0x100000;

/// "uniform", "multicast", "hot-senders", "small", "paired".
[[nodiscard]] std::string_view workload_name(WorkloadClass workload);
[[nodiscard]] std::optional<WorkloadClass> parse_workload_class(std::string_view name);

/// The number of transfers a class has unless told otherwise.
[[nodiscard]] std::size_t default_transfer_count(WorkloadClass workload);

/// `transfers` requests of the class (its default count when absent), drawn
/// from a std::mt19937_64 seeded with `seed`. Fails only for a paired class
/// on a topology with a tile that has no pair partner.
[[nodiscard]] Result<std::vector<TransferRequest>> generate_workload(
    const Topology& topology, WorkloadClass workload, std::uint64_t seed,
    std::optional<std::size_t> transfers = std::nullopt);

}  // namespace calden::workload
