// Planners with arbitrary tiles, counts, receiver lists, offsets and route
// times: every plan is well formed (rows open with the sync, close with the
// return and carry zeros after it), its rows read back with the payload and
// controls the plan promises, and every failure is one of the listed errors.
#include "fuzz_support.hpp"

namespace {

using namespace calden;

// Built once, on first call, and shared by every check below; t1472 is the only topology these
// checks run on.
const Topology& topology() {
  static const Topology t1472 = Topology::t1472();
  return t1472;
}

// Rows must start with the sync at `first` and hold a return at or after it; every word after the
// first such return must be zero. The search starts at `first`, so a return word earlier in the
// row does not count. The decoder must also read the row, and its event cycles must equal
// plan_event_cycles.
void check_row_shape(const Row& row, std::size_t first) {
  FUZZ_CHECK(row[first] == SYNC_ROW_INSTRUCTION);
  const auto end = std::find(row.begin() + static_cast<std::ptrdiff_t>(first), row.end(),
                             RETURN_INSTRUCTION);
  FUZZ_CHECK(end != row.end());
  for (auto word = end + 1; word != row.end(); ++word) FUZZ_CHECK(*word == 0);
  // Decoding and advance counting agree on every row.
  const auto decoded = diagnostic::diagnose_plan_program(row, std::nullopt);
  FUZZ_CHECK(decoded && plan_event_cycles(row) == decoded->event_cycles);
}

// A sender row's payload spans exactly `count` cycles from start to end, so one word goes out per
// cycle.
void check_sender(const Row& row, std::uint32_t count) {
  check_row_shape(row, 0);
  const auto timing = sender_row_timing(row, 0);
  FUZZ_CHECK(timing && timing->end_cycles - timing->start_cycles == count);
}

// Up to 12 tiles. Each is the sender, the `^ 1` neighbour of the entry before it (of the sender
// for the first), or any tile.
std::vector<std::uint16_t> receivers(FuzzedDataProvider& data, std::uint16_t sender) {
  std::vector<std::uint16_t> result(data.ConsumeIntegralInRange<std::size_t>(0, 12));
  for (std::uint16_t& tile : result) {
    // Whole pairs and repeats come up often enough to reach the paired rules.
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: tile = sender; break;
      case 1:
        // `(&tile)[-1]` is the previous element, already filled because the loop runs forward. For
        // example, sender 46 gives 47 first, then 46 if case 1 repeats.
        tile = static_cast<std::uint16_t>(&tile == result.data() ? sender ^ 1 : (&tile)[-1] ^ 1);
        break;
      default: tile = fuzz::tile(data);
    }
  }
  return result;
}

// Any failure must be a count, duplicate or tile error. On success there is one receiver row whose
// word 0 is 1. The row only becomes runnable after finalize_point_receiver is given the sender's
// physical tile. It then reads as an ordinary receive that sets a pointer.
void check_point_to_point(std::uint16_t sender, std::uint16_t receiver, std::uint32_t count) {
  const auto plan = topology().point_to_point(sender, receiver, count);
  if (!plan) {
    const auto kind = plan.error().kind();
    FUZZ_CHECK(kind == ExchangeError::Kind::Count || kind == ExchangeError::Kind::DuplicateTile ||
               kind == ExchangeError::Kind::Tile);
    return;
  }
  FUZZ_CHECK(plan->receivers.size() == 1);
  check_sender(plan->sender, count);
  const Row& receiver_row = plan->receivers[0];
  FUZZ_CHECK(receiver_row[0] == 1);
  const auto executable = finalize_point_receiver(receiver_row, *topology().physical(sender));
  FUZZ_CHECK(executable.has_value());
  check_row_shape(*executable, 0);
  const auto timing = receive_row_timing(*executable, 0);
  FUZZ_CHECK(timing && timing->mode == ReceiveMode::Ordinary && timing->pointer_cycles);
}

// A schedule error is accepted only with one of two start or receive cycle messages, and never at
// offset 0. So an unshifted multicast can fail only on its inputs. Each successful receiver row is
// an ordinary receive with its pointer at 0x50000.
void check_multicast(std::uint16_t sender, std::span<const std::uint16_t> tiles,
                     std::uint32_t count, std::uint32_t offset) {
  const auto plan = topology().multicast(sender, tiles, count, offset);
  if (!plan) {
    const auto kind = plan.error().kind();
    FUZZ_CHECK(kind != ExchangeError::Kind::Schedule ||
               plan.error() == ExchangeError::schedule("multicast start cycle") ||
               plan.error() == ExchangeError::schedule("multicast receive cycle"));
    if (offset == 0) FUZZ_CHECK(kind != ExchangeError::Kind::Schedule);
    return;
  }
  FUZZ_CHECK(plan->receivers.size() == tiles.size());
  check_sender(plan->sender, count);
  for (const Row& row : plan->receivers) {
    check_row_shape(row, 0);
    const auto timing = receive_row_timing(row, 0);
    FUZZ_CHECK(timing && timing->mode == ReceiveMode::Ordinary);
    FUZZ_CHECK(timing->pointer_address == 0x50000u);
  }
}

void check_paired(std::uint16_t sender, std::span<const std::uint16_t> tiles,
                  std::uint32_t count) {
  const auto plan = topology().paired_multicast(sender, tiles, count);
  // Any failure is accepted here; only the rules a success must keep are checked.
  if (!plan) return;
  // Success implies at least 64 words and a non-empty, even list of receivers.
  FUZZ_CHECK(count >= 64 && tiles.size() >= 2 && tiles.size() % 2 == 0);
  check_sender(plan->sender, count);
  FUZZ_CHECK(plan->receivers.size() == tiles.size());
  std::size_t early = 0;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    check_row_shape(plan->receivers[i], 0);
    const auto timing = receive_row_timing(plan->receivers[i], 0);
    FUZZ_CHECK(timing && timing->mode == ReceiveMode::Paired64);
    // The format window lasts exactly `count` cycles, and the pointer is set 2 cycles after it
    // opens.
    FUZZ_CHECK(*timing->format_end_cycles - *timing->format_start_cycles == count);
    FUZZ_CHECK(*timing->pointer_cycles == *timing->format_start_cycles + 2);
    early += timing->source_cycles.has_value() ? 1 : 0;
  }
  FUZZ_CHECK(early * 2 == tiles.size());  // one early tile per pair on t1472
  // Copied because the plan is const; patching must succeed on a sender row fresh from the
  // planner.
  Row sender_row = plan->sender;
  FUZZ_CHECK(patch_sender_address(sender_row, 0x50000).has_value());
}

// Only the shape and the paired mode are checked; any failure is accepted.
void check_paired_row(std::uint16_t sender, std::uint16_t receiver, std::uint32_t count,
                      std::int32_t minimum_double_mux) {
  const auto row = topology().paired_receiver_row(sender, receiver, count, minimum_double_mux);
  if (!row) return;
  check_row_shape(*row, 0);
  const auto timing = receive_row_timing(*row, 0);
  FUZZ_CHECK(timing && timing->mode == ReceiveMode::Paired64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const std::uint16_t sender = fuzz::tile(data);
  const std::uint32_t count = fuzz::count(data);
  const std::vector<std::uint16_t> tiles = receivers(data, sender);
  // The receiver is tiles[0] when there is one, which case 0 often makes the sender itself, so the
  // duplicate-tile error is reached.
  check_point_to_point(sender, tiles.empty() ? fuzz::tile(data) : tiles[0], count);
  // Offset 0 half the time, so the no-schedule-error rule at offset 0 is exercised often.
  check_multicast(sender, tiles, count, data.ConsumeBool() ? 0 : fuzz::cycles(data));
  check_paired(sender, tiles, count);
  const std::int32_t minimum_double_mux =
      data.ConsumeBool() ? data.ConsumeIntegralInRange<std::int32_t>(-100, 150)
                         : data.ConsumeIntegral<std::int32_t>();
  const std::uint16_t receiver = tiles.empty() ? fuzz::tile(data) : tiles[0];
  // The count is reduced modulo 5000, so it lies in 0..4999.
  check_paired_row(sender, receiver, data.ConsumeIntegral<std::uint32_t>() % 5000,
                   minimum_double_mux);
  return 0;
}
