/*
 * Builds the t1472 logical-to-physical table by running every logical tile through
 * t1472_logical_to_physical, then answers lookups from that table. Any number past the table's end
 * fails with a tile error.
 */
#include "calden/topology/topology.hpp"

#include "calden/topology/route.hpp"

namespace calden {

Topology Topology::t1472() {
  std::vector<std::uint16_t> table(T1472_TILE_COUNT);
  for (std::uint16_t logical = 0; logical < T1472_TILE_COUNT; ++logical) {
    table[logical] = t1472_logical_to_physical(logical);
  }
  return Topology(std::move(table));
}

Topology::Topology(std::vector<std::uint16_t> logical_to_physical)
    : logical_to_physical_(std::move(logical_to_physical)) {}

Result<std::uint16_t> Topology::physical(std::uint16_t logical) const {
  if (logical >= logical_to_physical_.size()) return fail(ExchangeError::tile(logical));
  return logical_to_physical_[logical];
}

}  // namespace calden
