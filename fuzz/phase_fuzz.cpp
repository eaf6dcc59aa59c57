// The phase builder driven by a stream of transfers: each one is planned,
// completed with addresses from the stream and placed at its earliest offset
// (or, sometimes, at an arbitrary one). Checks: the earliest offset is
// accepted by the append, a failed append changes no tile, a phase built
// only at searched offsets finishes into programs that decode to their tile
// horizons and pass validation, and every finished phase delivers every word
// of every transfer on the simulated fabric.
#include <algorithm>
#include <map>

#include "calden/phase/transfer_request.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace calden;

const Topology& topology() {
  static const Topology t1472 = Topology::t1472();
  return t1472;
}

/// A few logical tiles with their pair partners, so that transfers meet on
/// the same tiles. The builder numbers them by their position here.
constexpr std::array<std::uint16_t, 16> POOL{0,   1,   2,   3,   46,  47,  100,  101,
                                             274, 275, 736, 737, 900, 901, 1286, 1287};

std::uint16_t pool_tile(FuzzedDataProvider& data) {
  return POOL[data.ConsumeIntegralInRange<std::size_t>(0, POOL.size() - 1)];
}

std::uint16_t builder_tile(std::uint16_t logical) {
  return static_cast<std::uint16_t>(std::find(POOL.begin(), POOL.end(), logical) - POOL.begin());
}

std::vector<std::uint16_t> builder_tiles(std::span<const std::uint16_t> logical) {
  std::vector<std::uint16_t> result;
  for (const std::uint16_t tile : logical) result.push_back(builder_tile(tile));
  return result;
}

struct Snapshot {
  std::vector<ScheduledSenderRow> senders;
  std::vector<ReceiveEvent> events;
  std::uint32_t event_cycles;
  std::optional<ReceiveStream> stream;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

std::vector<Snapshot> snapshot(const PhaseProgramBuilder& builder) {
  std::vector<Snapshot> result;
  for (const TileProgramSchedule& s : builder.tile_states()) {
    result.push_back({{s.senders().begin(), s.senders().end()},
                      {s.receive_events().begin(), s.receive_events().end()},
                      s.event_cycles(),
                      s.receive_stream()});
  }
  return result;
}

struct Transfer {
  std::uint16_t source = 0;
  std::vector<std::uint16_t> reserved;
  std::vector<std::uint16_t> receivers;
  MulticastPlan plan;
  std::uint32_t words = 0;
  /// What the transfer moves, in logical tiles: what the phase is proved against.
  TransferRequest request;
};

/// Where each tile's last receive stream stopped writing, so that some
/// transfers continue at the same address.
using NextAddresses = std::map<std::uint16_t, std::uint32_t>;

std::uint32_t receive_address(FuzzedDataProvider& data, const NextAddresses& next,
                              std::uint16_t tile) {
  if (const auto found = next.find(tile); found != next.end() && data.ConsumeBool()) {
    return found->second;
  }
  return data.ConsumeBool() ? 0x60000 + 8 * data.ConsumeIntegralInRange<std::uint32_t>(0, 0x1000)
                            : data.ConsumeIntegral<std::uint32_t>() & 0xfffff;
}

std::optional<Transfer> transfer(FuzzedDataProvider& data, NextAddresses& next) {
  Transfer t;
  t.source = pool_tile(data);
  const int kind = data.ConsumeIntegralInRange<int>(0, 2);
  std::uint32_t count = kind == 2 ? data.ConsumeIntegralInRange<std::uint32_t>(64, 300)
                                  : data.ConsumeIntegralInRange<std::uint32_t>(1, 300);
  if (data.ConsumeIntegralInRange<int>(0, 7) == 0) count = fuzz::count(data);
  Result<MulticastPlan> plan = fail(ExchangeError::receiver_set());
  if (kind == 0) {
    t.receivers = {pool_tile(data)};
    plan = topology().point_to_point(t.source, t.receivers[0], count);
  } else if (kind == 1) {
    t.receivers.resize(data.ConsumeIntegralInRange<std::size_t>(1, 4));
    for (std::uint16_t& tile : t.receivers) tile = pool_tile(data);
    plan = topology().multicast(t.source, t.receivers, count, 0);
  } else {
    const std::size_t pairs = data.ConsumeIntegralInRange<std::size_t>(1, 2);
    for (std::size_t i = 0; i < pairs; ++i) {
      const std::uint16_t tile = pool_tile(data);
      t.receivers.push_back(tile);
      t.receivers.push_back(*topology().paired_logical(tile));
    }
    plan = topology().paired_multicast(t.source, t.receivers, count);
    t.reserved.push_back(*topology().paired_logical(t.source));
  }
  if (!plan) return std::nullopt;
  t.plan = std::move(*plan);
  if (data.ConsumeIntegralInRange<int>(0, 7) == 0) t.reserved.push_back(pool_tile(data));
  t.words = data.ConsumeIntegralInRange<int>(0, 7) == 0 ? fuzz::count(data) : count;

  const std::uint32_t source_address =
      data.ConsumeBool() ? 0x50000 + 8 * data.ConsumeIntegralInRange<std::uint32_t>(0, 0x1000)
                         : data.ConsumeIntegral<std::uint32_t>() & 0xfffff;
  if (!patch_sender_address(t.plan.sender, source_address)) return std::nullopt;
  t.request = {t.source, t.receivers, t.words, source_address, {},
               kind == 2 ? TransferWidth::Paired64 : TransferWidth::Word32};
  for (std::size_t i = 0; i < t.receivers.size(); ++i) {
    Row& row = t.plan.receivers[i];
    if (kind == 0) {
      const auto executable = finalize_point_receiver(row, *topology().physical(t.source));
      if (!executable) return std::nullopt;
      row = *executable;
    }
    const std::uint32_t address = receive_address(data, next, t.receivers[i]);
    if (!patch_receiver_address(row, address)) return std::nullopt;
    t.request.destination_addresses.push_back(address);
    next[t.receivers[i]] = address + t.words * (kind == 2 ? 8 : 4);
  }
  // The builder numbers tiles by their place in the pool; sometimes a tile
  // number past the builder's end.
  t.source = builder_tile(t.source);
  t.receivers = builder_tiles(t.receivers);
  t.reserved = builder_tiles(t.reserved);
  if (data.ConsumeIntegralInRange<int>(0, 31) == 0) {
    t.reserved.push_back(static_cast<std::uint16_t>(POOL.size()));
  }
  return t;
}

bool lists_a_tile_twice(const Transfer& t) {
  std::vector<std::uint16_t> all = t.reserved;
  all.insert(all.end(), t.receivers.begin(), t.receivers.end());
  all.push_back(t.source);
  std::sort(all.begin(), all.end());
  return std::adjacent_find(all.begin(), all.end()) != all.end();
}

/// Whether the transfer was placed with the word count its plan sends (the
/// builder also accepts other counts, which cannot all arrive).
bool sends_what_it_receives(const Transfer& t, const PhaseTransferTiming& timing) {
  return t.words == timing.payload_end - timing.payload_start;
}

/// Every word of every placed transfer lands where it belongs: the phase in
/// logical tile numbers, proved against the requests of the placed transfers.
void check_delivered(const PhasePrograms& phase, std::span<const TransferRequest> requests) {
  PhasePrograms logical;
  logical.programs.resize(topology().tile_count());
  for (std::size_t tile = 0; tile < phase.programs.size(); ++tile) {
    logical.programs[POOL[tile]] = phase.programs[tile];
  }
  const auto verification = diagnostic::verify_phase(topology(), requests, logical);
  FUZZ_CHECK(verification && verification->delivered());
}

void check_finished(const PhaseProgramBuilder& builder,
                    std::span<const TransferRequest> requests, bool every_word_sent) {
  const auto phase = PhaseProgramBuilder(builder).finish();
  if (!phase) return;
  if (every_word_sent) check_delivered(*phase, requests);
  std::uint32_t horizon = 0;
  for (std::size_t tile = 0; tile < phase->programs.size(); ++tile) {
    const auto& program = phase->programs[tile];
    const TileProgramSchedule& schedule = builder.tile_states()[tile];
    FUZZ_CHECK(phase->tile_event_cycles[tile] == schedule.event_cycles());
    horizon = std::max(horizon, schedule.event_cycles());
    FUZZ_CHECK(program.has_value() == (schedule.event_cycles() != 0));
    if (!program) continue;
    FUZZ_CHECK(program->back() == RETURN_INSTRUCTION);
    const auto decoded = diagnostic::diagnose_plan_program(*program, std::nullopt);
    FUZZ_CHECK(decoded && decoded->event_cycles == schedule.event_cycles());
    FUZZ_CHECK(diagnostic::validate_tile_program(tile, schedule, *program).has_value());
  }
  FUZZ_CHECK(phase->event_cycles == horizon);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  PhaseProgramBuilder builder(static_cast<std::uint16_t>(POOL.size()));
  NextAddresses next;
  std::vector<TransferRequest> requests;
  bool only_searched = true;
  bool every_word_sent = true;
  const int transfers = data.ConsumeIntegralInRange<int>(1, 8);
  for (int i = 0; i < transfers && data.remaining_bytes() > 0; ++i) {
    const auto t = transfer(data, next);
    if (!t) continue;
    const std::uint32_t requested = data.ConsumeIntegralInRange<std::uint32_t>(0, 600);
    const auto before = snapshot(builder);
    if (data.ConsumeIntegralInRange<int>(0, 4) == 0) {
      // Any offset: the append checks its own rules, all or nothing.
      const std::uint32_t offset = requested + data.ConsumeIntegralInRange<std::uint32_t>(0, 2000);
      const auto placed = builder.append_transfer_at(t->source, t->reserved, t->receivers, t->plan,
                                                     offset, t->words);
      if (placed) {
        only_searched = false;
        every_word_sent = every_word_sent && sends_what_it_receives(*t, *placed);
        requests.push_back(t->request);
      } else {
        FUZZ_CHECK(snapshot(builder) == before);
      }
      continue;
    }
    const auto offset = builder.earliest_transfer_offset(t->source, t->reserved, t->receivers,
                                                         t->plan, t->words, requested);
    FUZZ_CHECK(snapshot(builder) == before);
    if (!offset) continue;
    FUZZ_CHECK(*offset >= requested);
    for (const std::uint16_t tile : t->reserved) {
      if (tile < builder.tile_states().size()) {
        FUZZ_CHECK(*offset >= builder.tile_states()[tile].event_cycles());
      }
    }
    const auto timing =
        builder.transfer_timing_at(t->source, t->receivers, t->plan, *offset, t->words);
    const auto placed = builder.append_transfer_at(t->source, t->reserved, t->receivers, t->plan,
                                                   *offset, t->words);
    if (lists_a_tile_twice(*t)) {
      FUZZ_CHECK(!placed && snapshot(builder) == before);
      continue;
    }
    FUZZ_CHECK(placed.has_value());
    every_word_sent = every_word_sent && sends_what_it_receives(*t, *placed);
    requests.push_back(t->request);
    FUZZ_CHECK(timing && *timing == *placed);
    FUZZ_CHECK(placed->horizon >= placed->sender_horizon);
  }
  if (only_searched) {
    FUZZ_CHECK(PhaseProgramBuilder(builder).finish().has_value());
  }
  check_finished(builder, requests, every_word_sent);
  return 0;
}
