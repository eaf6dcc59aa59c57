// Decoder of encoded exchange programs: each instruction of a plan row or a
// tile program as a typed operation with its word offset, address and
// cycle interval on the tile's event timeline.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden::diagnostic {

/// The receive-side control stream a control addresses.
enum class IncomingControlStream : std::uint8_t { Pic = 0, Xpic = 1 };

std::ostream& operator<<(std::ostream& out, IncomingControlStream stream);

/// One receive-side control value: 19 significant bits for Pic (selector and
/// value), 14 for Xpic (paired flag and mux selection).
struct IncomingControl {
  IncomingControlStream stream = IncomingControlStream::Pic;
  std::uint32_t value = 0;

  friend bool operator==(const IncomingControl&, const IncomingControl&) = default;
};

std::ostream& operator<<(std::ostream& out, const IncomingControl& control);

/// The send format that carried a decoded send.
enum class SendEncoding : std::uint8_t { Explicit = 0, Offset = 1, Pic = 2, PicPair = 3 };

std::ostream& operator<<(std::ostream& out, SendEncoding encoding);

/// The alternatives of a decoded instruction (besides `IncomingControl`, a
/// timed control instruction of one stream).
namespace operation {

/// A plain exchange delay.
struct Delay {
  friend bool operator==(const Delay&, const Delay&) = default;
};

/// A payload send of any encoding, with the controls it carries.
struct Send {
  SendEncoding encoding = SendEncoding::Explicit;
  /// Payload words, equal to the instruction's cycles.
  std::uint32_t words = 0;
  /// The operand field as stored.
  std::uint32_t raw_operand = 0;
  /// Bits 2:0 of the word; absent for the Pic encoding.
  std::optional<std::uint8_t> send_control;
  /// None, one (Pic) or two (PicPair: Xpic first, then Pic).
  std::vector<IncomingControl> controls;

  friend bool operator==(const Send&, const Send&) = default;
};

/// A sync word with its operand byte.
struct Sync {
  std::uint8_t operand = 0;

  friend bool operator==(const Sync&, const Sync&) = default;
};

/// The program's return word.
struct Return {
  friend bool operator==(const Return&, const Return&) = default;
};

/// Any other word, kept whole.
struct Unknown {
  Word word = 0;

  friend bool operator==(const Unknown&, const Unknown&) = default;
};

std::ostream& operator<<(std::ostream& out, const Delay& delay);
std::ostream& operator<<(std::ostream& out, const Send& send);
std::ostream& operator<<(std::ostream& out, const Sync& sync);
std::ostream& operator<<(std::ostream& out, const Return& ret);
std::ostream& operator<<(std::ostream& out, const Unknown& unknown);

}  // namespace operation

/// A decoded instruction.
using PlanOperation = std::variant<operation::Delay, IncomingControl, operation::Send,
                                   operation::Sync, operation::Return, operation::Unknown>;

/// Debug form naming the variant: `Delay`, `IncomingControl(IncomingControl { .. })`,
/// `Send { .. }`, `Sync(3)`, `Return`, `Unknown(0)`.
std::ostream& operator<<(std::ostream& out, const PlanOperation& operation);

struct DecodedPlanInstruction {
  /// Index of the instruction's first word in the decoded list.
  std::uint32_t word_offset = 0;
  /// Base address + 4 x `word_offset`, when a base address was given.
  std::optional<std::uint32_t> address;
  std::uint32_t start_cycle = 0;
  /// `start_cycle` + the instruction's advance.
  std::uint32_t end_cycle = 0;
  PlanOperation operation;

  friend bool operator==(const DecodedPlanInstruction&, const DecodedPlanInstruction&) = default;
};

std::ostream& operator<<(std::ostream& out, const DecodedPlanInstruction& instruction);

struct PlanProgramDiagnostic {
  /// In program order; a two-word instruction is one entry.
  std::vector<DecodedPlanInstruction> instructions;
  /// Summed advance of the whole list.
  std::uint32_t event_cycles = 0;
  /// Number of words decoded.
  std::uint32_t row_words = 0;

  friend bool operator==(const PlanProgramDiagnostic&, const PlanProgramDiagnostic&) = default;
};

std::ostream& operator<<(std::ostream& out, const PlanProgramDiagnostic& diagnostic);

/// Lists of this many words or more are refused: their byte offsets no
/// longer fit 32 bits.
inline constexpr std::size_t MAX_DIAGNOSTIC_WORDS = std::size_t{1} << 30;

/// Decodes `words` (a plan row or a tile program); `base_address` is the
/// address of `words[0]`. Unrecognised words decode as `Unknown`; fails only
/// on a truncated SENDPICP, on cycle overflow and on address overflow.
[[nodiscard]] Result<PlanProgramDiagnostic> diagnose_plan_program(
    std::span<const Word> words, std::optional<std::uint32_t> base_address);

}  // namespace calden::diagnostic
