// Topology: the logical-to-physical tile table of a chip, and the planners
// of single transfers that read it. Immutable after construction; may be
// shared by several threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"
#include "calden/planning/multicast_plan.hpp"

namespace calden {

class Topology {
 public:
  /// The t1472 chip: entry i is t1472_logical_to_physical(i).
  [[nodiscard]] static Topology t1472();

  [[nodiscard]] std::size_t tile_count() const { return logical_to_physical_.size(); }
  [[nodiscard]] std::span<const std::uint16_t> logical_to_physical() const {
    return logical_to_physical_;
  }
  /// Physical number of a logical tile, or `Tile(logical)`.
  [[nodiscard]] Result<std::uint16_t> physical(std::uint16_t logical) const;

  /// Sender and receiver rows of a transfer of `count` words between two tiles.
  [[nodiscard]] Result<MulticastPlan> point_to_point(std::uint16_t sender_logical,
                                                     std::uint16_t receiver_logical,
                                                     std::uint32_t count) const;

  /// One sender feeding one or more receivers, moved later by
  /// `schedule_offset` cycles.
  [[nodiscard]] Result<MulticastPlan> multicast(std::uint16_t sender_logical,
                                                std::span<const std::uint16_t> receiver_logical,
                                                std::uint32_t count,
                                                std::uint32_t schedule_offset) const;

  /// The other tile of a logical tile's pair (physical number XOR 2).
  [[nodiscard]] Result<std::uint16_t> paired_logical(std::uint16_t logical) const;

  /// Whether `receiver_logical` drives the paired mux for its pair.
  [[nodiscard]] Result<bool> paired_receiver_is_early(std::uint16_t receiver_logical,
                                                      std::uint16_t sender_logical) const;

  /// A full-duplex transfer in 64-bit units to whole receiver pairs.
  [[nodiscard]] Result<MulticastPlan> paired_multicast(std::uint16_t sender_logical,
                                                       std::span<const std::uint16_t> receivers,
                                                       std::uint32_t count) const;

  /// The receiver row of one tile of a paired transfer.
  [[nodiscard]] Result<Row> paired_receiver_row(std::uint16_t sender_logical,
                                                std::uint16_t receiver_logical,
                                                std::uint32_t count,
                                                std::int32_t minimum_double_mux) const;

 private:
  // Built only in code: the planners rely on physical numbers laid out as
  // on t1472 (row, column group, lane and block bits).
  explicit Topology(std::vector<std::uint16_t> logical_to_physical);

  std::vector<std::uint16_t> logical_to_physical_;
};

}  // namespace calden
