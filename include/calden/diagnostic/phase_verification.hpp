// verify_phase: proves from a phase's programs alone that they carry the
// caller's transfer requests. It decodes every tile's program, runs them on
// a cycle-level model of the exchange fabric, and checks per request and
// receiver that every word is written exactly once where it belongs, in the
// request's width, and that nothing else happens. It reads no plan, offset
// or placement, so it also checks programs that calden did not write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/phase/transfer_request.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/topology/topology.hpp"

namespace calden::diagnostic {

/// Each kind says which cycle its runs report: a bus cycle (on the sender's
/// timeline, when the word is sent), an arrival cycle (on the receiving
/// multiplexer's timeline, when the word is taken in) or a write cycle (when
/// the word lands in a tile's memory). All tiles count from the common sync.
enum class PhaseFaultKind : std::uint8_t {
  /// A tile sends while its partner's 64-bit send drives both their lanes.
  /// Cycle: bus. Instruction: the tile's send.
  OverlappingSends = 0,
  /// A word of a request is on its sender's bus, but the receiving
  /// multiplexer selects something else when it arrives. Cycle: arrival.
  /// Instruction: the control that set the selection (none: neutral since
  /// the phase began).
  MuxChange = 1,
  /// A word is written that is no word of a request to this tile. Cycle:
  /// write. Instruction: the control that selected its sender.
  StrayWord = 2,
  /// A word of a request is written at another address. Cycle: write.
  /// Instruction: the control that set the receive pointer in force.
  WrongAddress = 3,
  /// A word of a request is never written on a receiver. Cycle: its arrival
  /// when it was sent and selected but still not written (none when it was
  /// never sent). No instruction.
  MissingWord = 4,
  /// A word is taken in by a selection of the other width than its request,
  /// or a paired unit meets a format other than the route direction from
  /// its sender. Cycle: arrival. Instruction: the mux control (width) or
  /// the format control in force.
  FormatMismatch = 5,
  /// A paired sender's partner takes a word in while the sender's 64-bit
  /// send holds it. Cycle: arrival. Instruction: the partner's mux control.
  ReservedTileBusy = 6,
  /// A word of a request is written a second time. Cycle: write.
  /// Instruction: the control that selected its sender.
  RepeatedWord = 7,
  /// A payload send's width bit differs from its request's width. Cycle:
  /// bus. Instruction: the send.
  SendWidth = 8,
  /// A send's route direction does not reach a receiver whose multiplexer
  /// selects it, so the word is not taken in there. Cycle: arrival.
  /// Instruction: the send.
  WrongDirection = 9,
  /// A word is sent that no multiplexer takes in (nothing is written).
  /// Cycle: bus. Instruction: the send.
  UnreceivedWord = 10,
  /// A paired selection drives the multiplexer of a tile that is not its
  /// pair's early tile. Cycle: when the control takes effect.
  PairedMuxOnLateTile = 11,
  /// A multiplexer is not neutral, or a format not 0, at the end of the
  /// tile's program. Cycle: the program's end. Instruction: the control
  /// left in force.
  ControlOpenAtEnd = 12,
  /// A tile's program ends before a word written on it lands. Cycle: write.
  /// Instruction: the program's last word (none: the tile has no program).
  ProgramEndsEarly = 13,
  /// A value the fabric does not define: a multiplexer value that is neither
  /// a tile nor neutral, a format outside 0..2, a non-zero send-off address
  /// operand, an unrecognised word. Cycle: when a control takes effect,
  /// when any other instruction starts.
  UndefinedValue = 14,
};

inline constexpr std::size_t PHASE_FAULT_KINDS = 15;

std::ostream& operator<<(std::ostream& out, PhaseFaultKind kind);

/// A word or control as a fault sees it, expected or actual. Fields that do
/// not apply to the fault's kind are empty.
struct FaultValue {
  /// Logical tile that sends the word, or that a multiplexer selects.
  std::optional<std::uint16_t> sender{};
  /// Byte address read on the sender.
  std::optional<std::uint32_t> source_address{};
  /// Byte address written on the receiver.
  std::optional<std::uint32_t> destination_address{};
  std::optional<TransferWidth> width{};
  /// A control value (a multiplexer selection, a format, a route direction)
  /// or an instruction word.
  std::optional<std::uint32_t> control{};

  friend bool operator==(const FaultValue&, const FaultValue&) = default;
};

std::ostream& operator<<(std::ostream& out, const FaultValue& value);

/// An instruction of the phase: the logical tile whose program holds it and
/// the offset of its first word there.
struct ProgramWord {
  std::uint16_t tile = 0;
  std::uint32_t word_offset = 0;

  friend bool operator==(const ProgramWord&, const ProgramWord&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProgramWord& word);

/// Consecutive words of one request at one tile with the same fault (or,
/// for faults outside any request, consecutive cycles of one instruction).
struct PhaseFaultRun {
  PhaseFaultKind kind = PhaseFaultKind::MissingWord;
  /// Logical tile at which the fault happens.
  std::uint16_t tile = 0;
  /// Index into the requests, and the request's receiver concerned.
  std::optional<std::size_t> request{};
  std::optional<std::uint16_t> receiver{};
  /// Word indices within the request.
  std::optional<std::uint32_t> first_word{};
  std::optional<std::uint32_t> last_word{};
  /// Words in the run.
  std::uint32_t words = 0;
  /// The first word's cycle, in the sense the kind gives.
  std::optional<std::uint32_t> first_cycle{};
  std::optional<FaultValue> expected{};
  std::optional<FaultValue> actual{};
  /// The instruction that caused the fault.
  std::optional<ProgramWord> instruction{};

  friend bool operator==(const PhaseFaultRun&, const PhaseFaultRun&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseFaultRun& run);

/// Words one receiver of one request got.
struct ReceiverDelivery {
  /// Index into the requests.
  std::size_t request = 0;
  /// Logical receiver tile.
  std::uint16_t receiver = 0;
  std::uint32_t expected_words = 0;
  /// Words written once, at their addresses, in the request's width.
  std::uint32_t delivered_words = 0;

  friend bool operator==(const ReceiverDelivery&, const ReceiverDelivery&) = default;
};

std::ostream& operator<<(std::ostream& out, const ReceiverDelivery& delivery);

/// Runs and words of one fault kind.
struct FaultKindCount {
  PhaseFaultKind kind = PhaseFaultKind::MissingWord;
  std::size_t runs = 0;
  std::size_t words = 0;

  friend bool operator==(const FaultKindCount&, const FaultKindCount&) = default;
};

std::ostream& operator<<(std::ostream& out, const FaultKindCount& count);

/// The most runs a verification lists; the others are only counted.
inline constexpr std::size_t FAULT_RUN_LIMIT = 1000;

struct PhaseVerification {
  /// One entry per request and receiver, in order.
  std::vector<ReceiverDelivery> deliveries;
  /// The first FAULT_RUN_LIMIT runs, by first cycle (runs without a cycle
  /// last), then kind, tile, request, receiver and first word.
  std::vector<PhaseFaultRun> faults;
  /// Runs found beyond the listed ones.
  std::size_t unlisted_runs = 0;
  /// Every kind found, in kind order.
  std::vector<FaultKindCount> counts;

  [[nodiscard]] bool delivered() const { return faults.empty(); }

  friend bool operator==(const PhaseVerification&, const PhaseVerification&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseVerification& verification);

/// Runs `programs` (indexed by logical tile) on `topology`'s fabric and
/// checks them against `requests`. Fails only on input it cannot run: a
/// tile outside the topology, a request whose destinations do not match its
/// receivers or whose addresses pass 32 bits, a program that cannot be
/// decoded.
[[nodiscard]] Result<PhaseVerification> verify_phase(const Topology& topology,
                                                     std::span<const TransferRequest> requests,
                                                     const PhasePrograms& programs);

}  // namespace calden::diagnostic
