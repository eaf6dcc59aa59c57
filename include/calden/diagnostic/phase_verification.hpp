// verify_phase: runs a finished phase's programs on a cycle-level model of
// the exchange fabric and checks that every word of every placed transfer
// lands on the right tile at the right address, and that nothing else is
// written. It decodes the programs itself, so it also catches assembly
// faults that a per-tile check against the schedule cannot see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/placed_transfer.hpp"
#include "calden/topology/topology.hpp"

namespace calden::diagnostic {

enum class PhaseFaultKind : std::uint8_t {
  /// Two messages of one tile overlap in time.
  OverlappingSends = 0,
  /// A receiver's multiplexer does not select the sender over a word's
  /// arrival, or changes inside an arrival window.
  MuxChange = 1,
  /// A word is taken in or written that no transfer sends to this tile.
  StrayWord = 2,
  /// A word of a transfer lands at another address, or carries another
  /// source address, than the transfer asks for.
  WrongAddress = 3,
  /// A word of a transfer never reaches its receiver.
  MissingWord = 4,
  /// A paired unit is taken in without the pair's receive format, or by a
  /// mux selection of the other width than its transfer.
  FormatMismatch = 5,
  /// A tile that a transfer reserves (a paired sender's partner) sends, or
  /// takes a word in, between that transfer's offset and its sender's horizon.
  ReservedTileBusy = 6,
};

std::ostream& operator<<(std::ostream& out, PhaseFaultKind kind);

/// One word as seen at a tile: where it comes from and the byte address it
/// is written to (for a send: the address it is read from).
struct FabricWord {
  /// Logical tile number.
  std::uint16_t source_tile = 0;
  std::uint32_t address = 0;

  friend bool operator==(const FabricWord&, const FabricWord&) = default;
};

std::ostream& operator<<(std::ostream& out, const FabricWord& word);

struct PhaseFault {
  PhaseFaultKind kind = PhaseFaultKind::MissingWord;
  /// Logical tile at which the fault happens, and its cycle there.
  std::uint16_t tile = 0;
  std::uint32_t cycle = 0;
  /// The placed transfer and word concerned, when the fault belongs to one.
  std::optional<std::size_t> transfer;
  std::optional<std::uint32_t> word;
  std::optional<FabricWord> expected;
  std::optional<FabricWord> actual;

  friend bool operator==(const PhaseFault&, const PhaseFault&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseFault& fault);

/// Words one receiver of one placed transfer got.
struct ReceiverDelivery {
  /// Index into the placed transfers.
  std::size_t transfer = 0;
  /// Logical receiver tile.
  std::uint16_t receiver = 0;
  std::uint32_t expected_words = 0;
  /// Words that arrived in order at their right addresses.
  std::uint32_t delivered_words = 0;

  friend bool operator==(const ReceiverDelivery&, const ReceiverDelivery&) = default;
};

std::ostream& operator<<(std::ostream& out, const ReceiverDelivery& delivery);

struct PhaseVerification {
  /// One entry per placed transfer and receiver, in order.
  std::vector<ReceiverDelivery> deliveries;
  /// The earliest fault (by cycle, then kind, then tile), if any.
  std::optional<PhaseFault> first_fault;
  /// Every fault found.
  std::size_t fault_count = 0;

  [[nodiscard]] bool delivered() const { return !first_fault; }

  friend bool operator==(const PhaseVerification&, const PhaseVerification&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseVerification& verification);

/// Simulates the phase's programs on `topology` and checks them against the
/// placed transfers. Fails only on input it cannot simulate: a tile outside
/// the topology, a row that cannot be read, a program that cannot be decoded.
[[nodiscard]] Result<PhaseVerification> verify_phase(const Topology& topology,
                                                     std::span<const PlacedTransfer> transfers,
                                                     const PhasePrograms& programs);

}  // namespace calden::diagnostic
