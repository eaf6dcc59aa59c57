// Host operations: the xreq program that names a host exchange's target
// endpoints, and the wrappers that switch a tile's incoming mux to the host
// around a bare host program and back to tile exchange after it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

/// Special register of the tile's incoming-mux selection.
inline constexpr std::uint8_t INCOMING_MUX_SPECIAL_REGISTER = 0xa0;
/// Host mux values are this base plus the tile's xreq tile number.
inline constexpr std::uint32_t HOST_MUX_BASE = 0x600;
/// A tile's xreq tile keeps these bits of its number (bit 1 and bits 6 up cleared).
inline constexpr std::uint16_t HOST_XREQ_TILE_MASK = 0x3d;
/// Send control of every send in a host program.
inline constexpr std::uint32_t HOST_SEND_CONTROL = 3;
/// Packet addresses hold whole two-word packets: multiples of 8 bytes.
inline constexpr std::uint32_t HOST_PACKET_ADDRESS_ALIGNMENT = 8;

/// The xreq packet is a bitmap of endpoints in two words: endpoints below
/// XREQ_WORD0_ENDPOINTS in word 0, the rest from bit 0 of word 1.
inline constexpr std::uint32_t XREQ_WORD0_ENDPOINTS = 24;
inline constexpr std::uint32_t XREQ_ENDPOINT_COUNT = 56;

struct HostHierarchy {
  std::uint16_t xreq_physical_tile = 0;
  std::uint16_t target_physical_tile = 0;

  friend bool operator==(const HostHierarchy&, const HostHierarchy&) = default;
};

std::ostream& operator<<(std::ostream& out, const HostHierarchy& hierarchy);

/// A bare host program and the words it sends, which the caller stores at
/// the packet address it passed.
struct TileToHostProgram {
  std::vector<Word> instructions;
  std::vector<Word> packet_words;

  friend bool operator==(const TileToHostProgram&, const TileToHostProgram&) = default;
};

std::ostream& operator<<(std::ostream& out, const TileToHostProgram& program);

/// The xreq tile of a target; `HostPacket` above MAX_HOST_PHYSICAL_TILE.
[[nodiscard]] Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile);

/// The incoming-mux value that listens to the host for this tile.
[[nodiscard]] Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile);

/// Send word of the two words at `byte_address` (a header or the xreq
/// packet); "send instruction operand" when the address is out of reach.
[[nodiscard]] Result<Word> encode_host_pair_send(std::uint32_t byte_address);

/// Appends the two words that load `value` (below 2^20) into a special
/// register through m8.
void append_special_register_load(std::vector<Word>& instructions, std::uint8_t special,
                                  std::uint32_t value);

/// The xreq program sending the endpoint bitmap of all targets from
/// `packet_address`; a target without an endpoint bit is `HostPacket`.
[[nodiscard]] Result<TileToHostProgram> assemble_host_xreq_program_for_targets(
    std::span<const std::uint16_t> target_physical_tiles, std::uint32_t packet_address);

[[nodiscard]] Result<TileToHostProgram> assemble_host_xreq_program(
    std::uint16_t target_physical_tile, std::uint32_t packet_address);

/// A bare program between the host-mux entry (with `entry_sync`) and the
/// closing sequence that restores tile exchange.
[[nodiscard]] Result<std::vector<Word>> wrap_host_operation(std::uint16_t physical_tile,
                                                            std::span<const Word> operation,
                                                            Word entry_sync);

[[nodiscard]] Result<std::vector<Word>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                                 std::span<const Word> operation);

[[nodiscard]] Result<std::vector<Word>> wrap_host_target_operation(std::uint16_t physical_tile,
                                                                   std::span<const Word> operation);

/// Wraps a target program for a tile that is its own xreq tile: the xreq
/// send goes in behind the program's two-word prefix.
[[nodiscard]] Result<std::vector<Word>> wrap_combined_host_operation(
    std::uint16_t physical_tile, std::span<const Word> operation,
    std::uint32_t xreq_packet_address);

/// Appends the closing sync and the return of the incoming mux to tile
/// exchange.
void append_local_host_completion(std::vector<Word>& instructions);

}  // namespace calden
