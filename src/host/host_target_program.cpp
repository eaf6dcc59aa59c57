/*
 * Assembles target-side programs together with the packet headers they send. Packet headers lie
 * two words each, starting at packet_address, and the header at `index` is read from index
 * alignment units further on. Tile-to-host sends each header and its payload, then a
 * zero-byte-read close packet. Host-to-tile sends the first header and lets the rest follow as a
 * stream, clearing stream-end bits on all headers but the last. The command read combines an xreq,
 * a 4-byte host-to-tile request and a read-back of the received word. Each returns its
 * instructions and packet words together.
 */
#include "calden/host/host_target_program.hpp"

#include <cassert>
#include <limits>
#include <utility>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/host/host_packet.hpp"
#include "lib/checked.hpp"

namespace calden {
namespace {

constexpr std::uint32_t WORD_BYTES = sizeof(Word);
/// A tile-to-host payload and its filler delay span at least this many
/// cycles, so consecutive header sends stay 20 cycles apart.
constexpr std::uint32_t MIN_PAYLOAD_CYCLES = 18;
/// The command read runs on physical tile 0 and reads 4 host bytes.
constexpr std::uint16_t COMMAND_READ_TILE = 0;
constexpr std::uint32_t COMMAND_READ_BYTES = 4;
/// Delay operand of the wait between the closed host operation and the read-back.
constexpr std::uint32_t COMMAND_READ_DELAY = 72;

constexpr ExchangeError send_operand_error() {
  return ExchangeError::schedule("send instruction operand");
}

/// Address of the two-word packet `index` places after `base`, or `error`
/// when it passes 0xffffffff.
Result<std::uint32_t> packet_address_at(std::uint32_t base, std::size_t index,
                                        ExchangeError error) {
  // The offset is computed in size_t and range-checked before the 32-bit add, so a large index
  // fails instead of wrapping.
  auto offset = checked::mul_or<std::size_t>(index, HOST_PACKET_ADDRESS_ALIGNMENT, error);
  if (!offset) return fail(offset.error());
  if (*offset > std::numeric_limits<std::uint32_t>::max()) return fail(error);
  return checked::add_or(base, static_cast<std::uint32_t>(*offset), error);
}

Status check_packet_alignment(std::uint32_t packet_address) {
  if (packet_address % HOST_PACKET_ADDRESS_ALIGNMENT != 0) {
    return fail(ExchangeError::host_packet());
  }
  return {};
}

/// Appends a send word, or returns its error.
Status append_send(std::vector<Word>& words, Result<Word> send) {
  if (!send) return fail(send.error());
  words.push_back(*send);
  return {};
}

/// Header send, payload send and the filler that stretches a short payload.
Status append_tile_to_host_packet(std::vector<Word>& words, const HostTransferChunk& chunk,
                                  std::uint32_t header_address) {
  // The header pair is sent before its payload.
  if (auto sent = append_send(words, encode_host_pair_send(header_address)); !sent) return sent;
  const std::uint32_t payload_words = chunk.bytes / WORD_BYTES;
  // The send count operand is words minus one, so a zero-word chunk fails here instead of
  // underflowing.
  auto count_minus_one = checked::sub_or(payload_words, 1u, send_operand_error());
  if (!count_minus_one) return fail(count_minus_one.error());
  auto payload = encode_send(*count_minus_one, HOST_SEND_CONTROL, chunk.tile_address / WORD_BYTES);
  if (auto sent = append_send(words, payload); !sent) return sent;
  if (payload_words < MIN_PAYLOAD_CYCLES) {
    // For example, a 4-word payload gets delay(18 - 4 - 1) = delay(13); payloads of 18 words or
    // more get no filler.
    words.push_back(delay(MIN_PAYLOAD_CYCLES - payload_words - 1));
  }
  return {};
}

void append_target_end(std::vector<Word>& words) {
  // The target sync comes before the return, ending every target program.
  words.push_back(HOST_TARGET_SYNC_INSTRUCTION);
  words.push_back(RETURN_INSTRUCTION);
}

}  // namespace

Result<TileToHostProgram> assemble_tile_to_host_target_program(
    std::uint16_t physical_tile, std::uint32_t tile_address, std::uint32_t host_offset,
    std::uint32_t bytes, std::uint32_t packet_address, std::uint32_t command_address) {
  auto chunks = plan_tile_to_host(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return fail(chunks.error());
  if (auto aligned = check_packet_alignment(packet_address); !aligned) return fail(aligned.error());
  std::vector<Word> packet_words;
  for (const HostTransferChunk& chunk : *chunks) {
    packet_words.push_back(chunk.header.word0);
    packet_words.push_back(chunk.header.word1);
  }
  // The close packet sits right after the chunk headers, at index chunks.size().
  auto close_address =
      packet_address_at(packet_address, chunks->size(), ExchangeError::host_packet());
  if (!close_address) return fail(close_address.error());
  // The close is a zero-byte read, whose slot is derived from command_address.
  auto close = zero_byte_read_packet(physical_tile, command_address);
  if (!close) return fail(close.error());
  packet_words.push_back(close->word0);
  packet_words.push_back(close->word1);
  auto instructions = tile_to_host_target_instructions(*chunks, packet_address, *close_address);
  if (!instructions) return fail(instructions.error());
  return TileToHostProgram{std::move(*instructions), std::move(packet_words)};
}

Result<std::vector<Word>> tile_to_host_target_instructions(
    std::span<const HostTransferChunk> chunks, std::uint32_t packet_address,
    std::uint32_t close_address) {
  if (chunks.empty()) return fail(ExchangeError::host_packet());
  if (auto aligned = check_packet_alignment(packet_address); !aligned) return fail(aligned.error());
  std::vector<Word> words;
  // Transfer register set to 1 before any header send.
  append_special_register_load(words, HOST_TRANSFER_SPECIAL_REGISTER, 1);
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    auto header_address = packet_address_at(packet_address, index, send_operand_error());
    if (!header_address) return fail(header_address.error());
    if (auto appended = append_tile_to_host_packet(words, chunks[index], *header_address);
        !appended) {
      return fail(appended.error());
    }
  }
  // The close packet is sent last, after every payload.
  if (auto sent = append_send(words, encode_host_pair_send(close_address)); !sent) {
    return fail(sent.error());
  }
  append_target_end(words);
  return words;
}

Result<TileToHostProgram> assemble_host_to_tile_target_program(std::uint16_t physical_tile,
                                                               std::uint32_t tile_address,
                                                               std::uint32_t host_offset,
                                                               std::uint32_t bytes,
                                                               std::uint32_t packet_address) {
  auto chunks = plan_host_to_tile(physical_tile, tile_address, host_offset, bytes);
  if (!chunks) return fail(chunks.error());
  if (auto aligned = check_packet_alignment(packet_address); !aligned) return fail(aligned.error());
  // The host exchange window bounds a planned transfer far below 2^20 words.
  const std::uint32_t transfer_words = bytes / WORD_BYTES;
  // The transfer register receives the total word count in one setzi.
  assert(layout::setzi::IMMEDIATE.fits(transfer_words));

  std::vector<Word> instructions;
  append_special_register_load(instructions, HOST_TRANSFER_SPECIAL_REGISTER, transfer_words);
  // Only the first header is sent explicitly; each later chunk gets a send_off in its place.
  if (auto sent = append_send(instructions, encode_host_pair_send(packet_address)); !sent) {
    return fail(sent.error());
  }
  // Later headers follow the first as a stream: the last one must be in reach too.
  auto last_header_address =
      packet_address_at(packet_address, chunks->size() - 1, send_operand_error());
  if (!last_header_address) return fail(last_header_address.error());
  // The encoded word is discarded; the call only proves that the last header's address is
  // reachable by a send.
  if (auto reach = encode_host_pair_send(*last_header_address); !reach) {
    return fail(reach.error());
  }
  for (std::size_t index = 1; index < chunks->size(); ++index) {
    instructions.push_back(send_off(1, HOST_SEND_CONTROL, 0));
  }
  append_target_end(instructions);

  std::vector<Word> packet_words;
  for (std::size_t index = 0; index < chunks->size(); ++index) {
    const HostPacketHeader& header = (*chunks)[index].header;
    const bool last = index + 1 == chunks->size();
    // Every header but the last has its stream-end bits cleared, so the stream continues into the
    // next header.
    packet_words.push_back(last ? header.word0 : header.word0 & ~HOST_TO_TILE_STREAM_END_BITS);
    packet_words.push_back(header.word1);
  }
  return TileToHostProgram{std::move(instructions), std::move(packet_words)};
}

Result<TileToHostProgram> assemble_host_command_read_program(std::uint32_t packet_address,
                                                             std::uint32_t destination_address,
                                                             std::uint32_t host_offset) {
  if (auto aligned = check_packet_alignment(packet_address); !aligned) return fail(aligned.error());
  // The request is a 4-byte host-to-tile packet into tile 0 at destination_address.
  auto request =
      host_to_tile_packet(COMMAND_READ_TILE, destination_address, host_offset, COMMAND_READ_BYTES);
  if (!request) return fail(request.error());
  auto xreq = assemble_host_xreq_program(COMMAND_READ_TILE, packet_address);
  if (!xreq) return fail(xreq.error());
  auto mux = host_mux_for_tile(COMMAND_READ_TILE);
  if (!mux) return fail(mux.error());
  // The request header follows the xreq's two packet words, one alignment unit past
  // packet_address.
  auto request_address = packet_address_at(packet_address, 1, send_operand_error());
  if (!request_address) return fail(request_address.error());

  std::vector<Word> instructions;
  // Order: mux to host, host sync, transfer register 1, xreq send, request send, target sync,
  // completion, row sync, delay, read-back.
  append_special_register_load(instructions, INCOMING_MUX_SPECIAL_REGISTER, *mux);
  instructions.push_back(SYNC_HOST_INSTRUCTION);
  append_special_register_load(instructions, HOST_TRANSFER_SPECIAL_REGISTER, 1);
  if (auto sent = append_send(instructions, encode_host_pair_send(packet_address)); !sent) {
    return fail(sent.error());
  }
  if (auto sent = append_send(instructions, encode_host_pair_send(*request_address)); !sent) {
    return fail(sent.error());
  }
  instructions.push_back(HOST_TARGET_SYNC_INSTRUCTION);
  append_local_host_completion(instructions);
  instructions.push_back(SYNC_ROW_INSTRUCTION);
  instructions.push_back(delay(COMMAND_READ_DELAY));
  // Count operand 0 sends the single word just received at destination_address.
  auto read_back = encode_send(0, HOST_SEND_CONTROL, destination_address / WORD_BYTES);
  if (auto sent = append_send(instructions, read_back); !sent) return fail(sent.error());
  instructions.push_back(RETURN_INSTRUCTION);

  // The packet words are the xreq bitmap pair followed by the request header, matching the two
  // send addresses.
  std::vector<Word> packet_words = std::move(xreq->packet_words);
  packet_words.push_back(request->word0);
  packet_words.push_back(request->word1);
  return TileToHostProgram{std::move(instructions), std::move(packet_words)};
}

}  // namespace calden
