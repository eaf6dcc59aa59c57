// Row readers on arbitrary rows and offsets: a row read at an offset is the
// row read at 0 moved by that offset, re-placing a base timing equals reading
// the row again, and every successful reading is self-consistent.
#include "fuzz_support.hpp"

namespace {

using namespace calden;

// If reading at 0 fails, reading at any offset must fail too. A good base keeps start <= end <=
// horizon, with the horizon equal to the cycles advanced up to the return.
void check_sender(const Row& row, std::uint32_t offset) {
  const auto base = sender_row_timing(row, 0);
  const auto placed = sender_row_timing(row, offset);
  if (!base) {
    FUZZ_CHECK(!placed);
    return;
  }
  FUZZ_CHECK(base->start_cycles <= base->end_cycles);
  FUZZ_CHECK(base->end_cycles <= base->horizon_cycles);
  FUZZ_CHECK(base->horizon_cycles == fuzz::advance_to_return(row, false));
  // Summed in 64 bits so it cannot wrap. For example, horizon 10 and offset 0xfffffff6 give
  // 0x100000000, which does not fit, so placing must fail with the horizon overflow error.
  const bool fits = std::uint64_t{base->horizon_cycles} + offset <= 0xffffffffu;
  FUZZ_CHECK(placed.has_value() == fits);
  if (!placed) {
    FUZZ_CHECK(placed.error() == ExchangeError::schedule("sender event horizon overflow"));
    return;
  }
  FUZZ_CHECK(placed->start_cycles == base->start_cycles + offset);
  FUZZ_CHECK(placed->end_cycles == base->end_cycles + offset);
  FUZZ_CHECK(placed->horizon_cycles == base->horizon_cycles + offset);
}

// Events are in cycle order and none passes the horizon, and a pointer address comes with its
// cycle. Paired receives carry a format window. Other modes carry source and neutral cycles and no
// format start.
void check_marks(const ReceiveRowTiming& timing) {
  for (std::size_t i = 1; i < timing.events.size(); ++i) {
    FUZZ_CHECK(timing.events[i - 1].cycles <= timing.events[i].cycles);
  }
  for (const ReceiveEvent& event : timing.events) FUZZ_CHECK(event.cycles <= timing.horizon_cycles);
  FUZZ_CHECK(timing.pointer_address.has_value() == timing.pointer_cycles.has_value());
  if (timing.mode == ReceiveMode::Paired64) {
    FUZZ_CHECK(timing.format_start_cycles && timing.format_end_cycles);
  } else {
    FUZZ_CHECK(timing.source_cycles && timing.neutral_cycles);
    FUZZ_CHECK(!timing.format_start_cycles);
  }
}

// Shifting the base timing and reading the row at the offset must agree. Both fit or both fail,
// each with its own overflow message. On success every event moves by exactly the offset.
void check_receiver(const Row& row, std::uint32_t offset) {
  const auto base = receive_row_timing(row, 0);
  const auto placed = receive_row_timing(row, offset);
  if (!base) {
    FUZZ_CHECK(!placed);
    return;
  }
  check_marks(*base);
  FUZZ_CHECK(base->horizon_cycles == fuzz::advance_to_return(row, true));
  const auto moved = receive_row_timing_from_base(*base, offset);
  const bool fits = std::uint64_t{base->horizon_cycles} + offset <= 0xffffffffu;
  FUZZ_CHECK(moved.has_value() == fits);
  FUZZ_CHECK(placed.has_value() == fits);
  if (!fits) {
    FUZZ_CHECK(moved.error() == ExchangeError::schedule("receive offset overflow"));
    FUZZ_CHECK(placed.error() == ExchangeError::schedule("receive event horizon overflow"));
    return;
  }
  FUZZ_CHECK(*moved == *placed);
  check_marks(*placed);
  FUZZ_CHECK(placed->horizon_cycles == base->horizon_cycles + offset);
  FUZZ_CHECK(placed->events.size() == base->events.size());
  for (std::size_t i = 0; i < base->events.size(); ++i) {
    FUZZ_CHECK(placed->events[i].cycles == base->events[i].cycles + offset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  // One arbitrary row and one offset per input feed both the sender and the receiver checks.
  const Row row = fuzz::row(data);
  const std::uint32_t offset = fuzz::cycles(data);
  check_sender(row, offset);
  check_receiver(row, offset);

  // Re-placing a re-placed timing adds the offsets.
  if (const auto base = receive_row_timing(row, 0)) {
    const std::uint32_t second = fuzz::cycles(data);
    const auto once = receive_row_timing_from_base(*base, offset);
    if (once) {
      const auto twice = receive_row_timing_from_base(*once, second);
      // Shifting by offset+second is compared only when that sum does not wrap in 32 bits. Because
      // twice succeeded, base horizon + offset + second fits, so the direct shift succeeds too and
      // dereferencing it is sound.
      const bool fits = std::uint64_t{offset} + second <= 0xffffffffu;
      if (twice && fits) {
        FUZZ_CHECK(*twice == *receive_row_timing_from_base(*base, offset + second));
      }
    }
  }
  return 0;
}
