// Host exchange with arbitrary tiles, addresses and sizes: every plan keeps
// the packet rules (contiguous, sizes add up, no page crossing, per-direction
// maximum, each header that of its own chunk), and every program has the
// shape its assembler promises.
#include <algorithm>

#include "fuzz_support.hpp"

namespace {

using namespace calden;

// Draws an address from four bands. They are: 32-byte steps from HOST_EXCHANGE_WINDOW_BEGIN;
// word-aligned values up to 0x100040; small word-aligned values; and any 32-bit value, including
// unaligned ones and ones near 2^32.
std::uint32_t address(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return HOST_EXCHANGE_WINDOW_BEGIN + 32 * data.ConsumeIntegralInRange<std::uint32_t>(0, 520);
    case 1: return 4 * data.ConsumeIntegralInRange<std::uint32_t>(0, 0x40010);
    case 2: return 4 * data.ConsumeIntegralInRange<std::uint32_t>(0, 2048);
    default: return data.ConsumeIntegral<std::uint32_t>();
  }
}

/// A byte count; an arbitrary one is kept below 1 MiB so that a run does
/// not spend itself cutting millions of packets (addresses near 2^32 reach
/// the overflow checks instead).
std::uint32_t bytes(FuzzedDataProvider& data) {
  // One draw in eight goes up to 1 MiB. Otherwise up to 20000, with the low two bits cleared half
  // the time: for example 10003 becomes 10000, while the other half may stay unaligned.
  if (data.ConsumeIntegralInRange<int>(0, 7) == 0) {
    return data.ConsumeIntegralInRange<std::uint32_t>(0, 1u << 20);
  }
  return data.ConsumeIntegralInRange<std::uint32_t>(0, 20000) & ~(data.ConsumeBool() ? 3u : 0u);
}

// Half the tiles fall in 0..1471; the rest are any 16-bit value.
std::uint16_t physical(FuzzedDataProvider& data) {
  return data.ConsumeBool() ? data.ConsumeIntegralInRange<std::uint16_t>(0, 1471)
                            : data.ConsumeIntegral<std::uint16_t>();
}

// The chunks must cover the transfer exactly. Each starts where the previous one ended on both
// sides, is a nonzero multiple of 4 bytes within its direction's maximum (1024 towards the tile),
// stays inside one host page, and carries the header the packet builder gives for its own fields.
void check_plan(const std::vector<HostTransferChunk>& chunks, std::uint16_t tile,
                std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t total,
                bool to_tile) {
  FUZZ_CHECK(!chunks.empty());
  std::uint64_t next_tile = tile_address;
  std::uint64_t next_host = host_offset;
  std::uint64_t sum = 0;
  for (const HostTransferChunk& chunk : chunks) {
    FUZZ_CHECK(chunk.tile_address == next_tile && chunk.host_offset == next_host);
    FUZZ_CHECK(chunk.bytes >= 4 && chunk.bytes % 4 == 0);
    FUZZ_CHECK(chunk.bytes <= (to_tile ? 1024u : TILE_TO_HOST_MAX_BYTES));
    // The first and last byte must share a page. The sum is taken in 64 bits so it cannot wrap;
    // with pages of P bytes, an 8-byte chunk at offset P-4 fails because its last byte is P+3.
    FUZZ_CHECK(chunk.host_offset / HOST_PAGE_BYTES ==
               (std::uint64_t{chunk.host_offset} + chunk.bytes - 1) / HOST_PAGE_BYTES);
    const auto header = to_tile ? host_to_tile_packet(tile, chunk.tile_address, chunk.host_offset,
                                                      chunk.bytes)
                                : tile_to_host_packet(tile, chunk.host_offset, chunk.bytes);
    FUZZ_CHECK(header && *header == chunk.header);
    next_tile += chunk.bytes;
    next_host += chunk.bytes;
    sum += chunk.bytes;
  }
  FUZZ_CHECK(sum == total);
  // The 64-bit cursors expose a plan whose end would pass 2^32 on either side.
  FUZZ_CHECK(next_tile <= 0xffffffffu && next_host <= 0xffffffffu);
}

// Compares the 18-bit field from bit 3 with the word address, so the low two bits of the byte
// address are ignored.
bool is_send_of(Word word, std::uint32_t byte_address) {
  return is_send(word) && ((word >> 3) & 0x3ffff) == byte_address / 4;
}

void check_tile_to_host_program(const TileToHostProgram& program,
                                const std::vector<HostTransferChunk>& chunks,
                                std::uint32_t packet_address) {
  // Two packet words per chunk plus two more. Instructions are two leading words, two sends per
  // chunk, one filler per short chunk, then a closing send, the 0x41800000 word and the return.
  FUZZ_CHECK(program.packet_words.size() == 2 * chunks.size() + 2);
  const std::size_t short_chunks = static_cast<std::size_t>(std::count_if(
      chunks.begin(), chunks.end(), [](const HostTransferChunk& c) { return c.bytes / 4 < 18; }));
  FUZZ_CHECK(program.instructions.size() == 2 + 2 * chunks.size() + short_chunks + 3);
  const auto& words = program.instructions;
  FUZZ_CHECK(words.back() == RETURN_INSTRUCTION && words[words.size() - 2] == 0x41800000u);
  // The closing send targets the 8-byte packet slot after the last chunk's; for example, three
  // chunks at 0x1000 close at 0x1018.
  const auto close_address = packet_address + 8 * static_cast<std::uint32_t>(chunks.size());
  FUZZ_CHECK(is_send_of(words[words.size() - 3], close_address));
  FUZZ_CHECK(std::count(words.begin(), words.end(), SYNC_HOST_INSTRUCTION) == 0);
  FUZZ_CHECK(std::count(words.begin(), words.end(), SYNC_ALL_INSTRUCTION) == 0);
  // Each packet: header send, payload send, filler delay up to 18 cycles.
  std::size_t at = 2;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    FUZZ_CHECK(is_send_of(words[at], packet_address + 8 * static_cast<std::uint32_t>(i)));
    FUZZ_CHECK(is_send_of(words[at + 1], chunks[i].tile_address));
    std::uint32_t payload = instruction_advance(words[at + 1]);
    FUZZ_CHECK(payload == chunks[i].bytes / 4);
    at += 2;
    // A payload under 18 words is followed by a delay word topping the advance up to 18; a 5-word
    // chunk gets a filler of 13.
    if (payload < 18) payload += instruction_advance(words[at++]);
    FUZZ_CHECK(payload == std::max(chunks[i].bytes / 4, 18u));
  }
}

// Host-to-tile programs have one instruction per chunk plus four, and two packet words per chunk.
void check_host_to_tile_program(const TileToHostProgram& program,
                                const std::vector<HostTransferChunk>& chunks) {
  FUZZ_CHECK(program.instructions.size() == 5 + chunks.size() - 1);
  FUZZ_CHECK(program.packet_words.size() == 2 * chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const bool last = i + 1 == chunks.size();
    const Word word0 = program.packet_words[2 * i];
    FUZZ_CHECK(((word0 & HOST_TO_TILE_STREAM_END_BITS) != 0) == last);
    // The plan's headers carry the stream-end bits, and the program keeps them only on the last
    // chunk's first word.
    FUZZ_CHECK((word0 | HOST_TO_TILE_STREAM_END_BITS) == chunks[i].header.word0);
    FUZZ_CHECK(program.packet_words[2 * i + 1] == chunks[i].header.word1);
  }
}

// On success, target wrapping adds six words and ends in a return. It may fail only if the
// operation is empty, does not end in a return, or the tile exceeds 4095. Combined wrapping adds
// seven words when it succeeds.
void check_wrappers(std::uint16_t tile, const std::vector<Word>& operation, std::uint32_t xreq) {
  const auto target = wrap_host_target_operation(tile, operation);
  if (target) {
    FUZZ_CHECK(target->size() == operation.size() + 6 && target->back() == RETURN_INSTRUCTION);
  } else {
    FUZZ_CHECK(operation.empty() || operation.back() != RETURN_INSTRUCTION || tile > 4095);
  }
  const auto combined = wrap_combined_host_operation(tile, operation, xreq);
  if (combined) FUZZ_CHECK(combined->size() == operation.size() + 7);
}

}  // namespace

// One set of tile, addresses and size drives both directions, so each input is checked both ways.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes_in, std::size_t size) {
  FuzzedDataProvider data(bytes_in, size);
  const std::uint16_t tile = physical(data);
  const std::uint32_t tile_address = address(data);
  // The host offset comes from either the address bands or the cycle distribution, which reaches
  // near 2^32.
  const std::uint32_t host_offset = data.ConsumeBool() ? address(data) : fuzz::cycles(data);
  const std::uint32_t total = bytes(data);
  // Half the packet addresses are cleared to 8-byte alignment.
  const std::uint32_t packet_address = address(data) & ~(data.ConsumeBool() ? 7u : 0u);
  const std::uint32_t command_address = address(data);

  const auto to_host = plan_tile_to_host(tile, tile_address, host_offset, total);
  if (to_host) {
    check_plan(*to_host, tile, tile_address, host_offset, total, false);
    const auto program = assemble_tile_to_host_target_program(
        tile, tile_address, host_offset, total, packet_address, command_address);
    if (program) check_tile_to_host_program(*program, *to_host, packet_address);
  } else {
    // Planning may fail only with the host packet error.
    FUZZ_CHECK(to_host.error() == ExchangeError::host_packet());
  }

  const auto to_tile = plan_host_to_tile(tile, tile_address, host_offset, total);
  if (to_tile) {
    check_plan(*to_tile, tile, tile_address, host_offset, total, true);
    const auto program = assemble_host_to_tile_target_program(tile, tile_address, host_offset,
                                                              total, packet_address);
    if (program) {
      check_host_to_tile_program(*program, *to_tile);
      check_wrappers(tile, program->instructions, packet_address);
    }
  } else {
    FUZZ_CHECK(to_tile.error() == ExchangeError::host_packet());
  }

  const auto read =
      assemble_host_command_read_program(packet_address, command_address, host_offset);
  if (read) {
    // A command read program has a fixed shape of 15 instructions and 4 packet words.
    FUZZ_CHECK(read->instructions.size() == 15 && read->packet_words.size() == 4);
  }

  // Zero to six targets, possibly repeated; any xreq program has two instructions and a first
  // packet word whose top byte is zero.
  std::vector<std::uint16_t> targets(data.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (std::uint16_t& target : targets) target = physical(data);
  if (const auto xreq = assemble_host_xreq_program_for_targets(targets, packet_address)) {
    FUZZ_CHECK(xreq->instructions.size() == 2 && xreq->packet_words.size() == 2);
    FUZZ_CHECK((xreq->packet_words[0] >> 24) == 0);
  }
  // The wrappers are also tried on up to 8 arbitrary words unrelated to any plan.
  check_wrappers(tile, fuzz::words(data, 8), packet_address);
  return 0;
}
