// Host transfer planning: cuts a contiguous transfer between a tile and host
// memory into packets that fit a size class, stay inside one host page and
// carry their headers ready to send.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

#include "calden/host/host_packet.hpp"
#include "calden/lib/result.hpp"

namespace calden {

/// Host page size; no packet's host range crosses a multiple of it.
inline constexpr std::uint32_t HOST_PAGE_BYTES = 4096;
/// Largest tile-to-host packet: the most payload one send word carries.
inline constexpr std::uint32_t TILE_TO_HOST_MAX_BYTES = 256;

/// One packet of a transfer.
struct HostTransferChunk {
  /// Tile byte address of the packet's first payload byte.
  std::uint32_t tile_address = 0;
  /// Host byte offset of the packet's first payload byte.
  std::uint32_t host_offset = 0;
  std::uint32_t bytes = 0;
  HostPacketHeader header{};

  friend bool operator==(const HostTransferChunk&, const HostTransferChunk&) = default;
};

std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk);

/// Builds the header of one packet from (tile address, host offset, bytes).
using HostPacketBuilder =
    std::function<Result<HostPacketHeader>(std::uint32_t, std::uint32_t, std::uint32_t)>;

/// The shared planner: packets in transfer order, Long ones at most
/// `long_max_bytes` (at least 64), each with the header `packet` builds;
/// the first error ends the plan.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_host_transfer(
    std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
    std::uint32_t long_max_bytes, const HostPacketBuilder& packet);

/// Host memory into the tile's host exchange window, in packets of up to
/// 1024 bytes.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset,
                                                                       std::uint32_t bytes);

/// Tile memory out to the host, in packets of up to TILE_TO_HOST_MAX_BYTES.
[[nodiscard]] Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                                       std::uint32_t tile_address,
                                                                       std::uint32_t host_offset,
                                                                       std::uint32_t bytes);

}  // namespace calden
