// Host packet headers: the two-word header that opens every packet between a
// tile and host memory, its two size classes and the host exchange window
// that host-to-tile packets write into.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "calden/encoding/bit_field.hpp"
#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

/// Largest physical tile number a host packet check accepts.
inline constexpr std::uint16_t MAX_HOST_PHYSICAL_TILE = 4095;

/// Tile byte addresses [BEGIN, END) that host-to-tile packets write into,
/// in slots of SLOT_BYTES; a slot's number is its exchange address.
inline constexpr std::uint32_t HOST_EXCHANGE_WINDOW_BEGIN = 0x50000;
inline constexpr std::uint32_t HOST_EXCHANGE_WINDOW_END = 0x54000;
inline constexpr std::uint32_t HOST_EXCHANGE_SLOT_BYTES = 32;

/// Payload limits of the two size classes.
inline constexpr std::uint32_t HOST_SHORT_UNIT_BYTES = 4;
inline constexpr std::uint32_t HOST_SHORT_MAX_BYTES = 60;
inline constexpr std::uint32_t HOST_LONG_UNIT_BYTES = 64;
inline constexpr std::uint32_t HOST_LONG_MAX_BYTES = 1024;

/// Bits 27:26 of word0: set on a host-to-tile header that ends its stream.
inline constexpr Word HOST_TO_TILE_STREAM_END_BITS = 0x0c000000;

namespace layout::host_header {

// word0:  31:26 type (27:26 stream end on host-to-tile) | 25:15 physical tile
//         | 14:10 0 | 9 host-to-tile | 8:0 exchange address
inline constexpr Word TILE_TO_HOST_SHORT = 0x80000000;
inline constexpr Word TILE_TO_HOST_LONG = 0xa0000000;
inline constexpr Word HOST_TO_TILE_SHORT = 0xcc000200;
inline constexpr Word HOST_TO_TILE_LONG = 0xec000200;
/// A closing read is a host-to-tile Short header with an empty host range.
inline constexpr Word ZERO_BYTE_READ = HOST_TO_TILE_SHORT;
inline constexpr BitField TILE{15, 11};
inline constexpr BitField EXCHANGE_ADDRESS{0, 9};

// word1:  31 physical tile bit 0 | 30:4 host offset in units | 3:0 length in units
inline constexpr BitField TILE_LOW_BIT{31, 1};
inline constexpr BitField HOST_FIELD{0, 31};
inline constexpr BitField HOST_UNITS{4, 27};
inline constexpr BitField LENGTH{0, 4};

}  // namespace layout::host_header

struct HostPacketHeader {
  Word word0 = 0;
  Word word1 = 0;

  friend bool operator==(const HostPacketHeader&, const HostPacketHeader&) = default;
};

std::ostream& operator<<(std::ostream& out, const HostPacketHeader& header);

enum class HostPacketSize : std::uint8_t {
  Short = 0,  // 4..60 bytes in 4-byte units
  Long = 1,   // 64..1024 bytes in 64-byte units
};

std::ostream& operator<<(std::ostream& out, HostPacketSize size);

/// Nothing, or `HostPacket` when `physical_tile` is above MAX_HOST_PHYSICAL_TILE.
[[nodiscard]] Status validate_host_tile(std::uint16_t physical_tile);

/// The size class of a payload at a host offset; Short is tried first.
[[nodiscard]] Result<HostPacketSize> host_packet_size(std::uint32_t host_offset,
                                                      std::uint32_t bytes);

/// Bits 30:0 of word1 for a payload already classified as `size`;
/// `HostPacket` when the host offset is beyond the class's reach.
[[nodiscard]] Result<std::uint32_t> host_address_length(std::uint32_t host_offset,
                                                        std::uint32_t bytes, HostPacketSize size);

/// The tile field of word0: the physical tile shifted left 15 (tile bit 11
/// and up spill past bit 25, so headers take tiles below 2048 only).
[[nodiscard]] Word host_route_word0(std::uint16_t physical_tile);

/// The tile field of word1: physical tile bit 0 in bit 31.
[[nodiscard]] Word host_route_word1(std::uint16_t physical_tile);

/// Header of a packet writing `bytes` from `host_offset` into the window
/// slot at `tile_address`; stream-end bits set.
[[nodiscard]] Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile,
                                                           std::uint32_t tile_address,
                                                           std::uint32_t host_offset,
                                                           std::uint32_t bytes);

/// Header of a packet carrying `bytes` of tile payload to `host_offset`.
[[nodiscard]] Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile,
                                                           std::uint32_t host_offset,
                                                           std::uint32_t bytes);

/// Header of the empty read that closes a tile-to-host transfer.
[[nodiscard]] Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile,
                                                             std::uint32_t dummy_tile_address);

}  // namespace calden
