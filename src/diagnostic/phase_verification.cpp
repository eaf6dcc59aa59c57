#include "calden/diagnostic/phase_verification.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <tuple>

#include "calden/diagnostic/program_decoder.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/topology/route.hpp"
#include "diagnostic/program_activity.hpp"
#include "lib/debug_text.hpp"

namespace calden::diagnostic {
namespace {

// The fabric model. A word sent in cycle c is visible at receiver R's mux in
// cycle c + time_to_mux(sender, R) + 1. An ordinary word taken in in cycle m
// is written in cycle m + 52 + 2 x row(R); a paired unit reaches both tiles
// of the pair one cycle later, where their pointers are set for it, and
// needs the pair's format in force in cycle m + 51 + 2 x row.
constexpr std::int64_t ORDINARY_WRITE_DELAY = 52;
constexpr std::int64_t PAIRED_WRITE_DELAY = 53;
constexpr std::int64_t FORMAT_DELAY = 51;
constexpr std::uint32_t WORD_BYTES = layout::send::ITEM_BYTES;
constexpr std::uint32_t WIDE_ITEM_BYTES = layout::send::WIDE_ITEM_BYTES;
/// Every value an XPIC control can select.
constexpr std::size_t MUX_VALUES = std::size_t{layout::xpic_delay::VALUE.max()} + 1;
constexpr std::uint16_t NO_TILE = std::numeric_limits<std::uint16_t>::max();

/// Cycles shifted by route times and write delays: wide enough that no sum
/// of 32-bit cycles and small offsets can overflow.
using Cycle = std::int64_t;

std::uint32_t reported_cycle(Cycle cycle) {
  return static_cast<std::uint32_t>(
      std::clamp<Cycle>(cycle, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t reported_address(std::uint64_t address) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(address, std::numeric_limits<std::uint32_t>::max()));
}

Cycle row_phase(std::uint16_t physical) { return Cycle{physical >> 6} * 2; }

/// Cycles from a word's send to its visibility at the receiver's mux.
Cycle arrival_delay(std::uint16_t sender, std::uint16_t receiver) {
  return Cycle{time_to_mux(sender, receiver)} + 1;
}

bool is_neutral(std::uint32_t selection) {
  return layout::xpic_delay::VALUE.get(selection) == TILE_MUX_EXCHANGE;
}

bool is_paired_selection(std::uint32_t selection) {
  return layout::xpic_delay::SELECTOR.get(selection) != 0;
}

/// The mux selection the receiver of a paired transfer drives: the sender
/// with bit 1 flipped on a receiver with bit 1 set, and the paired flag.
std::uint32_t paired_selection(std::uint16_t sender, std::uint16_t receiver) {
  return layout::xpic_delay::SELECTOR.place(1) |
         layout::xpic_delay::VALUE.place(sender ^ (receiver & PAIR_LANE_BIT));
}

/// One transfer as the phase was asked to carry it.
struct ExpectedTransfer {
  std::uint16_t sender = 0;
  std::uint16_t sender_physical = 0;
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint64_t source_address = 0;
  std::uint32_t item_bytes = WORD_BYTES;
  std::uint32_t words = 0;
  std::vector<std::uint16_t> receivers;
  std::vector<std::uint16_t> receiver_physical;
  std::vector<std::uint64_t> destinations;
  /// Index of the transfer's first entry in the deliveries.
  std::size_t first_delivery = 0;

  [[nodiscard]] bool paired() const { return item_bytes == WIDE_ITEM_BYTES; }
  [[nodiscard]] std::uint64_t source_at(std::uint32_t word) const {
    return source_address + std::uint64_t{word} * item_bytes;
  }
  [[nodiscard]] std::uint64_t destination_at(std::size_t receiver, std::uint32_t word) const {
    return destinations[receiver] + std::uint64_t{word} * item_bytes;
  }
};

/// A transfer's payload window on its sender's bus.
struct SendWindow {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::size_t transfer = 0;
};

/// Cycles a transfer keeps a tile it reserves from sending or receiving.
struct Reservation {
  Cycle first = 0;
  Cycle end = 0;
  std::size_t transfer = 0;
};

/// A tile's reservations, found by cycle in logarithmic time however many
/// there are and however they overlap.
class Reservations {
 public:
  void add(const Reservation& reservation) { list_.push_back(reservation); }

  /// Orders what was added; every query comes after.
  void index() {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const Reservation& a, const Reservation& b) { return a.first < b.first; });
    furthest_.resize(list_.size());
    for (std::size_t i = 0; i < list_.size(); ++i) {
      furthest_[i] = i == 0 || list_[i].end > list_[furthest_[i - 1]].end ? i : furthest_[i - 1];
    }
  }

  /// The first cycle of [first, end) that lies in a reservation, and one
  /// reservation it lies in.
  [[nodiscard]] std::optional<std::pair<Cycle, const Reservation*>> first_in(Cycle first,
                                                                            Cycle end) const {
    const auto after = std::upper_bound(
        list_.begin(), list_.end(), first,
        [](Cycle value, const Reservation& reservation) { return value < reservation.first; });
    if (after != list_.begin()) {
      const auto before = static_cast<std::size_t>(after - list_.begin()) - 1;
      const Reservation& reaching = list_[furthest_[before]];
      if (reaching.end > first) return std::pair{first, &reaching};
    }
    if (after != list_.end() && after->first < end) return std::pair{after->first, &*after};
    return std::nullopt;
  }

 private:
  /// Sorted by first cycle.
  std::vector<Reservation> list_;
  /// For each position, the reservation ending last among those up to it.
  std::vector<std::size_t> furthest_;
};

/// A word or unit taken in by a tile's mux and written to its memory.
struct Write {
  Cycle write_cycle = 0;
  std::uint32_t send_cycle = 0;
  std::uint16_t sender_physical = 0;
  bool paired = false;

  /// The cycle the word was taken in, on a tile of the given row phase.
  [[nodiscard]] Cycle take_cycle(Cycle phase) const {
    return write_cycle - (paired ? PAIRED_WRITE_DELAY : ORDINARY_WRITE_DELAY) - phase;
  }
};

/// What one tile does: its decoded program and the words it writes.
struct TileActivity {
  std::uint16_t logical = NO_TILE;
  ProgramActivity program;
  std::vector<SendWindow> windows;
  Reservations reservations;
  std::vector<Write> writes;
};

/// Keeps the earliest fault and counts them all.
class FaultLog {
 public:
  void add(const PhaseFault& fault) {
    ++count_;
    if (!first_ || key(fault) < key(*first_)) first_ = fault;
  }
  [[nodiscard]] const std::optional<PhaseFault>& first() const { return first_; }
  [[nodiscard]] std::size_t count() const { return count_; }

 private:
  static std::tuple<std::uint32_t, PhaseFaultKind, std::uint16_t> key(const PhaseFault& fault) {
    return std::tuple(fault.cycle, fault.kind, fault.tile);
  }
  std::optional<PhaseFault> first_;
  std::size_t count_ = 0;
};

/// The source address of a sender row's first send, and its item size.
std::pair<std::uint64_t, std::uint32_t> row_source(const Row& row) {
  for (const Word word : row) {
    if ((word & LONG_OPCODE_MASK) != SEND_OPCODE) continue;
    const std::uint32_t item_bytes = layout::send::item_bytes(word);
    return {std::uint64_t{layout::send::ADDRESS.get(word)} * item_bytes, item_bytes};
  }
  return {0, WORD_BYTES};
}

class PhaseSimulation {
 public:
  PhaseSimulation(const Topology& topology, std::span<const PlacedTransfer> placed)
      : topology_(topology), placed_(placed), tiles_(MUX_VALUES) {}

  Result<PhaseVerification> run(const PhasePrograms& programs) {
    if (auto loaded = load_programs(programs); !loaded) return fail(loaded.error());
    if (auto expected = load_transfers(); !expected) return fail(expected.error());
    check_send_windows();
    check_buses();
    check_reserved_sends();
    check_mux_windows();
    take_in_words();
    for (std::size_t tile = 0; tile < tiles_.size(); ++tile) write_words(tile);
    report_missing_words();
    return PhaseVerification{std::move(deliveries_), faults_.first(), faults_.count()};
  }

 private:
  Status load_programs(const PhasePrograms& programs) {
    const auto physical = topology_.logical_to_physical();
    for (std::size_t logical = 0; logical < physical.size(); ++logical) {
      tiles_[physical[logical]].logical = static_cast<std::uint16_t>(logical);
    }
    for (std::size_t logical = 0; logical < programs.programs.size(); ++logical) {
      const auto& program = programs.programs[logical];
      if (!program) continue;
      if (logical >= physical.size()) {
        return fail(ExchangeError::tile(static_cast<std::uint16_t>(logical)));
      }
      const auto decoded = diagnose_plan_program(*program, std::nullopt);
      if (!decoded) return fail(decoded.error());
      tiles_[physical[logical]].program = program_activity(*decoded);
    }
    return {};
  }

  Status load_transfers() {
    expected_.reserve(placed_.size());
    for (std::size_t index = 0; index < placed_.size(); ++index) {
      const PlacedTransfer& placed = placed_[index];
      if (placed.receivers.size() != placed.plan.receivers.size()) {
        return fail(ExchangeError::schedule("receiver row count"));
      }
      ExpectedTransfer transfer;
      transfer.sender = placed.source;
      const auto sender = topology_.physical(placed.source);
      if (!sender) return fail(sender.error());
      transfer.sender_physical = *sender;
      const auto timing = sender_row_timing(placed.plan.sender, placed.schedule_offset);
      if (!timing) return fail(timing.error());
      transfer.payload_start = timing->start_cycles;
      transfer.payload_end = timing->end_cycles;
      std::tie(transfer.source_address, transfer.item_bytes) = row_source(placed.plan.sender);
      transfer.words = placed.words;
      transfer.receivers = placed.receivers;
      transfer.first_delivery = deliveries_.size();
      for (std::size_t i = 0; i < placed.receivers.size(); ++i) {
        const auto receiver = topology_.physical(placed.receivers[i]);
        if (!receiver) return fail(receiver.error());
        const auto row = receive_row_timing(placed.plan.receivers[i], 0);
        if (!row) return fail(row.error());
        transfer.receiver_physical.push_back(*receiver);
        transfer.destinations.push_back(row->pointer_address.value_or(0));
        deliveries_.push_back({index, placed.receivers[i], placed.words, 0});
        next_word_.push_back(0);
      }
      tiles_[*sender].windows.push_back({transfer.payload_start, transfer.payload_end, index});
      for (const std::uint16_t tile : placed.reserved_tiles) {
        const auto reserved = topology_.physical(tile);
        if (!reserved) return fail(reserved.error());
        tiles_[*reserved].reservations.add(
            {placed.schedule_offset, timing->horizon_cycles, index});
      }
      expected_.push_back(std::move(transfer));
    }
    return {};
  }

  // -------------------------------------------------------------------------
  // Senders

  void check_send_windows() {
    for (TileActivity& tile : tiles_) {
      std::stable_sort(tile.windows.begin(), tile.windows.end(),
                       [](const SendWindow& a, const SendWindow& b) { return a.start < b.start; });
      for (std::size_t i = 1; i < tile.windows.size(); ++i) {
        const SendWindow& earlier = tile.windows[i - 1];
        const SendWindow& later = tile.windows[i];
        if (later.start >= earlier.end) continue;
        const ExpectedTransfer& transfer = expected_[later.transfer];
        faults_.add({PhaseFaultKind::OverlappingSends, tile.logical, later.start, later.transfer,
                     0u, FabricWord{transfer.sender, reported_address(transfer.source_address)},
                     FabricWord{transfer.sender,
                                reported_address(expected_[earlier.transfer].source_at(
                                    later.start - earlier.start))}});
      }
    }
  }

  /// The window of `tile` whose payload is on the bus in `cycle`, if any.
  static const SendWindow* window_at(const TileActivity& tile, std::uint32_t cycle) {
    const auto after = std::upper_bound(
        tile.windows.begin(), tile.windows.end(), cycle,
        [](std::uint32_t value, const SendWindow& window) { return value < window.start; });
    if (after == tile.windows.begin() || cycle >= std::prev(after)->end) return nullptr;
    return &*std::prev(after);
  }

  /// Every word a tile sends belongs to one of its transfers, read from the
  /// address that transfer asks for.
  void check_buses() {
    for (const TileActivity& tile : tiles_) {
      for (const BusSegment& segment : tile.program.sends) {
        std::uint32_t cycle = segment.start;
        while (cycle < segment.end) {
          const SendWindow* window = window_at(tile, cycle);
          if (window == nullptr) {
            faults_.add({PhaseFaultKind::StrayWord, tile.logical, cycle, std::nullopt,
                         std::nullopt, std::nullopt,
                         FabricWord{tile.logical, reported_address(bus_address(segment, cycle))}});
            break;
          }
          const std::uint32_t piece_end = std::min(segment.end, window->end);
          check_source_addresses(tile, segment, *window, cycle, piece_end);
          cycle = piece_end;
        }
      }
    }
  }

  /// A reserved tile puts nothing on the bus over its reservations.
  void check_reserved_sends() {
    for (TileActivity& tile : tiles_) {
      tile.reservations.index();
      for (const BusSegment& segment : tile.program.sends) {
        const auto busy = tile.reservations.first_in(segment.start, segment.end);
        if (!busy) continue;
        const auto cycle = static_cast<std::uint32_t>(busy->first);
        faults_.add({PhaseFaultKind::ReservedTileBusy, tile.logical, cycle, busy->second->transfer,
                     std::nullopt, std::nullopt,
                     FabricWord{tile.logical, reported_address(bus_address(segment, cycle))}});
      }
    }
  }

  static std::uint64_t bus_address(const BusSegment& segment, std::uint32_t cycle) {
    return segment.address + std::uint64_t{cycle - segment.start} * segment.item_bytes;
  }

  void check_source_addresses(const TileActivity& tile, const BusSegment& segment,
                              const SendWindow& window, std::uint32_t first, std::uint32_t end) {
    const ExpectedTransfer& transfer = expected_[window.transfer];
    // Both sides advance linearly, so they can first differ at the piece's
    // first cycle, or at its second when their steps differ.
    const std::uint32_t last = segment.item_bytes == transfer.item_bytes || end - first < 2
                                   ? first
                                   : first + 1;
    for (std::uint32_t cycle = first; cycle <= last; ++cycle) {
      const std::uint32_t word = cycle - window.start;
      const std::uint64_t actual = bus_address(segment, cycle);
      if (actual == transfer.source_at(word)) continue;
      faults_.add({PhaseFaultKind::WrongAddress, tile.logical, cycle, window.transfer, word,
                   FabricWord{tile.logical, reported_address(transfer.source_at(word))},
                   FabricWord{tile.logical, reported_address(actual)}});
      return;
    }
  }

  // -------------------------------------------------------------------------
  // Receive multiplexers

  /// The selection of a tile's mux in `cycle` (neutral at phase entry).
  static std::uint32_t selection_at(const TileActivity& tile, Cycle cycle) {
    const auto& controls = tile.program.xpic;
    const auto after = std::upper_bound(
        controls.begin(), controls.end(), cycle,
        [](Cycle value, const AppliedControl& control) { return value < Cycle{control.cycle}; });
    return after == controls.begin() ? TILE_MUX_EXCHANGE : std::prev(after)->value;
  }

  std::optional<FabricWord> selected_word(std::uint16_t receiver, std::uint32_t selection) const {
    if (is_neutral(selection)) return std::nullopt;
    std::uint32_t source = layout::xpic_delay::VALUE.get(selection);
    if (is_paired_selection(selection)) source ^= receiver & PAIR_LANE_BIT;
    const std::uint16_t logical = tiles_[source].logical;
    if (logical == NO_TILE) return std::nullopt;
    return FabricWord{logical, 0};
  }

  /// The tile whose mux takes in a transfer's words for `receiver`: the
  /// receiver itself, or for a paired transfer the pair's early tile.
  static std::uint16_t mux_tile(const ExpectedTransfer& transfer, std::uint16_t receiver) {
    if (!transfer.paired()) return receiver;
    const auto partner = static_cast<std::uint16_t>(receiver ^ PAIR_LANE_BIT);
    return time_to_mux(transfer.sender_physical, partner) <
                   time_to_mux(transfer.sender_physical, receiver)
               ? partner
               : receiver;
  }

  /// Over each arrival window the receiving mux selects the sender, and
  /// changes nowhere inside it.
  void check_mux_windows() {
    for (std::size_t index = 0; index < expected_.size(); ++index) {
      const ExpectedTransfer& transfer = expected_[index];
      for (const std::uint16_t receiver : transfer.receiver_physical) {
        const std::uint16_t mux = mux_tile(transfer, receiver);
        if (mux != receiver) continue;  // the pair's early tile is checked on its own
        const std::uint32_t wanted = transfer.paired()
                                         ? paired_selection(transfer.sender_physical, mux)
                                         : transfer.sender_physical;
        const Cycle delay = arrival_delay(transfer.sender_physical, mux);
        check_mux_window(index, tiles_[mux], wanted, transfer.payload_start + delay,
                         transfer.payload_end + delay);
      }
    }
  }

  void check_mux_window(std::size_t index, const TileActivity& tile, std::uint32_t wanted,
                        Cycle first, Cycle end) {
    const ExpectedTransfer& transfer = expected_[index];
    const FabricWord expected{transfer.sender, 0};
    const std::uint32_t at_start = selection_at(tile, first);
    if (at_start != wanted) {
      faults_.add({PhaseFaultKind::MuxChange, tile.logical, reported_cycle(first), index, 0u,
                   expected, selected_word(physical(tile), at_start)});
      return;
    }
    const auto& controls = tile.program.xpic;
    auto control = std::upper_bound(
        controls.begin(), controls.end(), first,
        [](Cycle value, const AppliedControl& c) { return value < Cycle{c.cycle}; });
    for (; control != controls.end() && Cycle{control->cycle} < end; ++control) {
      if (control->value == wanted) continue;
      faults_.add({PhaseFaultKind::MuxChange, tile.logical, control->cycle, index,
                   static_cast<std::uint32_t>(Cycle{control->cycle} - first), expected,
                   selected_word(physical(tile), control->value)});
      return;
    }
  }

  std::uint16_t physical(const TileActivity& tile) const {
    return static_cast<std::uint16_t>(&tile - tiles_.data());
  }

  // -------------------------------------------------------------------------
  // Taking words in and writing them

  /// Every word each mux takes in, queued for writing on its tile (and on
  /// the partner tile for a paired unit).
  void take_in_words() {
    for (std::size_t receiver = 0; receiver < tiles_.size(); ++receiver) {
      const auto& controls = tiles_[receiver].program.xpic;
      for (std::size_t i = 0; i < controls.size(); ++i) {
        const Cycle end = i + 1 < controls.size() ? Cycle{controls[i + 1].cycle}
                                                  : std::numeric_limits<Cycle>::max();
        take_in_interval(static_cast<std::uint16_t>(receiver), controls[i].value,
                         controls[i].cycle, end);
      }
    }
  }

  void take_in_interval(std::uint16_t receiver, std::uint32_t selection, Cycle first, Cycle end) {
    if (first >= end || is_neutral(selection)) return;
    const bool paired = is_paired_selection(selection);
    std::uint32_t source = layout::xpic_delay::VALUE.get(selection);
    if (paired) source ^= receiver & PAIR_LANE_BIT;
    if (tiles_[source].logical == NO_TILE) return;
    const auto sender = static_cast<std::uint16_t>(source);
    const Cycle delay = arrival_delay(sender, receiver);
    const Cycle send_first = first - delay;
    const Cycle send_end = end == std::numeric_limits<Cycle>::max() ? end : end - delay;
    const auto& sends = tiles_[sender].program.sends;
    auto segment = std::upper_bound(
        sends.begin(), sends.end(), send_first,
        [](Cycle value, const BusSegment& s) { return value < Cycle{s.end}; });
    const auto partner = static_cast<std::uint16_t>(receiver ^ PAIR_LANE_BIT);
    const bool has_partner = paired && tiles_[partner].logical != NO_TILE;
    const Cycle write_delay =
        (paired ? PAIRED_WRITE_DELAY : ORDINARY_WRITE_DELAY) + row_phase(receiver);
    for (; segment != sends.end() && Cycle{segment->start} < send_end; ++segment) {
      const Cycle piece_first = std::max<Cycle>(segment->start, send_first);
      const Cycle piece_end = std::min<Cycle>(segment->end, send_end);
      for (Cycle cycle = piece_first; cycle < piece_end; ++cycle) {
        const Write write{cycle + delay + write_delay, static_cast<std::uint32_t>(cycle), sender,
                          paired};
        tiles_[receiver].writes.push_back(write);
        if (has_partner) tiles_[partner].writes.push_back(write);
      }
    }
  }

  /// The paired receive format in force in `cycle` (0 at phase entry).
  static std::uint32_t format_at(std::span<const AppliedControl> formats, Cycle cycle) {
    const auto after = std::upper_bound(
        formats.begin(), formats.end(), cycle,
        [](Cycle value, const AppliedControl& control) { return value < Cycle{control.cycle}; });
    return after == formats.begin() ? 0 : layout::pic_delay::VALUE.get(std::prev(after)->value);
  }

  /// Writes a tile's words in cycle order at the pointer in force, and
  /// checks each against the transfer it belongs to.
  void write_words(std::size_t index) {
    TileActivity& tile = tiles_[index];
    if (tile.writes.empty()) return;
    // Each mux writes in cycle order; only a pair's paired units interleave.
    const auto by_cycle = [](const Write& a, const Write& b) {
      return a.write_cycle < b.write_cycle;
    };
    if (!std::is_sorted(tile.writes.begin(), tile.writes.end(), by_cycle)) {
      std::stable_sort(tile.writes.begin(), tile.writes.end(), by_cycle);
    }
    const auto& controls = tile.program.pic;
    formats_.clear();
    for (const AppliedControl& control : controls) {
      if (layout::pic_delay::SELECTOR.get(control.value) != 0) formats_.push_back(control);
    }
    const Cycle phase = row_phase(physical(tile));
    std::optional<std::uint64_t> pointer;
    std::size_t next_control = 0;
    Cycle previous_write = -1;
    for (const Write& write : tile.writes) {
      for (; next_control < controls.size() &&
             Cycle{controls[next_control].cycle} <= write.write_cycle;
           ++next_control) {
        const std::uint32_t value = controls[next_control].value;
        if (layout::pic_delay::SELECTOR.get(value) == 0) {
          pointer = std::uint64_t{layout::pic_delay::VALUE.get(value)} * WORD_BYTES;
        }
      }
      // Only a paired unit needs the pair's format; an ordinary word may
      // still be in flight when the next paired stream's format starts.
      const bool format_ok =
          !write.paired || format_at(formats_, write.take_cycle(phase) + FORMAT_DELAY + phase) != 0;
      // A second word in the same cycle cannot be written where it belongs.
      const bool pointer_ok = pointer.has_value() && write.write_cycle != previous_write;
      previous_write = write.write_cycle;
      check_write(tile, write, write.take_cycle(phase), pointer.value_or(0), pointer_ok, format_ok);
      if (pointer) *pointer += write.paired ? WIDE_ITEM_BYTES : WORD_BYTES;
    }
  }

  /// The transfer window and receiver slot a write belongs to, if any.
  struct Attribution {
    const SendWindow* window = nullptr;
    std::size_t slot = 0;
    std::uint16_t sender = 0;
    std::uint16_t receiver = 0;
  };

  /// Consecutive writes of one stream reuse the last answer.
  std::optional<Attribution> attribute(std::uint16_t receiver, const Write& write) {
    const Attribution& last = last_attribution_;
    if (last.window != nullptr && last.sender == write.sender_physical &&
        last.receiver == receiver && write.send_cycle >= last.window->start &&
        write.send_cycle < last.window->end) {
      return last;
    }
    const SendWindow* window = window_at(tiles_[write.sender_physical], write.send_cycle);
    if (window == nullptr) return std::nullopt;
    const auto& receivers = expected_[window->transfer].receiver_physical;
    const auto found = std::find(receivers.begin(), receivers.end(), receiver);
    if (found == receivers.end()) return std::nullopt;
    last_attribution_ = {window, static_cast<std::size_t>(found - receivers.begin()),
                         write.sender_physical, receiver};
    return last_attribution_;
  }

  void check_write(const TileActivity& tile, const Write& write, Cycle take_cycle,
                   std::uint64_t address, bool pointer_ok, bool format_ok) {
    const FabricWord actual{tiles_[write.sender_physical].logical, reported_address(address)};
    if (const auto busy = tile.reservations.first_in(take_cycle, take_cycle + 1)) {
      faults_.add({PhaseFaultKind::ReservedTileBusy, tile.logical, reported_cycle(take_cycle),
                   busy->second->transfer, std::nullopt, std::nullopt, actual});
    }
    const auto attribution = attribute(physical(tile), write);
    if (!attribution) {
      return faults_.add({PhaseFaultKind::StrayWord, tile.logical, reported_cycle(take_cycle),
                          std::nullopt, std::nullopt, std::nullopt, actual});
    }
    const SendWindow& window = *attribution->window;
    const ExpectedTransfer& transfer = expected_[window.transfer];
    const std::size_t slot = attribution->slot;
    const std::uint32_t word = write.send_cycle - window.start;
    const std::uint64_t destination = transfer.destination_at(slot, word);
    const auto fault = [&](PhaseFaultKind kind, Cycle cycle) {
      faults_.add({kind, tile.logical, reported_cycle(cycle), window.transfer, word,
                   FabricWord{transfer.sender, reported_address(destination)}, actual});
    };
    std::uint32_t& next = next_word_[transfer.first_delivery + slot];
    if (word < next) {  // taken in twice
      return faults_.add({PhaseFaultKind::StrayWord, tile.logical, reported_cycle(take_cycle),
                          std::nullopt, std::nullopt, std::nullopt, actual});
    }
    if (word > next) {  // the words before this one never came
      faults_.add({PhaseFaultKind::MissingWord, tile.logical,
                   reported_cycle(take_cycle - (word - next)), window.transfer, next,
                   FabricWord{transfer.sender,
                              reported_address(transfer.destination_at(slot, next))},
                   std::nullopt});
    }
    next = word + 1;
    if (!format_ok || write.paired != transfer.paired()) {
      return fault(PhaseFaultKind::FormatMismatch, take_cycle);
    }
    if (!pointer_ok || address != destination) {
      return fault(PhaseFaultKind::WrongAddress, write.write_cycle);
    }
    ++deliveries_[transfer.first_delivery + slot].delivered_words;
  }

  /// Words after the last one each receiver took in.
  void report_missing_words() {
    for (std::size_t index = 0; index < expected_.size(); ++index) {
      const ExpectedTransfer& transfer = expected_[index];
      for (std::size_t slot = 0; slot < transfer.receivers.size(); ++slot) {
        const std::uint32_t next = next_word_[transfer.first_delivery + slot];
        if (next >= transfer.words) continue;
        const std::uint16_t receiver = transfer.receiver_physical[slot];
        const std::uint16_t mux = mux_tile(transfer, receiver);
        const Cycle arrival =
            Cycle{transfer.payload_start} + next + arrival_delay(transfer.sender_physical, mux);
        faults_.add({PhaseFaultKind::MissingWord, transfer.receivers[slot], reported_cycle(arrival),
                     index, next,
                     FabricWord{transfer.sender,
                                reported_address(transfer.destination_at(slot, next))},
                     std::nullopt});
      }
    }
  }

  const Topology& topology_;
  std::span<const PlacedTransfer> placed_;
  /// Indexed by physical tile number (every value a mux can select).
  std::vector<TileActivity> tiles_;
  std::vector<ExpectedTransfer> expected_;
  std::vector<ReceiverDelivery> deliveries_;
  /// Per delivery: the next word expected.
  std::vector<std::uint32_t> next_word_;
  std::vector<AppliedControl> formats_;
  Attribution last_attribution_;
  FaultLog faults_;
};

}  // namespace

Result<PhaseVerification> verify_phase(const Topology& topology,
                                       std::span<const PlacedTransfer> transfers,
                                       const PhasePrograms& programs) {
  return PhaseSimulation(topology, transfers).run(programs);
}

std::ostream& operator<<(std::ostream& out, PhaseFaultKind kind) {
  switch (kind) {
    case PhaseFaultKind::OverlappingSends:
      return out << "OverlappingSends";
    case PhaseFaultKind::MuxChange:
      return out << "MuxChange";
    case PhaseFaultKind::StrayWord:
      return out << "StrayWord";
    case PhaseFaultKind::WrongAddress:
      return out << "WrongAddress";
    case PhaseFaultKind::MissingWord:
      return out << "MissingWord";
    case PhaseFaultKind::FormatMismatch:
      return out << "FormatMismatch";
    case PhaseFaultKind::ReservedTileBusy:
      return out << "ReservedTileBusy";
  }
  return out << "PhaseFaultKind(" << static_cast<int>(kind) << ')';
}

std::ostream& operator<<(std::ostream& out, const FabricWord& word) {
  debug_text::Record(out, "FabricWord")
      .field("source_tile", word.source_tile)
      .field("address", word.address);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PhaseFault& fault) {
  debug_text::Record(out, "PhaseFault")
      .field("kind", fault.kind)
      .field("tile", fault.tile)
      .field("cycle", fault.cycle)
      .field("transfer", fault.transfer)
      .field("word", fault.word)
      .field("expected", fault.expected)
      .field("actual", fault.actual);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ReceiverDelivery& delivery) {
  debug_text::Record(out, "ReceiverDelivery")
      .field("transfer", delivery.transfer)
      .field("receiver", delivery.receiver)
      .field("expected_words", delivery.expected_words)
      .field("delivered_words", delivery.delivered_words);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PhaseVerification& verification) {
  debug_text::Record(out, "PhaseVerification")
      .list<ReceiverDelivery>("deliveries", verification.deliveries)
      .field("first_fault", verification.first_fault)
      .field("fault_count", verification.fault_count);
  return out;
}

}  // namespace calden::diagnostic
