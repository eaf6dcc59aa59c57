/*
 * Builds the two-word headers of host packets and checks their fields. word0 carries the opcode,
 * the tile route and, for host-to-tile and zero-byte reads, the exchange window slot. word1
 * carries the tile's low route bit and, for data packets, the host offset and length in units of
 * the size class. host_packet_size chooses Short or Long from the payload and offset, and that
 * choice sets both the opcode and the unit used by host_address_length.
 */
#include "calden/host/host_packet.hpp"

#include <ostream>

#include "lib/debug_text.hpp"

namespace calden {
namespace {

namespace header = layout::host_header;

/// A tile a header can name: its number must fit the 11-bit tile field, or
/// its bit 11 would land on a stream-end bit of word0.
Status validate_header_tile(std::uint16_t physical_tile) {
  if (!header::TILE.fits(physical_tile)) return fail(ExchangeError::host_packet());
  return {};
}

/// Slot number of a window address: a multiple of the slot size inside the window.
Result<Word> exchange_address(std::uint32_t tile_address) {
  // The window is half-open. For example, BEGIN + 3 slots yields slot 3, while an address at END
  // or off a slot boundary fails.
  if (tile_address < HOST_EXCHANGE_WINDOW_BEGIN || tile_address % HOST_EXCHANGE_SLOT_BYTES != 0 ||
      tile_address >= HOST_EXCHANGE_WINDOW_END) {
    return fail(ExchangeError::host_packet());
  }
  return (tile_address - HOST_EXCHANGE_WINDOW_BEGIN) / HOST_EXCHANGE_SLOT_BYTES;
}

constexpr std::uint32_t unit_bytes(HostPacketSize size) {
  // The unit in which both the offset and the length are counted for a class.
  return size == HostPacketSize::Long ? HOST_LONG_UNIT_BYTES : HOST_SHORT_UNIT_BYTES;
}

/// Whether a payload and its host offset fit a class: whole units, at
/// least one, at most `max_bytes`.
constexpr bool fits_class(std::uint32_t host_offset, std::uint32_t bytes, std::uint32_t unit,
                          std::uint32_t max_bytes) {
  // Zero bytes never fit, because at least one unit is required.
  return bytes >= unit && bytes <= max_bytes && bytes % unit == 0 && host_offset % unit == 0;
}

/// word1 of a packet with a host range.
Result<Word> host_range_word1(std::uint16_t physical_tile, std::uint32_t host_offset,
                              std::uint32_t bytes, HostPacketSize size) {
  auto host_field = host_address_length(host_offset, bytes, size);
  if (!host_field) return fail(host_field.error());
  return host_route_word1(physical_tile) | *host_field;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const HostPacketHeader& header) {
  debug_text::Record(out, "HostPacketHeader")
      .field("word0", header.word0)
      .field("word1", header.word1);
  return out;
}

std::ostream& operator<<(std::ostream& out, HostPacketSize size) {
  return out << (size == HostPacketSize::Long ? "Long" : "Short");
}

Status validate_host_tile(std::uint16_t physical_tile) {
  // A separate, looser bound from the header's tile-field check; the host mux and xreq paths use
  // this one.
  if (physical_tile > MAX_HOST_PHYSICAL_TILE) return fail(ExchangeError::host_packet());
  return {};
}

Result<HostPacketSize> host_packet_size(std::uint32_t host_offset, std::uint32_t bytes) {
  // Short is tried first, so a payload that fits both classes becomes Short.
  if (fits_class(host_offset, bytes, HOST_SHORT_UNIT_BYTES, HOST_SHORT_MAX_BYTES)) {
    return HostPacketSize::Short;
  }
  if (fits_class(host_offset, bytes, HOST_LONG_UNIT_BYTES, HOST_LONG_MAX_BYTES)) {
    return HostPacketSize::Long;
  }
  return fail(ExchangeError::host_packet());
}

Result<std::uint32_t> host_address_length(std::uint32_t host_offset, std::uint32_t bytes,
                                          HostPacketSize size) {
  const std::uint32_t unit = unit_bytes(size);
  // A full Long packet of 16 units wraps to length 0 in the 4-bit field.
  const std::uint64_t value = (std::uint64_t{host_offset / unit} << header::HOST_UNITS.low) |
                              header::LENGTH.place(bytes / unit);
  // The 64-bit sum lets an oversized offset be caught here instead of wrapping; for example, an
  // offset of 3 units and 2 units of length give (3 << HOST_UNITS.low) | 2.
  if (value > header::HOST_FIELD.max()) return fail(ExchangeError::host_packet());
  return static_cast<std::uint32_t>(value);
}

Word host_route_word0(std::uint16_t physical_tile) {
  // The tile is not masked here; callers run validate_header_tile first.
  return Word{physical_tile} << header::TILE.low;
}

Word host_route_word1(std::uint16_t physical_tile) {
  return header::TILE_LOW_BIT.place(physical_tile);
}

Result<HostPacketHeader> host_to_tile_packet(std::uint16_t physical_tile,
                                             std::uint32_t tile_address, std::uint32_t host_offset,
                                             std::uint32_t bytes) {
  if (auto valid = validate_header_tile(physical_tile); !valid) return fail(valid.error());
  auto slot = exchange_address(tile_address);
  if (!slot) return fail(slot.error());
  auto size = host_packet_size(host_offset, bytes);
  if (!size) return fail(size.error());
  const Word opcode =
      *size == HostPacketSize::Long ? header::HOST_TO_TILE_LONG : header::HOST_TO_TILE_SHORT;
  auto word1 = host_range_word1(physical_tile, host_offset, bytes, *size);
  if (!word1) return fail(word1.error());
  // word0 combines the opcode, the route and the slot, while word1 holds the route bit and the
  // host range.
  return HostPacketHeader{
      opcode | host_route_word0(physical_tile) | header::EXCHANGE_ADDRESS.place(*slot), *word1};
}

Result<HostPacketHeader> tile_to_host_packet(std::uint16_t physical_tile, std::uint32_t host_offset,
                                             std::uint32_t bytes) {
  if (auto valid = validate_header_tile(physical_tile); !valid) return fail(valid.error());
  auto size = host_packet_size(host_offset, bytes);
  if (!size) return fail(size.error());
  const Word opcode =
      *size == HostPacketSize::Long ? header::TILE_TO_HOST_LONG : header::TILE_TO_HOST_SHORT;
  auto word1 = host_range_word1(physical_tile, host_offset, bytes, *size);
  if (!word1) return fail(word1.error());
  // A tile-to-host header has no window slot, only a route and an opcode.
  return HostPacketHeader{host_route_word0(physical_tile) | opcode, *word1};
}

Result<HostPacketHeader> zero_byte_read_packet(std::uint16_t physical_tile,
                                               std::uint32_t dummy_tile_address) {
  if (auto valid = validate_header_tile(physical_tile); !valid) return fail(valid.error());
  auto slot = exchange_address(dummy_tile_address);
  if (!slot) return fail(slot.error());
  // A zero-byte read carries no host range, so word1 is only the route bit; the slot comes from
  // the dummy address.
  return HostPacketHeader{host_route_word0(physical_tile) | header::ZERO_BYTE_READ |
                              header::EXCHANGE_ADDRESS.place(*slot),
                          host_route_word1(physical_tile)};
}

}  // namespace calden
