// Host target programs: the bare programs of a tile whose memory a host
// transfer reads or writes, with the packet words they send, and the fixed
// command-read program of physical tile 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calden/encoding/instruction_words.hpp"
#include "calden/host/host_operation.hpp"
#include "calden/host/host_transfer.hpp"
#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

/// Special register a target program loads before its first packet: 1 for
/// tile-to-host and command read, the word count for host-to-tile.
inline constexpr std::uint8_t HOST_TRANSFER_SPECIAL_REGISTER = 0xa6;
/// The sync with operand 0: next-to-last word of every target program.
inline constexpr Word HOST_TARGET_SYNC_INSTRUCTION = layout::sync::OPCODE;

/// Sends each packet's header and payload, then a closing zero-byte read
/// addressed at `command_address`; headers lie from `packet_address`.
[[nodiscard]] Result<TileToHostProgram> assemble_tile_to_host_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset,
    std::uint32_t bytes, std::uint32_t packet_address, std::uint32_t command_address);

/// Sends the headers of all packets as one stream from `packet_address`;
/// only the last header ends the stream.
[[nodiscard]] Result<TileToHostProgram> assemble_host_to_tile_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset,
    std::uint32_t bytes, std::uint32_t packet_address);

/// Physical tile 0 requests 4 host bytes into `destination_address`, closes
/// the host operation, waits and sends the word found there.
[[nodiscard]] Result<TileToHostProgram> assemble_host_command_read_program(
    std::uint32_t packet_address, std::uint32_t destination_address, std::uint32_t host_offset);

/// The tile-to-host program for planned chunks (4..256 bytes each), headers
/// at `packet_address`, the closing header at `close_address`.
[[nodiscard]] Result<std::vector<Word>> tile_to_host_target_instructions(
    std::span<const HostTransferChunk> chunks, std::uint32_t packet_address,
    std::uint32_t close_address);

}  // namespace calden
