/*
 * Builds tile instruction sequences that talk to the host. The incoming mux value for a tile is
 * derived from its masked tile number. An xreq program sends one two-word packet whose words form
 * a bitmap of target endpoints. The wrappers take an operation that ends in a return and enclose
 * its body. The entry loads the mux and passes a sync. The exit syncs all tiles, sets the mux back
 * to TILE_MUX_EXCHANGE and returns. Every special register load goes through scratch register M8,
 * so these sequences overwrite it.
 */
#include "calden/host/host_operation.hpp"

#include <ostream>

#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/encoding/scalar_encoders.hpp"
#include "calden/host/host_packet.hpp"
#include "lib/debug_text.hpp"

namespace calden {
namespace {

/// The register put_special_from_m8 reads.
constexpr std::uint8_t M8 = 8;
// Byte addresses are divided by this to get the word operand of a send.
constexpr std::uint32_t WORD_BYTES = sizeof(Word);

constexpr std::uint16_t xreq_tile(std::uint16_t physical_tile) {
  return static_cast<std::uint16_t>(physical_tile & HOST_XREQ_TILE_MASK);
}

/// Endpoint of a tile in the xreq bitmap: two per row of 64 tiles, by lane.
constexpr std::uint32_t xreq_endpoint_index(std::uint16_t physical_tile) {
  const std::uint32_t tile = physical_tile;
  // Example: tile 130 gives 2 * (130 >> 6) = 4 plus lane (65 & 1) = 1, so endpoint 5.
  return 2 * (tile >> 6) + ((tile >> 1) & 1);
}

/// Whether `operation` ends with the return its wrapper replaces.
bool ends_with_return(std::span<const Word> operation) {
  // An empty operation fails, as it has no return to replace.
  return !operation.empty() && operation.back() == RETURN_INSTRUCTION;
}

/// Switches the incoming mux to the host, then passes the entry sync.
void append_host_entry(std::vector<Word>& words, std::uint32_t mux, Word entry_sync) {
  // Emits three words: setzi M8 and put, then the sync.
  append_special_register_load(words, INCOMING_MUX_SPECIAL_REGISTER, mux);
  words.push_back(entry_sync);
}

void append_host_exit(std::vector<Word>& words) {
  // The completion must come before the return so that the mux is restored inside the operation.
  append_local_host_completion(words);
  words.push_back(RETURN_INSTRUCTION);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const HostHierarchy& hierarchy) {
  debug_text::Record(out, "HostHierarchy")
      .field("xreq_physical_tile", hierarchy.xreq_physical_tile)
      .field("target_physical_tile", hierarchy.target_physical_tile);
  return out;
}

std::ostream& operator<<(std::ostream& out, const TileToHostProgram& program) {
  debug_text::Record(out, "TileToHostProgram")
      .list<Word>("instructions", program.instructions)
      .list<Word>("packet_words", program.packet_words);
  return out;
}

Result<HostHierarchy> host_hierarchy(std::uint16_t target_physical_tile) {
  if (auto valid = validate_host_tile(target_physical_tile); !valid) return fail(valid.error());
  // The xreq tile is the masked number; the target keeps the full number.
  return HostHierarchy{xreq_tile(target_physical_tile), target_physical_tile};
}

Result<std::uint32_t> host_mux_for_tile(std::uint16_t physical_tile) {
  if (auto valid = validate_host_tile(physical_tile); !valid) return fail(valid.error());
  return HOST_MUX_BASE + xreq_tile(physical_tile);
}

Result<Word> encode_host_pair_send(std::uint32_t byte_address) {
  // A count operand of 1 sends two words, the header pair. Dividing by 4 drops any low address
  // bits, so callers check alignment first.
  return encode_send(1, HOST_SEND_CONTROL, byte_address / WORD_BYTES);
}

void append_special_register_load(std::vector<Word>& instructions, std::uint8_t special,
                                  std::uint32_t value) {
  // Writes M8 first, then copies it into the special register; M8 ends up holding `value`.
  instructions.push_back(setzi_m(M8, value));
  instructions.push_back(put_special_from_m8(special));
}

Result<TileToHostProgram> assemble_host_xreq_program_for_targets(
    std::span<const std::uint16_t> target_physical_tiles, std::uint32_t packet_address) {
  if (target_physical_tiles.empty() || packet_address % HOST_PACKET_ADDRESS_ALIGNMENT != 0) {
    return fail(ExchangeError::host_packet());
  }
  std::uint64_t bitmap = 0;
  for (const std::uint16_t target : target_physical_tiles) {
    // Tiles from 1792 up (all above MAX_HOST_PHYSICAL_TILE among them) have no bit.
    const std::uint32_t index = xreq_endpoint_index(target);
    if (index >= XREQ_ENDPOINT_COUNT) return fail(ExchangeError::host_packet());
    // Duplicate targets set the same bit, so they merge without error.
    bitmap |= std::uint64_t{1} << index;
  }
  auto send = encode_host_pair_send(packet_address);
  if (!send) return fail(send.error());
  // The low XREQ_WORD0_ENDPOINTS bits go into packet word 0 and the remaining bits into word 1;
  // the program is just the send and a return.
  const std::uint64_t word0_endpoints = (std::uint64_t{1} << XREQ_WORD0_ENDPOINTS) - 1;
  return TileToHostProgram{{*send, RETURN_INSTRUCTION},
                           {static_cast<Word>(bitmap & word0_endpoints),
                            static_cast<Word>(bitmap >> XREQ_WORD0_ENDPOINTS)}};
}

Result<TileToHostProgram> assemble_host_xreq_program(std::uint16_t target_physical_tile,
                                                     std::uint32_t packet_address) {
  return assemble_host_xreq_program_for_targets(std::span(&target_physical_tile, 1),
                                                packet_address);
}

Result<std::vector<Word>> wrap_host_operation(std::uint16_t physical_tile,
                                              std::span<const Word> operation, Word entry_sync) {
  if (!ends_with_return(operation)) {
    return fail(ExchangeError::schedule("host target operation return"));
  }
  auto mux = host_mux_for_tile(physical_tile);
  if (!mux) return fail(mux.error());
  // The trailing return is dropped because append_host_exit adds its own after the completion.
  const std::span<const Word> body = operation.first(operation.size() - 1);
  std::vector<Word> words;
  append_host_entry(words, *mux, entry_sync);
  words.insert(words.end(), body.begin(), body.end());
  append_host_exit(words);
  return words;
}

Result<std::vector<Word>> wrap_host_xreq_operation(std::uint16_t physical_tile,
                                                   std::span<const Word> operation) {
  // The xreq and target wrappers differ only in the sync that follows the mux load.
  return wrap_host_operation(physical_tile, operation, SYNC_HOST_INSTRUCTION);
}

Result<std::vector<Word>> wrap_host_target_operation(std::uint16_t physical_tile,
                                                     std::span<const Word> operation) {
  return wrap_host_operation(physical_tile, operation, SYNC_ALL_INSTRUCTION);
}

Result<std::vector<Word>> wrap_combined_host_operation(std::uint16_t physical_tile,
                                                       std::span<const Word> operation,
                                                       std::uint32_t xreq_packet_address) {
  // The target program's prefix: the two words that load its transfer register.
  constexpr std::size_t PREFIX_WORDS = 2;
  if (!ends_with_return(operation)) {
    return fail(ExchangeError::schedule("local host operation return"));
  }
  const std::span<const Word> body = operation.first(operation.size() - 1);
  // The body must hold at least the two prefix words, or the xreq send would have nothing to
  // follow.
  if (body.size() < PREFIX_WORDS || xreq_packet_address % HOST_PACKET_ADDRESS_ALIGNMENT != 0) {
    return fail(ExchangeError::schedule("local host operation prefix"));
  }
  auto mux = host_mux_for_tile(physical_tile);
  if (!mux) return fail(mux.error());
  auto xreq_send = encode_host_pair_send(xreq_packet_address);
  if (!xreq_send) return fail(xreq_send.error());
  std::vector<Word> words;
  append_host_entry(words, *mux, SYNC_HOST_INSTRUCTION);
  const std::span<const Word> prefix = body.first(PREFIX_WORDS);
  const std::span<const Word> rest = body.subspan(PREFIX_WORDS);
  words.insert(words.end(), prefix.begin(), prefix.end());
  // The xreq send goes between the transfer-register load and the rest. For example, a body
  // [setzi, put, send] becomes entry, setzi, put, xreq send, send, exit.
  words.push_back(*xreq_send);
  words.insert(words.end(), rest.begin(), rest.end());
  append_host_exit(words);
  return words;
}

void append_local_host_completion(std::vector<Word>& instructions) {
  // Sync first, then hand the incoming mux back to the exchange.
  instructions.push_back(SYNC_ALL_INSTRUCTION);
  append_special_register_load(instructions, INCOMING_MUX_SPECIAL_REGISTER, TILE_MUX_EXCHANGE);
}

}  // namespace calden
