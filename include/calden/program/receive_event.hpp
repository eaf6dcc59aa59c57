// Receive events: one control taking effect on a tile's XPIC stream (the
// incoming-mux selection) or PIC stream (receive pointer or paired format)
// at one cycle of the tile's timeline.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "calden/lib/result.hpp"
#include "calden/lib/types.hpp"

namespace calden {

enum class ReceiveEventKind : std::uint8_t {
  OrdinarySource = 0,
  OrdinaryNeutral = 1,
  PairedSource = 2,
  PairedNeutral = 3,
  Pointer = 4,
  Format = 5,
};

/// The kind addresses the XPIC stream (values 0 to 3).
[[nodiscard]] constexpr bool is_xpic(ReceiveEventKind kind) {
  return static_cast<std::uint8_t>(kind) <= 3;
}
/// The kind addresses the PIC stream (values 4 and 5).
[[nodiscard]] constexpr bool is_pic(ReceiveEventKind kind) { return !is_xpic(kind); }

std::ostream& operator<<(std::ostream& out, ReceiveEventKind kind);

enum class ReceiveMode : std::uint8_t { Ordinary = 0, Paired64 = 1 };

std::ostream& operator<<(std::ostream& out, ReceiveMode mode);

struct ReceiveEvent {
  /// Cycle at which the control takes effect (0 = the opening sync).
  std::uint32_t cycles = 0;
  /// The PIC or XPIC delay word carrying the control; only its control
  /// part matters, its advance is rewritten when the event is encoded.
  Word instruction = 0;
  ReceiveEventKind kind = ReceiveEventKind::OrdinarySource;

  friend bool operator==(const ReceiveEvent&, const ReceiveEvent&) = default;
};

std::ostream& operator<<(std::ostream& out, const ReceiveEvent& event);

/// Same cycle, one PIC and one XPIC control: one SENDPICP can carry both.
[[nodiscard]] bool receive_events_can_share_instruction(const ReceiveEvent& left,
                                                        const ReceiveEvent& right);

/// Checks a cycle-sorted event list: at most two events per cycle, and two
/// only when they can share an instruction.
[[nodiscard]] Status validate_receive_events(std::span<const ReceiveEvent> events);

}  // namespace calden
