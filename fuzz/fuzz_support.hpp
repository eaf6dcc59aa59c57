// Shared helpers of the fuzz targets: the invariant check that stops the run,
// and generators that turn fuzz bytes into words, rows and tile lists that
// look like what the planners write, with a share of arbitrary values.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "calden/calden.hpp"

/// Stops the run when an invariant of the library does not hold.
#define FUZZ_CHECK(condition)                                                        \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "broken invariant: %s (%s:%d)\n", #condition, __FILE__, \
                   __LINE__);                                                        \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)

namespace fuzz {

using calden::Row;
using calden::Word;

/// A 32-bit value biased towards small numbers and the edges of the range.
inline std::uint32_t cycles(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return data.ConsumeIntegralInRange<std::uint32_t>(0, 16);
    case 1: return data.ConsumeIntegralInRange<std::uint32_t>(0, 5000);
    case 2: return 0xffffffffu - data.ConsumeIntegralInRange<std::uint32_t>(0, 5000);
    case 3: return data.ConsumeIntegralInRange<std::uint32_t>(0, 1u << 21);
    default: return data.ConsumeIntegral<std::uint32_t>();
  }
}

/// One instruction word: mostly words of the kinds the library writes, with
/// random fields, and sometimes any word at all.
inline Word word(FuzzedDataProvider& data) {
  using namespace calden;
  const auto field = [&] { return data.ConsumeIntegral<std::uint32_t>(); };
  switch (data.ConsumeIntegralInRange<int>(0, 11)) {
    case 0: return SYNC_ROW_INSTRUCTION;
    case 1: return RETURN_INSTRUCTION;
    case 2: return delay(field());
    case 3: return delay_pic(field(), field(), field());
    case 4: return delay_xpic(field(), field(), field());
    case 5: return delay_xpic(field(), field(), TILE_MUX_EXCHANGE);
    case 6: return SEND_OPCODE | (field() & ~LONG_OPCODE_MASK);
    case 7: return send_off(field(), field(), 0);
    case 8: return 0x70100000u | (field() & 0x07efffffu);  // SENDPIC
    case 9: return 0xf0000000u | (field() & 0x0fffffffu);  // SENDPICP first word
    case 10: return 0;
    default: return field();
  }
}

/// A 9-word row: a sync, instructions, a return and zero words, each part
/// sometimes missing or replaced by arbitrary words.
inline Row row(FuzzedDataProvider& data) {
  Row result{};
  if (data.ConsumeBool()) {
    for (Word& w : result) w = word(data);
    return result;
  }
  const std::size_t body = data.ConsumeIntegralInRange<std::size_t>(0, 7);
  std::size_t at = 0;
  result[at++] = calden::SYNC_ROW_INSTRUCTION;
  for (std::size_t i = 0; i < body; ++i) result[at++] = word(data);
  result[at++] = calden::RETURN_INSTRUCTION;
  return result;
}

inline std::vector<Word> words(FuzzedDataProvider& data, std::size_t maximum) {
  std::vector<Word> result(data.ConsumeIntegralInRange<std::size_t>(0, maximum));
  for (Word& w : result) w = word(data);
  return result;
}

/// A logical tile: mostly a valid t1472 tile, sometimes just past the end.
inline std::uint16_t tile(FuzzedDataProvider& data) {
  if (data.ConsumeIntegralInRange<int>(0, 15) == 0) return data.ConsumeIntegral<std::uint16_t>();
  return data.ConsumeIntegralInRange<std::uint16_t>(0, 1475);
}

/// A word count of a tile-to-tile transfer, biased towards the edges of its
/// bands (51..53, 64, 4148).
inline std::uint32_t count(FuzzedDataProvider& data) {
  static constexpr std::array<std::uint32_t, 12> edges{0,  1,  51, 52,   53,  63,
                                                       64, 65, 95, 96, 4148, 4149};
  if (data.ConsumeBool()) {
    return edges[data.ConsumeIntegralInRange<std::size_t>(0, edges.size() - 1)];
  }
  return data.ConsumeIntegralInRange<std::uint32_t>(0, 4200);
}

/// The advance summed up to (not including) the row's first return word,
/// stepping over the second word of each send-control pair when
/// `skip_pair_payloads` is set (as the receive reader does).
inline std::uint64_t advance_to_return(const Row& row, bool skip_pair_payloads) {
  std::size_t end = 0;
  while (end < row.size() && row[end] != calden::RETURN_INSTRUCTION) ++end;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < end; ++i) {
    sum += calden::instruction_advance(row[i]);
    if (skip_pair_payloads && calden::is_send_control_pair(row[i])) ++i;
  }
  return sum;
}

}  // namespace fuzz
