/*
 * Splits a host transfer into chunks that each stay inside one host page, and gives every chunk a
 * header from a per-direction builder. Chunk sizes come from next_packet_bytes: whole Long units
 * when the host offset is Long-aligned, otherwise the rest if it fits a Short packet, else 32
 * bytes. The tile address and host offset advance together by each chunk's size, with overflow
 * checked. Host-to-tile requires a slot-aligned tile address; tile-to-host needs only word
 * alignment.
 */
#include "calden/host/host_transfer.hpp"

#include <algorithm>
#include <ostream>

#include "lib/checked.hpp"
#include "lib/debug_text.hpp"

namespace calden {
namespace {

constexpr std::uint32_t WORD_BYTES = sizeof(Word);

/// Packet size at a host offset that cannot start a Long packet: 32 bytes
/// keep a host-to-tile tile address on a window slot.
constexpr std::uint32_t UNALIGNED_PACKET_BYTES = 32;

/// Size of the next packet, given the bytes left before the page or the
/// transfer ends.
std::uint32_t next_packet_bytes(std::uint32_t host_offset, std::uint32_t available,
                                std::uint32_t long_max_bytes) {
  if (host_offset % HOST_LONG_UNIT_BYTES != 0 || available < HOST_LONG_UNIT_BYTES) {
    // Off a Long boundary, 32-byte packets repeat until the offset reaches one, unless the
    // remainder fits a single Short packet.
    return available <= HOST_SHORT_MAX_BYTES ? available : UNALIGNED_PACKET_BYTES;
  }
  const std::uint32_t largest = std::min(available, long_max_bytes);
  // The size is rounded down to whole Long units; for example, 2.5 units available gives 2 units.
  return largest - largest % HOST_LONG_UNIT_BYTES;
}

/// A transfer of whole words, not empty, from a tile address aligned to
/// `tile_alignment` and a word-aligned host offset.
bool is_plannable(std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
                  std::uint32_t tile_alignment) {
  return bytes != 0 && bytes % WORD_BYTES == 0 && tile_address % tile_alignment == 0 &&
         host_offset % WORD_BYTES == 0;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const HostTransferChunk& chunk) {
  debug_text::Record(out, "HostTransferChunk")
      .field("tile_address", chunk.tile_address)
      .field("host_offset", chunk.host_offset)
      .field("bytes", chunk.bytes)
      .field("header", chunk.header);
  return out;
}

Result<std::vector<HostTransferChunk>> plan_host_transfer(std::uint32_t tile_address,
                                                          std::uint32_t host_offset,
                                                          std::uint32_t bytes,
                                                          std::uint32_t long_max_bytes,
                                                          const HostPacketBuilder& packet) {
  // Below one Long unit the size choice would round to 0 bytes and never end.
  if (long_max_bytes < HOST_LONG_UNIT_BYTES) return fail(ExchangeError::host_packet());
  std::vector<HostTransferChunk> chunks;
  while (bytes != 0) {
    // The bytes left to the next page boundary; at a boundary this is a full page.
    const std::uint32_t page_bytes = HOST_PAGE_BYTES - host_offset % HOST_PAGE_BYTES;
    const std::uint32_t available = std::min(bytes, page_bytes);
    const std::uint32_t count = next_packet_bytes(host_offset, available, long_max_bytes);
    auto header = packet(tile_address, host_offset, count);
    if (!header) return fail(header.error());
    chunks.push_back({tile_address, host_offset, count, *header});
    auto next_tile = checked::add_or(tile_address, count, ExchangeError::host_packet());
    if (!next_tile) return fail(next_tile.error());
    auto next_host = checked::add_or(host_offset, count, ExchangeError::host_packet());
    if (!next_host) return fail(next_host.error());
    tile_address = *next_tile;
    host_offset = *next_host;
    // count never exceeds available, which never exceeds bytes, so this never underflows, and a
    // nonzero count ensures the loop ends.
    bytes -= count;
  }
  return chunks;
}

Result<std::vector<HostTransferChunk>> plan_host_to_tile(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset,
                                                         std::uint32_t bytes) {
  // A host-to-tile tile address must sit on a window slot, which exchange_address requires.
  if (!is_plannable(tile_address, host_offset, bytes, HOST_EXCHANGE_SLOT_BYTES)) {
    return fail(ExchangeError::host_packet());
  }
  return plan_host_transfer(
      tile_address, host_offset, bytes, HOST_LONG_MAX_BYTES,
      [physical_tile](std::uint32_t tile, std::uint32_t host, std::uint32_t count) {
        return host_to_tile_packet(physical_tile, tile, host, count);
      });
}

Result<std::vector<HostTransferChunk>> plan_tile_to_host(std::uint16_t physical_tile,
                                                         std::uint32_t tile_address,
                                                         std::uint32_t host_offset,
                                                         std::uint32_t bytes) {
  if (!is_plannable(tile_address, host_offset, bytes, WORD_BYTES)) {
    return fail(ExchangeError::host_packet());
  }
  return plan_host_transfer(
      tile_address, host_offset, bytes, TILE_TO_HOST_MAX_BYTES,
      [physical_tile](std::uint32_t, std::uint32_t host, std::uint32_t count) {
        return tile_to_host_packet(physical_tile, host, count);
      });
}

}  // namespace calden
