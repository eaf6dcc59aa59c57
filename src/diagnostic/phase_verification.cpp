/*
 * Replays one exchange phase to check the decoded programs of each tile against the transfer
 * requests: each receiver slot of each request gets a count of words written once and at the right
 * address, and every departure from the plan is recorded as a fault run. PhaseSimulation::run
 * makes one fixed sequence of passes. It maps logical tiles to physical ones, then checks each
 * program's controls on their own. Next it meets each multiplexer's selections with the selected
 * sender's bus sends to find the words taken in, writes those words through each receiver's
 * pointer and format controls, and attributes them to request slots. Finally it settles each slot
 * into delivered, repeated and missing words. Faults from every pass gather in one FaultRuns, and
 * the stream operators print the results.
 */
#include "calden/diagnostic/phase_verification.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <tuple>

#include "calden/encoding/instruction_words.hpp"
#include "calden/topology/route.hpp"
#include "diagnostic/fabric_timing.hpp"
#include "diagnostic/fault_runs.hpp"
#include "diagnostic/mux_selection.hpp"
#include "diagnostic/program_activity.hpp"
#include "diagnostic/program_decoding.hpp"
#include "lib/checked.hpp"
#include "lib/debug_text.hpp"

namespace calden::diagnostic {
namespace {

using fabric::Cycle;

// Marks a physical number that no logical tile maps to; is_tile compares against it, so the
// largest 16-bit value can never serve as a logical tile number.
constexpr std::uint16_t NO_TILE = std::numeric_limits<std::uint16_t>::max();
// The two item sizes a request or a send can use; each Request's unit is one of them.
constexpr std::uint32_t WORD_BYTES = layout::send::ITEM_BYTES;
constexpr std::uint32_t WIDE_BYTES = layout::send::WIDE_ITEM_BYTES;

// A request's unit in bytes: Paired64 gives the wide item size, and any other width gives the word
// size.
std::uint32_t unit_bytes(TransferWidth width) {
  return width == TransferWidth::Paired64 ? WIDE_BYTES : WORD_BYTES;
}

// The reverse of unit_bytes for reporting: only the wide byte count maps to Paired64, and any
// other count, even an unexpected one, reports as Word32.
TransferWidth width_of(std::uint32_t bytes) {
  return bytes == WIDE_BYTES ? TransferWidth::Paired64 : TransferWidth::Word32;
}

/// A cycle or address as a run reports it (the model's values stay within
/// 32 bits for every phase a tile can run; the bound only keeps the cast
/// defined).
std::uint32_t reported(Cycle value) {
  // Negative cycles report as 0, and cycles past the 32-bit maximum report as that maximum.
  return static_cast<std::uint32_t>(
      std::clamp<Cycle>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Unsigned values cannot be negative, so only the upper bound is clamped.
std::uint32_t reported(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

/// Floor division for the signed distances between addresses.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  // Integer division truncates toward zero, so a negative quotient with a remainder is one too
  // high; the product test catches that. With a positive divisor, -7 / 4 gives -1, -1 * 4 = -4 >
  // -7, so the result is -2. Every call in this file passes a positive unit or step.
  const std::int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// Ceiling through floor of the negation: ceil(7 / 4) = -floor(-7 / 4) = -(-2) = 2, and ceil(-7 /
// 4) = -floor(7 / 4) = -1.
std::int64_t ceil_div(std::int64_t value, std::int64_t divisor) {
  return -floor_div(-value, divisor);
}

/// Whether `length` bytes from `address` stay within 32-bit addresses.
bool fits_address_space(std::uint32_t address, std::uint64_t length) {
  // The end is summed in 64 bits with overflow checking, and it may equal 2^32 exactly because it
  // is one past the last byte: address 0xFFFFFFFC with length 4 fits, and with length 8 it does
  // not.
  const auto end = checked::add(std::uint64_t{address}, length);
  return end && *end <= std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;
}

/// One request, its tiles in physical numbers.
struct Request {
  // Physical sender tile, resolved from the request's logical sender.
  std::uint16_t sender = 0;
  std::uint32_t source = 0;
  // Bytes per request word, as unit_bytes gives it for the request's width; every address-to-word
  // conversion in this file divides by it.
  std::uint32_t unit = WORD_BYTES;
  std::uint32_t words = 0;
  // Index in slots_ of the request's first receiver; resolve_requests pushes all of a request's
  // slots one after another.
  std::size_t first_slot = 0;

  // Byte address of request word `word`, computed in 64 bits so it cannot wrap: source 0x100, unit
  // 8, word 3 gives 0x118.
  [[nodiscard]] std::uint64_t source_at(std::uint64_t word) const { return source + unit * word; }
};

/// One receiver of one request: the deliveries are indexed by slot.
struct Slot {
  // Index into requests_, which is also the index into the caller's request span.
  std::size_t request = 0;
  // Physical receiver tile.
  std::uint16_t receiver = 0;
  // Receiver address of request word 0; word w belongs at destination + unit * w.
  std::uint32_t destination = 0;
};

/// One tile as the fabric runs it, indexed by physical number.
struct Tile {
  // Stays NO_TILE for physical numbers that no logical tile maps to.
  std::uint16_t logical = NO_TILE;
  // Set only for tiles that were given a program; other tiles keep an empty activity, so they
  // contribute no sends or controls.
  bool has_program = false;
  ProgramActivity activity;
  /// The PIC stream split by selector, each in cycle order.
  std::vector<AppliedControl> pointers;
  // Controls whose selector field is nonzero go here; all the others go to pointers.
  std::vector<AppliedControl> formats;
};

/// Which words of a request a span of bus words carries: the words with
/// index i in [first, end) of the span, and the request's word of the first.
struct Coverage {
  // Index into requests_ of the covered request.
  std::size_t request = 0;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  /// Whether the span steps in the request's unit, so that word i of the
  /// span is word `word + (i - first)` of the request.
  bool in_step = false;
  // The request word at item `first`. For a span out of step it is the floor of the byte distance
  // divided by the unit, so the first item may start inside that word.
  std::int64_t word = 0;
};

/// The request words that the span a, a + step, ... (count items) carries
/// for `request`, if any. A span in the request's unit covers the words it
/// reads aligned; a span in the other unit covers the words its addresses
/// pass over.
std::optional<Coverage> coverage_of(const Request& request, std::size_t index,
                                    std::uint64_t address, std::uint32_t step,
                                    std::uint32_t count) {
  // Signed byte distance from the request's first byte to the span's first item; it is negative
  // when the span starts before the request.
  const std::int64_t distance = static_cast<std::int64_t>(address) - request.source;
  // Request length in bytes, in 64 bits so unit * words cannot overflow.
  const std::int64_t length = std::int64_t{request.unit} * request.words;
  std::int64_t first = 0;
  std::int64_t end = 0;
  // In the same unit, item i reads word (distance / step) + i, but only when the span is aligned
  // to the request's words; a span shifted by part of a word covers nothing. Example: source
  // 0x100, unit 4, 5 words, span at 0xF8 with 10 items: distance -8, word -2, first 2, end min(10,
  // 7) = 7, so items 2 to 6 carry words 0 to 4.
  if (step == request.unit) {
    if (distance % step != 0) return std::nullopt;
    const std::int64_t word = distance / step;
    first = std::max<std::int64_t>(0, -word);
    end = std::min<std::int64_t>(count, std::int64_t{request.words} - word);
  } else {
    // In another unit, item i lies at byte distance + i * step and is covered while that byte is
    // in [0, length). Example: unit 4, 4 words (16 bytes), step 8, distance -4: first = ceil(4 /
    // 8) = 1 and end = min(count, ceil(20 / 8) = 3), so items 1 and 2, at bytes 4 and 12.
    first = std::max<std::int64_t>(0, ceil_div(-distance, step));
    end = std::min<std::int64_t>(count, ceil_div(length - distance, step));
  }
  // No item of the span falls inside the request.
  if (first >= end) return std::nullopt;
  // Byte distance of the first covered item; in step, dividing it by the unit gives exactly word +
  // first.
  const std::int64_t at_first = distance + first * std::int64_t{step};
  return Coverage{index, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end),
                  step == request.unit, floor_div(at_first, request.unit)};
}

/// The request word index that item `i` of a span covered by `coverage` reads.
std::int64_t word_at(const Coverage& coverage, std::uint64_t address, std::uint32_t step,
                     const Request& request, std::uint32_t i) {
  // In step, word numbers rise by one per item. Out of step, the item's byte distance is divided
  // down: in the example above, item 2 lies at byte 12 of a 4-byte unit, which is word 3.
  if (coverage.in_step) return coverage.word + (i - coverage.first);
  const std::int64_t distance =
      static_cast<std::int64_t>(address + std::uint64_t{step} * i) - request.source;
  return floor_div(distance, request.unit);
}

/// The words of one receiver's slot that writes have taken so far, as
/// disjoint ranges in word order. Two requests that move the same words to
/// the same place each take one of the writes, in whichever order they come,
/// so a write goes to a request whose word is still free. Most slots are
/// taken in one run, kept inline; ranges after a gap go to a list.
class ClaimedWords {
 public:
  // The inline first range is tested first; only a word at or past its end searches the list.
  [[nodiscard]] bool contains(std::int64_t word) const {
    // An empty first range [0, 0) rejects every word here or in the next test, so a set with
    // nothing taken contains no word.
    if (word < first_.first) return false;
    if (word < first_.second) return true;
    const auto after = later_after(word);
    // The last later range that starts at or before `word` holds it only if that range ends past
    // it.
    return after != later_.begin() && std::prev(after)->second > word;
  }

  /// The first word past `word` where `contains` changes, if any.
  [[nodiscard]] std::optional<std::int64_t> next_change(std::int64_t word) const {
    // The first range is empty only when nothing has been taken, because the general case in add
    // always moves the lowest range here.
    if (first_.first == first_.second) return std::nullopt;
    // Before the first range, the answer changes where that range starts.
    if (word < first_.first) return first_.first;
    // Inside the first range, the answer changes at its end.
    if (word < first_.second) return first_.second;
    const auto after = later_after(word);
    // Inside a later range, the answer changes where that range ends.
    if (after != later_.begin() && std::prev(after)->second > word) return std::prev(after)->second;
    // In a gap, the answer changes at the next range's start, or never after the last range.
    if (after == later_.end()) return std::nullopt;
    return after->first;
  }

  /// Takes the words [first, end).
  void add(std::int64_t first, std::int64_t end) {
    // Fast path: nothing taken yet, or the new range touches or overlaps the single range held.
    // Touching counts as well, because both tests use <= and >=, so [0, 4) plus [4, 8) becomes [0,
    // 8).
    const bool none = first_.first == first_.second;
    if (later_.empty() && (none || (first <= first_.second && end >= first_.first))) {
      // With nothing held the new range is stored as it is, and otherwise the two are joined into
      // their hull.
      first_ = none ? Range{first, end}
                    : Range{std::min(first, first_.first), std::max(end, first_.second)};
      return;
    }
    // The general case: every range in one list, those that touch [first,
    // end) merged into one.
    std::vector<Range> ranges{first_};
    // Rebuilds one sorted list, with the inline range as its head.
    ranges.insert(ranges.end(), later_.begin(), later_.end());
    // Finds the first range that ends at or after `first`, so a range ending exactly where the new
    // one starts is merged too.
    auto from = std::partition_point(ranges.begin(), ranges.end(),
                                     [&](const Range& r) { return r.second < first; });
    auto to = from;
    // Absorbs every range that starts at or before `end`. Example: held [0, 2) and [5, 7), add [2,
    // 5): the search stops at [0, 2), the loop absorbs both ranges, and the result is [0, 7).
    for (; to != ranges.end() && to->first <= end; ++to) {
      first = std::min(first, to->first);
      end = std::max(end, to->second);
    }
    // Erasing the absorbed ranges and inserting their union at the same place keeps the list
    // sorted and disjoint.
    ranges.insert(ranges.erase(from, to), {first, end});
    // The lowest range goes back inline and the rest go to the list, which keeps the invariant
    // that contains and next_change depend on.
    first_ = ranges.front();
    later_.assign(ranges.begin() + 1, ranges.end());
  }

 private:
  using Range = std::pair<std::int64_t, std::int64_t>;

  /// The first range of the list that starts past `word`.
  [[nodiscard]] std::vector<Range>::const_iterator later_after(std::int64_t word) const {
    // Binary search that relies on later_ staying sorted by start and disjoint; add keeps it that
    // way.
    return std::partition_point(later_.begin(), later_.end(),
                                [&](const Range& r) { return r.first <= word; });
  }

  /// The lowest range ([0, 0) when none), then the others in order.
  Range first_{0, 0};
  // Sorted by start, disjoint and non-touching, all above first_.
  std::vector<Range> later_;
};

/// Words taken in by one multiplexer from one send, in consecutive cycles.
struct TakenPiece {
  // Physical tile whose multiplexer takes the words in.
  std::uint16_t mux = 0;
  // Physical tile selected by the mux control in force.
  std::uint16_t sender = 0;
  // Whether the mux control in force is a paired selection; a paired piece is written in wide
  // units and on both tiles of the pair.
  bool paired = false;
  /// Cycle in which the mux takes in the first word, and its send cycle.
  Cycle arrival = 0;
  // Bus cycle of the first taken word on the sender; arrival minus the arrival delay from the
  // sender to this mux.
  std::uint32_t send_cycle = 0;
  // Words taken in, one per cycle from arrival on.
  std::uint32_t count = 0;
  // Sender address of the first taken word; item k lies at address + step * k.
  std::uint64_t address = 0;
  // Item bytes of the send segment, which need not match the mux's paired selection.
  std::uint32_t step = WORD_BYTES;
  std::uint8_t send_control = 0;
  // Program word offsets of the send on the sender and of the selecting control on the mux, used
  // to name the instruction behind a fault.
  std::uint32_t send_offset = 0;
  std::uint32_t mux_offset = 0;
};

/// Consecutive words of one taken piece written on one tile, with the
/// receive pointer and format they meet.
struct Written {
  // Points into the vector of pieces from take_in_words, which must outlive every Written that
  // uses it.
  const TakenPiece* piece = nullptr;
  /// Index of the first word within the piece, and words written.
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  // Cycle in which the first of these words is written on the tile.
  Cycle write = 0;
  // Receive pointer as a byte address at the first word, empty until a pointer control has taken
  // effect.
  std::optional<std::uint64_t> destination{};
  std::optional<std::uint32_t> pointer_offset{};
  // Format value in force at the write; 0 until a format control takes effect.
  std::uint32_t format = 0;
  std::optional<std::uint32_t> format_offset{};
  /// Written in a cycle that already wrote a word: it cannot land where it belongs.
  bool collided = false;
};

/// Words of one slot written once: where they were written and whether right.
struct Attempt {
  // Index into slots_.
  std::size_t slot = 0;
  // Request words [first_word, end_word) that this write covers.
  std::int64_t first_word = 0;
  std::int64_t end_word = 0;
  Cycle write = 0;
  // True only for the Correct outcome; settle_deliveries counts only these words as delivered.
  bool correct = false;
  // The mux control that took the words in, named when the words turn out to be repeated.
  ProgramWord mux_instruction;
  std::uint16_t sender = 0;
};

// Owns the state of one phase replay and borrows the topology and requests it was built with, so
// both must outlive it. run moves deliveries_ and faults_ out, so each object serves one run.
class PhaseSimulation {
 public:
  // Only stores the references; all the work happens in run.
  PhaseSimulation(const Topology& topology, std::span<const TransferRequest> requests)
      : topology_(topology), requests_in_(requests) {}

  // Each pass takes what it reads and returns what a later pass needs, so
  // the order below is the order the data flows in.
  Result<PhaseVerification> run(const PhasePrograms& programs) {
    // A program for a tile missing from the topology, or a program that fails to decode, ends the
    // run with an error before anything is checked.
    if (auto loaded = load_programs(programs); !loaded) return fail(loaded.error());
    // Requests whose receiver and destination counts differ, or whose tiles or address ranges are
    // invalid, also end the run with an error.
    if (auto resolved = resolve_requests(); !resolved) return fail(resolved.error());
    check_controls();
    check_send_widths();
    // Every later pass reads these pieces, so they are computed once; no pass after this one
    // changes the tiles.
    const std::vector<TakenPiece> pieces = take_in_words();
    check_partner_holds(pieces);
    check_unreceived_words(pieces);
    // Writing also fills claimed_ and adds address and format faults; the attempts it returns are
    // sorted and settled next.
    std::vector<Attempt> attempts = write_words(pieces);
    // Delivered counts are filled into deliveries_ here, so it must run before deliveries_ is
    // moved out below.
    settle_deliveries(attempts);
    PhaseVerification verification;
    verification.deliveries = std::move(deliveries_);
    // The collected fault runs are moved into the result, so faults_ cannot be used afterwards.
    std::move(faults_).finish(verification);
    return verification;
  }

 private:
  // -------------------------------------------------------------------------
  // Input

  Status load_programs(const PhasePrograms& programs) {
    // tiles_ is indexed by physical number, so it is sized to one past the highest physical
    // number, and gaps keep logical NO_TILE.
    const auto physical = topology_.logical_to_physical();
    std::size_t size = 0;
    for (const std::uint16_t p : physical) size = std::max<std::size_t>(size, std::size_t{p} + 1);
    tiles_.resize(size);
    for (std::size_t logical = 0; logical < physical.size(); ++logical) {
      tiles_[physical[logical]].logical = static_cast<std::uint16_t>(logical);
    }
    PlanProgramDiagnostic decoded;
    // Programs are indexed by logical tile; an empty entry leaves that tile without a program, so
    // it sends, selects and writes nothing.
    for (std::size_t logical = 0; logical < programs.programs.size(); ++logical) {
      const auto& program = programs.programs[logical];
      if (!program) continue;
      // A program for a logical number the topology does not have is an error; the number is
      // clamped to 16 bits for the report.
      if (logical >= physical.size()) {
        return fail(ExchangeError::tile(static_cast<std::uint16_t>(
            std::min<std::size_t>(logical, std::numeric_limits<std::uint16_t>::max()))));
      }
      // One decoded buffer is reused for every program, and each decode writes into it in turn.
      if (auto status = decode_plan_program_into(*program, std::nullopt, decoded); !status) {
        return fail(status.error());
      }
      Tile& tile = tiles_[physical[logical]];
      tile.has_program = true;
      tile.activity = program_activity(decoded);
      // The selector field splits one PIC stream into pointer and format controls, and each stream
      // keeps its cycle order.
      for (const AppliedControl& control : tile.activity.pic) {
        auto& stream = layout::pic_delay::SELECTOR.get(control.value) != 0 ? tile.formats
                                                                            : tile.pointers;
        stream.push_back(control);
      }
    }
    return {};
  }

  Status resolve_requests() {
    // Requests keep their input index, and that index is the request number in every fault run and
    // delivery.
    requests_.reserve(requests_in_.size());
    for (std::size_t index = 0; index < requests_in_.size(); ++index) {
      const TransferRequest& in = requests_in_[index];
      // Each receiver needs exactly one destination address.
      if (in.destination_addresses.size() != in.receivers.size()) {
        return fail(ExchangeError::receiver_set());
      }
      const auto sender = topology_.physical(in.sender);
      if (!sender) return fail(sender.error());
      // first_slot is the current slot count, so each request's slots are consecutive in slots_.
      Request request{*sender, in.source_address, unit_bytes(in.width), in.words, slots_.size()};
      // Both the source and each destination must hold all words of the request within 32-bit
      // addresses.
      const std::uint64_t length = std::uint64_t{request.unit} * in.words;
      if (!fits_address_space(in.source_address, length)) {
        return fail(ExchangeError::address(in.source_address));
      }
      for (std::size_t i = 0; i < in.receivers.size(); ++i) {
        const auto receiver = topology_.physical(in.receivers[i]);
        if (!receiver) return fail(receiver.error());
        const std::uint32_t destination = in.destination_addresses[i];
        if (!fits_address_space(destination, length)) {
          return fail(ExchangeError::address(destination));
        }
        // pair_slots_, slots_, deliveries_ and claimed_ grow together, so one slot index selects
        // the same receiver in each.
        pair_slots_.push_back({pair_key(*sender, *receiver), slots_.size()});
        slots_.push_back({index, *receiver, destination});
        // The delivery names the logical receiver and expects every word of the request; delivered
        // words start at 0 until settle_deliveries.
        deliveries_.push_back({index, in.receivers[i], in.words, 0});
        claimed_.emplace_back();
      }
      sender_requests_.push_back({*sender, index});
      requests_.push_back(request);
    }
    // A stable sort keeps slots of one sender and receiver pair in request order, and the
    // equal_range lookups below rely on this order.
    std::stable_sort(pair_slots_.begin(), pair_slots_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Also stable, so requests_from lists each sender's requests in request order, which
    // split_by_request uses to prefer the earlier request.
    std::stable_sort(sender_requests_.begin(), sender_requests_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return {};
  }

  static std::uint32_t pair_key(std::uint16_t sender, std::uint16_t receiver) {
    // The sender goes in the high 16 bits and the receiver in the low 16, so keys are unique per
    // ordered pair: sender 3 to receiver 5 gives 0x00030005.
    return (std::uint32_t{sender} << 16) | receiver;
  }

  /// The slots of requests from `sender` to `receiver`.
  [[nodiscard]] std::span<const std::pair<std::uint32_t, std::size_t>> slots_between(
      std::uint16_t sender, std::uint16_t receiver) const {
    const std::uint32_t key = pair_key(sender, receiver);
    // The comparator looks at keys only, so the slot index in the probe value is ignored.
    const auto range = std::equal_range(
        pair_slots_.begin(), pair_slots_.end(), std::pair{key, std::size_t{0}},
        [](const auto& a, const auto& b) { return a.first < b.first; });
    return {range.first, range.second};
  }

  /// The requests `sender` sends, in request order.
  [[nodiscard]] std::span<const std::pair<std::uint16_t, std::size_t>> requests_from(
      std::uint16_t sender) const {
    // Same lookup by sender alone; the request index in the probe value is ignored.
    const auto range = std::equal_range(
        sender_requests_.begin(), sender_requests_.end(), std::pair{sender, std::size_t{0}},
        [](const auto& a, const auto& b) { return a.first < b.first; });
    return {range.first, range.second};
  }

  [[nodiscard]] bool is_tile(std::uint32_t physical) const {
    // A number past the table, or one with no logical tile, is not a tile.
    return physical < tiles_.size() && tiles_[physical].logical != NO_TILE;
  }

  [[nodiscard]] std::uint16_t logical(std::uint32_t physical) const {
    // Requires physical < tiles_.size(); callers check with is_tile or pass tiles that came from
    // the table.
    return tiles_[physical].logical;
  }

  [[nodiscard]] ProgramWord instruction(std::uint32_t physical, std::uint32_t offset) const {
    // Names a program word by logical tile, the numbering that reports use.
    return {logical(physical), offset};
  }

  [[nodiscard]] std::optional<std::uint16_t> selected_logical(std::uint32_t tile,
                                                              std::uint32_t selection) const {
    // Empty when the selection names no sender, or names a physical number that is not a tile.
    const auto selected = selected_physical(tile, selection);
    if (!selected || !is_tile(*selected)) return std::nullopt;
    return logical(*selected);
  }

  // -------------------------------------------------------------------------
  // Rules of each program on its own

  /// Values the fabric does not define, paired selections on late tiles,
  /// and controls left in force at the end of a program.
  void check_controls() {
    // Tiles without a program have no activity, so they are skipped.
    for (std::uint32_t physical = 0; physical < tiles_.size(); ++physical) {
      const Tile& tile = tiles_[physical];
      if (!tile.has_program) continue;
      const ProgramActivity& activity = tile.activity;
      // Words the decoder could not give meaning to are reported as they are, one fault per word.
      for (const UndefinedWord& word : activity.undefined) {
        undefined(physical, word.cycle, word.word, word.word_offset);
      }
      for (const AppliedControl& control : activity.xpic) {
        const auto selected = selected_physical(physical, control.value);
        // A selection that names no sender has nothing more to check.
        if (!selected) continue;
        // A selection of a physical number with no tile cannot take anything in, so it is reported
        // as an undefined value.
        if (!is_tile(*selected)) {
          undefined(physical, control.cycle, control.value, control.word_offset);
        } else if (is_paired_selection(control.value) &&
                   !fabric::is_early_tile(*selected, physical)) {
          faults_.add({.kind = PhaseFaultKind::PairedMuxOnLateTile,
                       .tile = logical(physical),
                       .words = 1,
                       .first_cycle = control.cycle,
                       .actual = FaultValue{.sender = logical(*selected), .control = control.value},
                       .instruction = instruction(physical, control.word_offset)});
        }
      }
      for (const AppliedControl& control : tile.formats) {
        // Only format values 0, 1 and 2 are accepted; larger values are reported.
        if (layout::pic_delay::VALUE.get(control.value) > 2) {
          undefined(physical, control.cycle, layout::pic_delay::VALUE.get(control.value),
                    control.word_offset);
        }
      }
      // The last mux control must leave a neutral selection; otherwise the fault expects
      // TILE_MUX_EXCHANGE.
      if (!activity.xpic.empty() && !is_neutral_selection(activity.xpic.back().value)) {
        open_at_end(physical, activity.xpic.back(), activity.xpic.back().value, TILE_MUX_EXCHANGE);
      }
      // The last format control must leave format 0. Pointer controls are not checked at the end.
      if (!tile.formats.empty()) {
        const AppliedControl& last = tile.formats.back();
        const std::uint32_t format = layout::pic_delay::VALUE.get(last.value);
        if (format != 0) open_at_end(physical, last, format, 0);
      }
    }
  }

  void undefined(std::uint32_t physical, std::uint32_t cycle, std::uint32_t value,
                 std::uint32_t offset) {
    faults_.add({.kind = PhaseFaultKind::UndefinedValue,
                 .tile = logical(physical),
                 .words = 1,
                 .first_cycle = cycle,
                 .actual = FaultValue{.control = value},
                 .instruction = instruction(physical, offset)});
  }

  void open_at_end(std::uint32_t physical, const AppliedControl& control, std::uint32_t value,
                   std::uint32_t wanted) {
    // The fault is placed at the tile's end cycle rather than at the cycle of the control, because
    // that is where the open control matters.
    faults_.add({.kind = PhaseFaultKind::ControlOpenAtEnd,
                 .tile = logical(physical),
                 .words = 1,
                 .first_cycle = tiles_[physical].activity.end_cycle,
                 .expected = FaultValue{.control = wanted},
                 .actual = FaultValue{.control = value},
                 .instruction = instruction(physical, control.word_offset)});
  }

  // -------------------------------------------------------------------------
  // Senders

  /// Splits the bus span a, a + step, ... (count items) of `sender` by the
  /// request each item belongs to, calling `visit(first, end, coverage)`
  /// for each piece (no coverage: no request of the sender reads it). A
  /// request read in its own unit wins over one whose unit differs, then
  /// the earlier request.
  template <class Visit>
  void split_by_request(std::uint16_t sender, std::uint64_t address, std::uint32_t step,
                        std::uint32_t count, Visit visit) const {
    // The scratch vector is reused so that no call allocates; it is mutable because this method is
    // const. A visit callback must not call split_by_request again, since both would use the same
    // vector.
    std::vector<Coverage>& covered = coverage_scratch_;
    covered.clear();
    // Requests come in request order, so on a tie in unit the first coverage found is the earlier
    // request.
    for (const auto& [tile, index] : requests_from(sender)) {
      if (auto coverage = coverage_of(requests_[index], index, address, step, count)) {
        covered.push_back(*coverage);
      }
    }
    std::uint32_t i = 0;
    // The sweep ends each piece at the nearest boundary, either where a later coverage starts or
    // where a covering one ends, so the set of covering requests is fixed within a piece. Example:
    // A covers items [0, 4) out of step, B covers [2, 6) in step, count 8: the visits are [0, 2)
    // with A, [2, 4) with B, [4, 6) with B and [6, 8) with none.
    while (i < count) {
      const Coverage* best = nullptr;
      std::uint32_t end = count;
      for (const Coverage& c : covered) {
        if (c.first > i) {
          end = std::min(end, c.first);
          continue;
        }
        if (c.end <= i) continue;
        end = std::min(end, c.end);
        // Only an in-step coverage can replace the current best, so the earliest request wins
        // among coverages of the same kind.
        if (best == nullptr || (c.in_step && !best->in_step)) best = &c;
      }
      visit(i, end, best);
      i = end;
    }
  }

  /// Every payload send is in the width of the request its words belong to.
  void check_send_widths() {
    for (std::uint32_t physical = 0; physical < tiles_.size(); ++physical) {
      for (const BusSegment& segment : tiles_[physical].activity.sends) {
        // The send's own width comes from its control, while the span is split with the segment's
        // item_bytes as the step.
        const std::uint32_t own = layout::send::item_bytes(segment.send_control);
        split_by_request(
            static_cast<std::uint16_t>(physical), segment.address, segment.item_bytes,
            segment.end - segment.start,
            [&](std::uint32_t first, std::uint32_t end, const Coverage* coverage) {
              // Words that no request reads are not this check's concern.
              if (coverage == nullptr) return;
              const Request& request = requests_[coverage->request];
              // A send in the request's own unit is fine.
              if (request.unit == own) return;
              // The request words of the first and last items. Out of step, several items can fall
              // in one word, so words counts request words and not items: two 4-byte items at
              // bytes 0 and 4 of an 8-byte request are both word 0.
              const std::int64_t first_word =
                  word_at(*coverage, segment.address, segment.item_bytes, request, first);
              const std::int64_t last_word =
                  word_at(*coverage, segment.address, segment.item_bytes, request, end - 1);
              faults_.add(
                  {.kind = PhaseFaultKind::SendWidth,
                   .tile = logical(physical),
                   .request = coverage->request,
                   .first_word = static_cast<std::uint32_t>(first_word),
                   .last_word = static_cast<std::uint32_t>(last_word),
                   .words = static_cast<std::uint32_t>(last_word - first_word + 1),
                   .first_cycle = segment.start + first,
                   .expected = FaultValue{.width = width_of(request.unit)},
                   .actual = FaultValue{.sender = logical(physical),
                                        .source_address = reported(
                                            segment.address + std::uint64_t{segment.item_bytes} * first),
                                        .width = width_of(own)},
                   .instruction = instruction(physical, segment.word_offset)});
            });
      }
    }
  }

  // -------------------------------------------------------------------------
  // Multiplexers

  /// Every word each mux takes in: the mux's selection over each interval,
  /// met with the selected sender's sends whose route reaches the mux.
  /// Pieces come mux by mux, each mux's in arrival order.
  [[nodiscard]] std::vector<TakenPiece> take_in_words() const {
    std::vector<TakenPiece> pieces;
    for (std::uint32_t mux = 0; mux < tiles_.size(); ++mux) {
      const auto& controls = tiles_[mux].activity.xpic;
      for (std::size_t i = 0; i < controls.size(); ++i) {
        // Each mux control holds from its cycle until the next control's cycle; the last one holds
        // with no end.
        const Cycle end = i + 1 < controls.size() ? Cycle{controls[i + 1].cycle}
                                                  : std::numeric_limits<Cycle>::max();
        take_in_interval(pieces, static_cast<std::uint16_t>(mux), controls[i], end);
      }
    }
    return pieces;
  }

  void take_in_interval(std::vector<TakenPiece>& pieces, std::uint16_t mux,
                        const AppliedControl& control, Cycle end) const {
    const Cycle first = control.cycle;
    // Two controls in the same cycle leave the earlier one an empty interval, and it takes nothing
    // in.
    if (first >= end) return;
    const auto selected = selected_physical(mux, control.value);
    // Neutral selections, and selections of numbers that are not tiles, take nothing in.
    if (!selected || !is_tile(*selected)) return;
    const auto sender = static_cast<std::uint16_t>(*selected);
    // Words reach the mux a fixed delay after their send cycle, so the mux interval is shifted
    // back into the sender's bus cycles; an interval with no end stays without an end. With delay
    // 3, mux cycles [10, 20) meet send cycles [7, 17).
    const Cycle delay = fabric::arrival_delay(sender, mux);
    const Cycle send_first = first - delay;
    const Cycle send_end = end == std::numeric_limits<Cycle>::max() ? end : end - delay;
    const auto& sends = tiles_[sender].activity.sends;
    // Finds the first segment ending after the start of the window; this binary search relies on
    // each tile's sends being in cycle order.
    auto segment = std::upper_bound(
        sends.begin(), sends.end(), send_first,
        [](Cycle value, const BusSegment& s) { return value < Cycle{s.end}; });
    for (; segment != sends.end() && Cycle{segment->start} < send_end; ++segment) {
      // A send whose direction does not reach this mux takes no part here, even when the mux
      // selects its sender.
      if (!fabric::direction_reaches(segment->send_control, sender, mux)) continue;
      // Clips the segment to the window and moves the address past the skipped items. Example:
      // segment [5, 12) at 0x200 with step 4, window [7, 17), delay 3: piece first 7, count 5,
      // address 0x208, arrival 10.
      const Cycle piece_first = std::max<Cycle>(segment->start, send_first);
      const Cycle piece_end = std::min<Cycle>(segment->end, send_end);
      const auto skipped = static_cast<std::uint64_t>(piece_first - segment->start);
      pieces.push_back({mux, sender, is_paired_selection(control.value), piece_first + delay,
                        static_cast<std::uint32_t>(piece_first),
                        static_cast<std::uint32_t>(piece_end - piece_first),
                        segment->address + skipped * segment->item_bytes, segment->item_bytes,
                        segment->send_control, segment->word_offset, control.word_offset});
    }
  }

  /// A paired sender's partner stays off the fabric while a 64-bit send of
  /// the sender is on the bus: it sends nothing and takes nothing in.
  void check_partner_holds(std::span<const TakenPiece> pieces) {
    // Pieces come mux by mux: where each mux's run starts.
    std::vector<std::size_t> first_piece(tiles_.size() + 1, pieces.size());
    // take_in_words emits pieces grouped by mux in rising order. A backward pass records where
    // each mux's group starts, and muxes with no pieces keep pieces.size().
    for (std::size_t i = pieces.size(); i-- > 0;) first_piece[pieces[i].mux] = i;
    // The suffix minimum gives every mux a start, so start[m + 1] - start[m] counts mux m's
    // pieces. Pieces for muxes 0, 0 and 2 give starts 0, 2, 2 and 3, so mux 1 has none and mux 2
    // has one.
    for (std::size_t tile = tiles_.size(); tile-- > 0;) {
      first_piece[tile] = std::min(first_piece[tile], first_piece[tile + 1]);
    }
    for (std::uint32_t sender = 0; sender < tiles_.size(); ++sender) {
      // Only a partner that is a tile can break the hold.
      const std::uint32_t partner = sender ^ PAIR_LANE_BIT;
      if (!is_tile(partner)) continue;
      for (const BusSegment& held : tiles_[sender].activity.sends) {
        // Only wide sends hold the partner.
        if (layout::send::item_bytes(held.send_control) != WIDE_BYTES) continue;
        const auto& sends = tiles_[partner].activity.sends;
        // Skips the partner's sends that end before the held send starts, and stops at the first
        // one starting after it ends.
        for (auto send_it = std::partition_point(
                 sends.begin(), sends.end(),
                 [&](const BusSegment& s) { return s.end <= held.start; });
             send_it != sends.end() && send_it->start < held.end; ++send_it) {
          const BusSegment& send = *send_it;
          const Cycle first = std::max(held.start, send.start);
          const Cycle end = std::min(held.end, send.end);
          // The partner's send overlaps the held send on the bus for end - first cycles, and those
          // cycles are reported with the address the partner sent at the first of them.
          if (first >= end) continue;
          faults_.add({.kind = PhaseFaultKind::OverlappingSends,
                       .tile = logical(partner),
                       .words = static_cast<std::uint32_t>(end - first),
                       .first_cycle = reported(first),
                       .actual = FaultValue{.sender = logical(partner),
                                            .source_address = reported(
                                                send.address + static_cast<std::uint64_t>(
                                                                   first - send.start) *
                                                                   send.item_bytes)},
                       .instruction = instruction(partner, send.word_offset)});
        }
        // The pieces the partner's own mux took in, in arrival order.
        const auto mux_pieces = pieces.subspan(first_piece[partner],
                                               first_piece[partner + 1] - first_piece[partner]);
        // Arrival cycles at the partner are compared cycle for cycle with the held send's bus
        // cycles, and each overlap is reported against the partner's mux control.
        for (auto piece_it = std::partition_point(
                 mux_pieces.begin(), mux_pieces.end(),
                 [&](const TakenPiece& p) { return p.arrival + p.count <= Cycle{held.start}; });
             piece_it != mux_pieces.end() && piece_it->arrival < Cycle{held.end}; ++piece_it) {
          const TakenPiece& piece = *piece_it;
          const Cycle first = std::max<Cycle>(held.start, piece.arrival);
          const Cycle end = std::min<Cycle>(held.end, piece.arrival + piece.count);
          if (first >= end) continue;
          faults_.add({.kind = PhaseFaultKind::ReservedTileBusy,
                       .tile = logical(partner),
                       .words = static_cast<std::uint32_t>(end - first),
                       .first_cycle = reported(first),
                       .actual = FaultValue{.sender = logical(piece.sender),
                                            .source_address = reported(
                                                piece.address + static_cast<std::uint64_t>(
                                                                    first - piece.arrival) *
                                                                    piece.step)},
                       .instruction = instruction(partner, piece.mux_offset)});
        }
      }
    }
  }

  /// Words on a bus that no mux takes in.
  void check_unreceived_words(std::span<const TakenPiece> pieces) {
    struct Taken {
      std::uint16_t sender;
      std::uint32_t first;
      std::uint32_t end;
    };
    std::vector<Taken> taken;
    taken.reserve(pieces.size());
    // Each taken piece covers [send_cycle, send_cycle + count) on its sender's bus.
    for (const TakenPiece& piece : pieces) {
      taken.push_back({piece.sender, piece.send_cycle, piece.send_cycle + piece.count});
    }
    // Sorted by sender and then by start, so the sweep below walks each sender's intervals in
    // cycle order.
    std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) {
      return std::pair(a.sender, a.first) < std::pair(b.sender, b.first);
    });
    auto next = taken.begin();
    for (std::uint32_t sender = 0; sender < tiles_.size(); ++sender) {
      // next moves to the end of this sender's intervals; a sender with no pieces gets an empty
      // range.
      const auto begin = next;
      while (next != taken.end() && next->sender == sender) ++next;
      auto cover = begin;
      // The furthest end among intervals that start at or before the current cycle; every cycle
      // below it was taken by some mux.
      std::uint32_t covered_until = 0;
      for (const BusSegment& segment : tiles_[sender].activity.sends) {
        std::uint32_t cycle = segment.start;
        // Example: segment [0, 10) with taken [2, 5) and [4, 8): cycles [0, 2) are unreceived, the
        // sweep jumps to 5 and then to 8, and [8, 10) are unreceived.
        while (cycle < segment.end) {
          while (cover != next && cover->first <= cycle) {
            covered_until = std::max(covered_until, cover->end);
            ++cover;
          }
          // A covered cycle skips ahead to where the cover ends, or to the end of the segment.
          if (covered_until > cycle) {
            cycle = std::min(segment.end, covered_until);
            continue;
          }
          // The gap runs to the next interval's start or to the end of the segment, whichever
          // comes first.
          const std::uint32_t gap_end =
              cover != next ? std::min(segment.end, cover->first) : segment.end;
          unreceived(sender, segment, cycle, gap_end);
          cycle = gap_end;
        }
      }
    }
  }

  void unreceived(std::uint32_t sender, const BusSegment& segment, std::uint32_t first,
                  std::uint32_t end) {
    // Address of the first unreceived item, since the segment's item k lies at address +
    // item_bytes * k.
    const std::uint64_t address =
        segment.address + std::uint64_t{first - segment.start} * segment.item_bytes;
    // Splitting by request lets each unreceived run name the request words it carries; runs that
    // no request reads are reported without a request.
    split_by_request(
        static_cast<std::uint16_t>(sender), address, segment.item_bytes, end - first,
        [&](std::uint32_t from, std::uint32_t to, const Coverage* coverage) {
          PhaseFaultRun run{.kind = PhaseFaultKind::UnreceivedWord,
                            .tile = logical(sender),
                            .words = to - from,
                            .first_cycle = first + from,
                            .actual = FaultValue{.sender = logical(sender),
                                                 .source_address = reported(
                                                     address + std::uint64_t{segment.item_bytes} *
                                                                   from)},
                            .instruction = instruction(sender, segment.word_offset)};
          if (coverage != nullptr) {
            const Request& request = requests_[coverage->request];
            const std::int64_t first_word =
                word_at(*coverage, address, segment.item_bytes, request, from);
            const std::int64_t last_word =
                word_at(*coverage, address, segment.item_bytes, request, to - 1);
            run.request = coverage->request;
            run.first_word = static_cast<std::uint32_t>(first_word);
            run.last_word = static_cast<std::uint32_t>(last_word);
          }
          faults_.add(run);
        });
  }

  // -------------------------------------------------------------------------
  // Writing words

  /// Writes every taken word at the pointer in force on each tile it
  /// reaches (both tiles of the pair for a paired unit) and attributes each
  /// run of words to the request slot it belongs to.
  [[nodiscard]] std::vector<Attempt> write_words(std::span<const TakenPiece> pieces) {
    // Each tile's list of the piece indices it writes, so pieces are then handled one receiving
    // tile at a time.
    std::vector<std::vector<std::uint32_t>> written_on(tiles_.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const TakenPiece& piece = pieces[i];
      written_on[piece.mux].push_back(static_cast<std::uint32_t>(i));
      // A paired piece is also written on the other tile of the pair, if that tile exists.
      const std::uint32_t partner = piece.mux ^ PAIR_LANE_BIT;
      if (piece.paired && is_tile(partner)) {
        written_on[partner].push_back(static_cast<std::uint32_t>(i));
      }
    }
    std::vector<Attempt> attempts;
    std::vector<Written> runs;
    for (std::uint32_t tile = 0; tile < written_on.size(); ++tile) {
      if (written_on[tile].empty()) continue;
      // runs is reused for each tile.
      runs.clear();
      for (const std::uint32_t i : written_on[tile]) {
        const TakenPiece& piece = pieces[i];
        // The write happens a fixed delay after arrival, as fabric::write_delay gives it for this
        // mux and pairing.
        runs.push_back({.piece = &piece,
                        .count = piece.count,
                        .write = piece.arrival + fabric::write_delay(piece.mux, piece.paired)});
      }
      // Sorting and splitting must come first, because write_tile walks the controls forward once
      // and needs writes in cycle order.
      order_writes(runs);
      write_tile(tile, runs, attempts);
    }
    return attempts;
  }

  /// Sorts a tile's writes by cycle. Runs that share cycles (a pair's
  /// paired units beside the tile's own words) are taken word by word, and
  /// a second word in one cycle is marked.
  static void order_writes(std::vector<Written>& runs) {
    const auto by_cycle = [](const Written& a, const Written& b) { return a.write < b.write; };
    // The stable sort keeps the list order for writes in the same cycle, which decides which word
    // counts as the first in a cycle.
    std::stable_sort(runs.begin(), runs.end(), by_cycle);
    bool overlapping = false;
    for (std::size_t i = 1; i < runs.size(); ++i) {
      // After sorting by start, comparing neighbours is enough: if a later run overlaps an earlier
      // one, every run between them starts inside that earlier run too.
      overlapping = overlapping || runs[i].write < runs[i - 1].write + runs[i - 1].count;
    }
    if (!overlapping) return;
    // Only when runs overlap are they split into single words, so that each cycle's words line up.
    std::vector<Written> words;
    for (const Written& run : runs) {
      for (std::uint32_t i = 0; i < run.count; ++i) {
        words.push_back({.piece = run.piece, .first = i, .count = 1, .write = run.write + i});
      }
    }
    std::stable_sort(words.begin(), words.end(), by_cycle);
    for (std::size_t i = 1; i < words.size(); ++i) {
      // Every word after the first in a cycle is marked collided. Runs at [5, 8) and [6, 7) give
      // words at 5, 6, 6 and 7, and the second word at 6 is marked.
      words[i].collided = words[i].write == words[i - 1].write;
    }
    runs = std::move(words);
  }

  void write_tile(std::uint32_t tile, std::span<const Written> runs,
                  std::vector<Attempt>& attempts) {
    const Tile& state = tiles_[tile];
    // Receive pointer as a byte address; it stays empty until the first pointer control takes
    // effect, and such writes cannot be placed.
    std::optional<std::uint64_t> pointer;
    std::optional<std::uint32_t> pointer_offset;
    // Format 0 holds until a format control takes effect.
    std::uint32_t format = 0;
    std::optional<std::uint32_t> format_offset;
    std::size_t next_pointer = 0;
    std::size_t next_format = 0;
    // Earliest write at or after the program's end cycle, and how many words were written that
    // late.
    std::optional<Cycle> first_late;
    std::uint32_t late_words = 0;
    const Cycle end_cycle = state.activity.end_cycle;
    for (const Written& run : runs) {
      Written part = run;
      // A paired write places wide units, so the pointer advances by the wide size per word.
      const std::uint32_t step = run.piece->paired ? WIDE_BYTES : WORD_BYTES;
      while (part.count != 0) {
        // Applies every pointer control whose cycle has been reached. The value counts words, so a
        // value of 16 becomes byte 64.
        for (; next_pointer < state.pointers.size() &&
               Cycle{state.pointers[next_pointer].cycle} <= part.write;
             ++next_pointer) {
          pointer = std::uint64_t{layout::pic_delay::VALUE.get(state.pointers[next_pointer].value)} *
                    WORD_BYTES;
          pointer_offset = state.pointers[next_pointer].word_offset;
        }
        // A format control takes effect FORMAT_LEAD cycles after its own cycle.
        for (; next_format < state.formats.size() &&
               Cycle{state.formats[next_format].cycle} + fabric::FORMAT_LEAD <= part.write;
             ++next_format) {
          format = layout::pic_delay::VALUE.get(state.formats[next_format].value);
          format_offset = state.formats[next_format].word_offset;
        }
        // Each part ends at the next pointer change, and for paired writes also at the next format
        // change, so one pointer and one format hold across it. The next change is always after
        // part.write, so every part has at least one word and the loop moves on.
        Cycle end = part.write + part.count;
        if (next_pointer < state.pointers.size()) {
          end = std::min<Cycle>(end, state.pointers[next_pointer].cycle);
        }
        if (run.piece->paired && next_format < state.formats.size()) {
          end = std::min<Cycle>(end, state.formats[next_format].cycle + fabric::FORMAT_LEAD);
        }
        Written piece = part;
        piece.count = static_cast<std::uint32_t>(end - part.write);
        piece.destination = pointer;
        piece.pointer_offset = pointer_offset;
        piece.format = format;
        piece.format_offset = format_offset;
        // The part is attributed with the pointer and format in force as its first word is
        // written.
        attribute(tile, piece, attempts);
        // Words written at or after the tile's end cycle are late, counted from whichever is
        // later. End cycle 100 and writes at [98, 103) give 3 late words from cycle 100.
        if (end - 1 >= end_cycle) {
          const Cycle late = std::max<Cycle>(part.write, end_cycle);
          if (!first_late || late < *first_late) first_late = late;
          late_words += static_cast<std::uint32_t>(end - late);
        }
        // The pointer moves past the words just written, so the next part of the run and the next
        // run continue from there.
        if (pointer) *pointer += std::uint64_t{step} * piece.count;
        part.first += piece.count;
        part.count -= piece.count;
        part.write = end;
      }
    }
    // Late words on one tile make a single fault at the earliest late cycle, naming the program's
    // last word when the decoder knows it.
    if (first_late) {
      std::optional<ProgramWord> last;
      if (state.activity.last_word_offset) last = instruction(tile, *state.activity.last_word_offset);
      faults_.add({.kind = PhaseFaultKind::ProgramEndsEarly,
                   .tile = logical(tile),
                   .words = late_words,
                   .first_cycle = reported(*first_late),
                   .instruction = last});
    }
  }

  // Order matters: attribute prefers the lowest outcome, so a correct write beats a misplaced one,
  // and that beats a format or width mismatch.
  enum class Outcome : std::uint8_t { Correct, WrongAddress, Format, SentInOtherWidth };

  struct Candidate {
    // How the written run covers the slot's request; attribute computes it for each slot between
    // the sender and this tile.
    Coverage coverage;
    std::size_t slot = 0;
    Outcome outcome = Outcome::Correct;
  };

  /// The outcome of a written run for a slot whose request covers it.
  [[nodiscard]] Outcome outcome_of(std::uint32_t tile, const Written& written,
                                   const Coverage& coverage, const Slot& slot) const {
    const TakenPiece& piece = *written.piece;
    const Request& request = requests_[slot.request];
    const std::uint32_t step = piece.paired ? WIDE_BYTES : WORD_BYTES;
    // A send out of step with the request, or a send whose own width is not the request unit, is
    // SentInOtherWidth; check_send_widths reports it at the sender.
    if (!coverage.in_step || layout::send::item_bytes(piece.send_control) != request.unit) {
      return Outcome::SentInOtherWidth;
    }
    // A mux pairing that does not match the request unit, or a paired write whose format is not
    // direction(sender, tile), cannot land the words as sent.
    if (step != request.unit ||
        (piece.paired && written.format != direction(piece.sender, tile))) {
      return Outcome::Format;
    }
    // A collided word, or a write with no pointer, has no place of its own.
    if (written.collided || !written.destination) return Outcome::WrongAddress;
    // Compares the receiver address of the first covered item with where that word belongs.
    // Pointer 0x400, step 4 and first item 2 give 0x408; destination 0x400, unit 4 and word 2 also
    // give 0x408, so the write is correct.
    const std::uint64_t at =
        *written.destination + std::uint64_t{step} * coverage.first;
    const std::uint64_t wanted =
        slot.destination + std::uint64_t{request.unit} * static_cast<std::uint64_t>(coverage.word);
    return at == wanted ? Outcome::Correct : Outcome::WrongAddress;
  }

  void attribute(std::uint32_t tile, const Written& written, std::vector<Attempt>& attempts) {
    const TakenPiece& piece = *written.piece;
    // Sender address of the run's first item; a split run starts part way into its piece.
    const std::uint64_t address = piece.address + std::uint64_t{piece.step} * written.first;
    std::vector<Candidate>& candidates = candidate_scratch_;
    candidates.clear();
    // Only slots of requests from this sender to this tile can receive these words.
    for (const auto& [key, slot] : slots_between(piece.sender, static_cast<std::uint16_t>(tile))) {
      const Slot& s = slots_[slot];
      if (auto coverage =
              coverage_of(requests_[s.request], s.request, address, piece.step, written.count)) {
        // The outcome is computed once per candidate, because pointer and format stay fixed across
        // the written run.
        candidates.push_back({*coverage, slot, outcome_of(tile, written, *coverage, s)});
      }
    }
    std::uint32_t i = 0;
    // The same boundary sweep as split_by_request, with an extra cut wherever a candidate's
    // claimed words change.
    while (i < written.count) {
      const Candidate* best = nullptr;
      std::uint32_t end = written.count;
      for (const Candidate& c : candidates) {
        if (c.coverage.first > i) {
          end = std::min(end, c.coverage.first);
          continue;
        }
        if (c.coverage.end <= i) continue;
        end = std::min(end, c.coverage.end);
        // The cut keeps one attempt from mixing words that are claimed with words that are free in
        // its slot.
        end = std::min(end, claim_change(c, written, address, i));
        // The lowest outcome wins; on a tie, a candidate whose word is still free replaces one
        // whose word is taken, so that duplicated requests each take one of the writes; otherwise
        // the earlier slot stays best.
        if (best == nullptr || c.outcome < best->outcome ||
            (c.outcome == best->outcome && claimed(*best, written, address, i) &&
             !claimed(c, written, address, i))) {
          best = &c;
        }
      }
      // No slot from this sender to this tile covers these words.
      if (best == nullptr) {
        stray(tile, written, address, i, end);
      } else {
        attempt(tile, written, address, *best, i, end, attempts);
      }
      i = end;
    }
  }

  void stray(std::uint32_t tile, const Written& written, std::uint64_t address, std::uint32_t first,
             std::uint32_t end) {
    const TakenPiece& piece = *written.piece;
    const std::uint32_t step = piece.paired ? WIDE_BYTES : WORD_BYTES;
    std::optional<std::uint32_t> destination;
    // Only an uncollided write with a pointer has a receiver address to report.
    if (written.destination && !written.collided) {
      destination = reported(*written.destination + std::uint64_t{step} * first);
    }
    faults_.add({.kind = PhaseFaultKind::StrayWord,
                 .tile = logical(tile),
                 .words = end - first,
                 .first_cycle = reported(written.write + first),
                 .actual = FaultValue{.sender = logical(piece.sender),
                                      .source_address =
                                          reported(address + std::uint64_t{piece.step} * first),
                                      .destination_address = destination,
                                      .width = width_of(step)},
                 .instruction = instruction(piece.mux, piece.mux_offset)});
  }

  /// Whether an earlier write already took the candidate's slot's word for
  /// item `i`: two requests that move the same words to the same place each
  /// get one of the writes, whichever comes first.
  [[nodiscard]] bool claimed(const Candidate& candidate, const Written& written,
                             std::uint64_t address, std::uint32_t i) const {
    // Looks up the word that item i carries for this candidate's request in its slot's claimed
    // set.
    const Request& request = requests_[slots_[candidate.slot].request];
    return claimed_[candidate.slot].contains(
        word_at(candidate.coverage, address, written.piece->step, request, i));
  }

  /// The first item past `i` at which whether the candidate's word is
  /// claimed may change (the run's end when it cannot), so that one attempt
  /// never spans claimed and free words of a slot.
  [[nodiscard]] std::uint32_t claim_change(const Candidate& candidate, const Written& written,
                                           std::uint64_t address, std::uint32_t i) const {
    // Out of step, the run is not cut on claims, so it runs to its end.
    if (!candidate.coverage.in_step) return written.count;
    const Request& request = requests_[slots_[candidate.slot].request];
    const std::int64_t word = word_at(candidate.coverage, address, written.piece->step, request, i);
    // In step, item i + k carries word `word + k`, so the next change of the claimed set maps to
    // an item. Word 5 at item 3 with a change at word 8 gives a cut at item 6.
    const auto change = claimed_[candidate.slot].next_change(word);
    if (!change) return written.count;
    // In step, item i + k carries word `word + k`.
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(written.count, std::int64_t{i} + (*change - word)));
  }

  void attempt(std::uint32_t tile, const Written& written, std::uint64_t address,
               const Candidate& candidate, std::uint32_t first, std::uint32_t end,
               std::vector<Attempt>& attempts) {
    const TakenPiece& piece = *written.piece;
    const Slot& slot = slots_[candidate.slot];
    const Request& request = requests_[slot.request];
    const std::int64_t first_word = word_at(candidate.coverage, address, piece.step, request, first);
    const std::int64_t last_word = word_at(candidate.coverage, address, piece.step, request, end - 1);
    // The words are claimed before any fault is added, so a later write of the same words picks a
    // free slot or shows up as repeated.
    claimed_[candidate.slot].add(first_word, last_word + 1);
    const Cycle write = written.write + first;
    attempts.push_back({candidate.slot, first_word, last_word + 1, write,
                        candidate.outcome == Outcome::Correct,
                        instruction(piece.mux, piece.mux_offset), piece.sender});
    // Correct words need no fault, and a width mismatch is already reported at the sender.
    if (candidate.outcome == Outcome::Correct || candidate.outcome == Outcome::SentInOtherWidth) {
      return;  // a send in the other width is named at the sender
    }
    const std::uint32_t step = piece.paired ? WIDE_BYTES : WORD_BYTES;
    const auto word = static_cast<std::uint64_t>(first_word);
    const FaultValue wanted{.sender = logical(request.sender),
                            .source_address = reported(request.source_at(word)),
                            .destination_address =
                                reported(slot.destination + std::uint64_t{request.unit} * word),
                            .width = width_of(request.unit)};
    PhaseFaultRun run{.tile = logical(tile),
                      .request = slot.request,
                      .receiver = logical(tile),
                      .first_word = static_cast<std::uint32_t>(first_word),
                      .last_word = static_cast<std::uint32_t>(last_word),
                      .words = end - first};
    if (candidate.outcome == Outcome::Format) {
      // If the mux's pairing does not match the request unit, the mux control is to blame;
      // otherwise the receiver's format control is.
      const bool width = step != request.unit;
      run.kind = PhaseFaultKind::FormatMismatch;
      // The reported cycle is the arrival at the mux, found by taking the write delay off the
      // write cycle.
      run.first_cycle = reported(write - fabric::write_delay(piece.mux, piece.paired));
      run.expected = FaultValue{.sender = wanted.sender, .width = wanted.width};
      run.actual = FaultValue{.sender = wanted.sender, .width = width_of(step)};
      if (width) {
        run.instruction = instruction(piece.mux, piece.mux_offset);
      } else {
        run.expected->control = direction(piece.sender, tile);
        run.actual->control = written.format;
        if (written.format_offset) run.instruction = instruction(tile, *written.format_offset);
      }
    } else {
      run.kind = PhaseFaultKind::WrongAddress;
      run.first_cycle = reported(write);
      // Actual equals expected except for the receiver address, which is set only when the write
      // had a pointer and no collision.
      run.expected = wanted;
      run.actual = wanted;
      run.actual->destination_address = std::nullopt;
      // A collision is blamed on the mux control; a wrong address with a pointer is blamed on the
      // pointer control; a write with no pointer names no instruction.
      if (written.collided) {
        run.instruction = instruction(piece.mux, piece.mux_offset);
      } else if (written.destination) {
        run.actual->destination_address =
            reported(*written.destination + std::uint64_t{step} * first);
        if (written.pointer_offset) run.instruction = instruction(tile, *written.pointer_offset);
      }
    }
    faults_.add(run);
  }

  // -------------------------------------------------------------------------
  // Deliveries

  /// Counts each slot's words written once and right, and names the words
  /// written twice and the words never written, each with its cause.
  void settle_deliveries(std::vector<Attempt>& attempts) {
    // Sorted by slot, then by first word, then by write cycle, so each slot's attempts are walked
    // in word order and the first write of a word comes first.
    std::sort(attempts.begin(), attempts.end(), [](const Attempt& a, const Attempt& b) {
      return std::tuple(a.slot, a.first_word, a.write) < std::tuple(b.slot, b.first_word, b.write);
    });
    auto next = attempts.begin();
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      const std::int64_t words = requests_[slots_[slot].request].words;
      // Every word below `covered` has been written at least once by the attempts seen so far.
      std::int64_t covered = 0;
      std::uint32_t delivered = 0;
      for (; next != attempts.end() && next->slot == slot; ++next) {
        const Attempt& a = *next;
        // A gap before this attempt holds words no write reached.
        if (a.first_word > covered) missing(slot, covered, a.first_word);
        // The part of this attempt below `covered` was already written; those words are repeated.
        const std::int64_t repeated_end = std::min(a.end_word, covered);
        if (a.first_word < repeated_end) repeated(slot, a, repeated_end);
        // Only words written for the first time by a correct attempt count. Example: correct [0,
        // 4), correct [2, 6) and [8, 10) over 12 words: 6 delivered, [2, 4) repeated, [6, 8) and
        // [10, 12) missing.
        if (a.correct && a.end_word > covered) {
          delivered += static_cast<std::uint32_t>(a.end_word - std::max(a.first_word, covered));
        }
        covered = std::max(covered, a.end_word);
      }
      // Words after the last attempt are missing too.
      if (covered < words) missing(slot, covered, words);
      deliveries_[slot].delivered_words = delivered;
    }
  }

  void repeated(std::size_t slot, const Attempt& a, std::int64_t end) {
    const Slot& s = slots_[slot];
    const Request& request = requests_[s.request];
    const auto word = static_cast<std::uint64_t>(a.first_word);
    // Reported at the receiver, with the sender and source address of the first repeated word and
    // the mux control of the later write.
    faults_.add({.kind = PhaseFaultKind::RepeatedWord,
                 .tile = logical(s.receiver),
                 .request = s.request,
                 .receiver = logical(s.receiver),
                 .first_word = static_cast<std::uint32_t>(a.first_word),
                 .last_word = static_cast<std::uint32_t>(end - 1),
                 .words = static_cast<std::uint32_t>(end - a.first_word),
                 .first_cycle = reported(a.write),
                 .actual = FaultValue{.sender = logical(a.sender),
                                      .source_address = reported(request.source_at(word))},
                 .instruction = a.mux_instruction});
  }

  /// Words [first, end) of a slot that were never written: found on the
  /// sender's bus, each is named with what kept it from its receiver.
  void missing(std::size_t slot, std::int64_t first, std::int64_t end) {
    const Slot& s = slots_[slot];
    const Request& request = requests_[s.request];
    const std::uint16_t sender = request.sender;
    const bool paired = request.unit == WIDE_BYTES;
    // Missing words are traced at the receiver's mux. For a paired request whose sender is not
    // early for the receiver, the other tile of the pair is used instead, if it exists.
    std::uint32_t mux = s.receiver;
    if (paired && !fabric::is_early_tile(sender, mux) && is_tile(mux ^ PAIR_LANE_BIT)) {
      mux ^= PAIR_LANE_BIT;
    }
    // Word ranges not yet traced to a send; each segment that carries some of them removes those
    // words.
    std::vector<std::pair<std::int64_t, std::int64_t>> left{{first, end}};
    for (const BusSegment& segment : tiles_[sender].activity.sends) {
      // Only segments in the request unit that are aligned to its words are matched; other sends
      // leave the words untraced here.
      if (segment.item_bytes != request.unit) continue;
      const std::int64_t distance = static_cast<std::int64_t>(segment.address) - request.source;
      if (distance % request.unit != 0) continue;
      // The segment's item k carries request word segment_first + k. Source 0x100, unit 4, segment
      // at 0x108 over cycles [20, 25) carries words [2, 7).
      const std::int64_t segment_first = distance / request.unit;
      const std::int64_t segment_end = segment_first + (segment.end - segment.start);
      std::vector<std::pair<std::int64_t, std::int64_t>> still;
      for (const auto& [from, to] : left) {
        const std::int64_t a = std::max(from, segment_first);
        const std::int64_t b = std::min(to, segment_end);
        // A range the segment does not reach stays as it is.
        if (a >= b) {
          still.emplace_back(from, to);
          continue;
        }
        // The parts before and after the overlap remain to be traced.
        if (from < a) still.emplace_back(from, a);
        if (b < to) still.emplace_back(b, to);
        // Word a is sent a - segment_first cycles into the segment and reaches the mux after the
        // arrival delay.
        const Cycle arrival =
            Cycle{segment.start} + (a - segment_first) + fabric::arrival_delay(sender, mux);
        explain(slot, mux, segment, a, b, arrival);
      }
      left = std::move(still);
      // Stops scanning once every missing word has been traced.
      if (left.empty()) return;
    }
    // Words no send of the request's unit carried are missing, with no cycle.
    for (const auto& [from, to] : left) missing_run(slot, from, to, std::nullopt);
  }

  void missing_run(std::size_t slot, std::int64_t first, std::int64_t end,
                   std::optional<Cycle> arrival) {
    // A plain missing run, with the cycle it arrived in if known.
    faults_.add(word_run(PhaseFaultKind::MissingWord, slot, first, end, arrival));
  }

  [[nodiscard]] PhaseFaultRun word_run(PhaseFaultKind kind, std::size_t slot, std::int64_t first,
                                       std::int64_t end, std::optional<Cycle> cycle) const {
    const Slot& s = slots_[slot];
    const Request& request = requests_[s.request];
    const auto word = static_cast<std::uint64_t>(first);
    // The expected value describes where the first word belongs: its sender, source, destination
    // and width.
    PhaseFaultRun run{.kind = kind,
                      .tile = logical(s.receiver),
                      .request = s.request,
                      .receiver = logical(s.receiver),
                      .first_word = static_cast<std::uint32_t>(first),
                      .last_word = static_cast<std::uint32_t>(end - 1),
                      .words = static_cast<std::uint32_t>(end - first),
                      .expected = FaultValue{.sender = logical(request.sender),
                                             .source_address = reported(request.source_at(word)),
                                             .destination_address = reported(
                                                 s.destination + std::uint64_t{request.unit} * word),
                                             .width = width_of(request.unit)}};
    // The cycle is left out when no send of the word was found.
    if (cycle) run.first_cycle = reported(*cycle);
    return run;
  }

  /// Words [first, end) of a slot, sent by `segment` and arriving at `mux`
  /// from `arrival` on, that were not written.
  void explain(std::size_t slot, std::uint32_t mux, const BusSegment& segment, std::int64_t first,
               std::int64_t end, Cycle arrival) {
    const Request& request = requests_[slots_[slot].request];
    const std::uint16_t sender = request.sender;
    // A send whose direction does not reach the mux explains all these words at once; the actual
    // control keeps only the direction bits of the send control.
    if (!fabric::direction_reaches(segment.send_control, sender, mux)) {
      PhaseFaultRun run = word_run(PhaseFaultKind::WrongDirection, slot, first, end, arrival);
      run.expected = FaultValue{.control = direction(sender, mux)};
      run.actual = FaultValue{.control = segment.send_control & fabric::BOTH_DIRECTIONS};
      run.instruction = instruction(sender, segment.word_offset);
      faults_.add(run);
      return;
    }
    // The selection that would take these words from this sender, paired when the request is
    // paired.
    const std::uint32_t wanted = selection_of(sender, mux, request.unit == WIDE_BYTES);
    const auto& controls = tiles_[mux].activity.xpic;
    // Finds the first control after the arrival of the first word; the one before it is in force
    // at arrival.
    auto control = std::upper_bound(
        controls.begin(), controls.end(), arrival,
        [](Cycle value, const AppliedControl& c) { return value < Cycle{c.cycle}; });
    // With no control before the arrival, the selection counts as TILE_MUX_EXCHANGE with no
    // instruction to name.
    std::uint32_t selection = TILE_MUX_EXCHANGE;
    std::optional<std::uint32_t> offset;
    if (control != controls.begin()) {
      selection = std::prev(control)->value;
      offset = std::prev(control)->word_offset;
    }
    std::int64_t word = first;
    // Walks the words through each stretch of one selection. Words that arrive while the wanted
    // selection holds were taken in but never written, so they are plain missing words; under
    // another selection they are MuxChange.
    while (word < end) {
      const Cycle at = arrival + (word - first);
      std::int64_t until = end;
      // Word first + (c - arrival) arrives in the control's cycle c. Arrival 50 with a control at
      // 54 cuts at word first + 4.
      if (control != controls.end()) until = std::min(end, first + (Cycle{control->cycle} - arrival));
      // A later control in the same cycle gives an empty stretch, so only the last control of a
      // cycle decides.
      if (until > word) {
        if (selection == wanted) {
          missing_run(slot, word, until, at);
        } else {
          PhaseFaultRun run = word_run(PhaseFaultKind::MuxChange, slot, word, until, at);
          run.expected = FaultValue{.sender = logical(sender), .control = wanted};
          run.actual = FaultValue{.sender = selected_logical(mux, selection), .control = selection};
          if (offset) run.instruction = instruction(mux, *offset);
          faults_.add(run);
        }
        word = until;
      }
      // After the last control its selection holds to the end, and the loop has already covered
      // it.
      if (control == controls.end()) break;
      selection = control->value;
      offset = control->word_offset;
      ++control;
    }
  }

  const Topology& topology_;
  std::span<const TransferRequest> requests_in_;
  std::vector<Tile> tiles_;
  std::vector<Request> requests_;
  std::vector<Slot> slots_;
  /// (sender << 16 | receiver, slot), by key; (sender, request), by sender.
  std::vector<std::pair<std::uint32_t, std::size_t>> pair_slots_;
  std::vector<std::pair<std::uint16_t, std::size_t>> sender_requests_;
  std::vector<ReceiverDelivery> deliveries_;
  // Collects every fault run from every pass; run hands it to the result.
  FaultRuns faults_;
  // Scratch vectors reused across calls so the sweeps do not allocate; the coverage one is mutable
  // because split_by_request is const.
  mutable std::vector<Coverage> coverage_scratch_;
  std::vector<Candidate> candidate_scratch_;
  /// Per slot, the words attempts have taken so far.
  std::vector<ClaimedWords> claimed_;
};

}  // namespace

Result<PhaseVerification> verify_phase(const Topology& topology,
                                       std::span<const TransferRequest> requests,
                                       const PhasePrograms& programs) {
  // A fresh simulation per call, so no state carries over between phases.
  return PhaseSimulation(topology, requests).run(programs);
}

std::ostream& operator<<(std::ostream& out, PhaseFaultKind kind) {
  // Each fault kind prints as its enumerator name.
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
    case PhaseFaultKind::RepeatedWord:
      return out << "RepeatedWord";
    case PhaseFaultKind::SendWidth:
      return out << "SendWidth";
    case PhaseFaultKind::WrongDirection:
      return out << "WrongDirection";
    case PhaseFaultKind::UnreceivedWord:
      return out << "UnreceivedWord";
    case PhaseFaultKind::PairedMuxOnLateTile:
      return out << "PairedMuxOnLateTile";
    case PhaseFaultKind::ControlOpenAtEnd:
      return out << "ControlOpenAtEnd";
    case PhaseFaultKind::ProgramEndsEarly:
      return out << "ProgramEndsEarly";
    case PhaseFaultKind::UndefinedValue:
      return out << "UndefinedValue";
  }
  // A value that is not an enumerator prints as its number, so printing never fails.
  return out << "PhaseFaultKind(" << static_cast<int>(kind) << ')';
}

std::ostream& operator<<(std::ostream& out, const FaultValue& value) {
  // Prints every field under its name, empty optional fields included, through debug_text::Record.
  debug_text::Record(out, "FaultValue")
      .field("sender", value.sender)
      .field("source_address", value.source_address)
      .field("destination_address", value.destination_address)
      .field("width", value.width)
      .field("control", value.control);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ProgramWord& word) {
  // A program word prints as its logical tile and word offset.
  debug_text::Record(out, "ProgramWord")
      .field("tile", word.tile)
      .field("word_offset", word.word_offset);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PhaseFaultRun& run) {
  // Prints every field of a run, nesting the expected and actual values and the instruction.
  debug_text::Record(out, "PhaseFaultRun")
      .field("kind", run.kind)
      .field("tile", run.tile)
      .field("request", run.request)
      .field("receiver", run.receiver)
      .field("first_word", run.first_word)
      .field("last_word", run.last_word)
      .field("words", run.words)
      .field("first_cycle", run.first_cycle)
      .field("expected", run.expected)
      .field("actual", run.actual)
      .field("instruction", run.instruction);
  return out;
}

std::ostream& operator<<(std::ostream& out, const ReceiverDelivery& delivery) {
  // Expected against delivered words makes an incomplete delivery easy to spot.
  debug_text::Record(out, "ReceiverDelivery")
      .field("request", delivery.request)
      .field("receiver", delivery.receiver)
      .field("expected_words", delivery.expected_words)
      .field("delivered_words", delivery.delivered_words);
  return out;
}

std::ostream& operator<<(std::ostream& out, const FaultKindCount& count) {
  // Runs and words of one fault kind.
  debug_text::Record(out, "FaultKindCount")
      .field("kind", count.kind)
      .field("runs", count.runs)
      .field("words", count.words);
  return out;
}

std::ostream& operator<<(std::ostream& out, const PhaseVerification& verification) {
  // Deliveries and listed faults print as lists, followed by the count of runs left out of the
  // list and the totals per kind.
  debug_text::Record(out, "PhaseVerification")
      .list<ReceiverDelivery>("deliveries", verification.deliveries)
      .list<PhaseFaultRun>("faults", verification.faults)
      .field("unlisted_runs", verification.unlisted_runs)
      .list<FaultKindCount>("counts", verification.counts);
  return out;
}

}  // namespace calden::diagnostic
