/*
 * Tests the receive event model: how ReceiveEvent, ReceiveEventKind and ReceiveMode print, which
 * stream each kind belongs to, and the rule that two controls of one cycle may share an
 * instruction only when one is PIC and the other XPIC. validate_receive_events applies that rule
 * to each group of events that share a cycle and rejects any bad group with one schedule error.
 */
#include "calden/program/receive_event.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "calden/encoding/exchange_encoders.hpp"

namespace calden {
namespace {

// Uses the type's operator<< so the tests check the exact text written to a stream.
template <class T>
std::string debug_string(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

ReceiveEvent source_at(std::uint32_t cycles) {
  return {cycles, delay_xpic(0, 0, 37), ReceiveEventKind::OrdinarySource};
}
ReceiveEvent neutral_at(std::uint32_t cycles) {
  return {cycles, delay_xpic(0, 0, 1600), ReceiveEventKind::OrdinaryNeutral};
}
ReceiveEvent pointer_at(std::uint32_t cycles) {
  return {cycles, delay_pic(0, 0, 0x14000), ReceiveEventKind::Pointer};
}
ReceiveEvent format_at(std::uint32_t cycles) {
  return {cycles, delay_pic(0, 1, 1), ReceiveEventKind::Format};
}

// The instruction field prints in decimal, so 0x64000025 appears as 1677721637.
TEST(ReceiveEvent, DebugTextNamesFieldsAndKind) {
  EXPECT_EQ(debug_string(ReceiveEvent{10, 0x64000025, ReceiveEventKind::OrdinarySource}),
            "ReceiveEvent { cycles: 10, instruction: 1677721637, kind: OrdinarySource }");
  EXPECT_EQ(debug_string(ReceiveMode::Paired64), "Paired64");
  EXPECT_EQ(debug_string(ReceiveMode::Ordinary), "Ordinary");
}

// Pins the enum's numeric values 0 to 5 in this order: the four source and neutral kinds are XPIC,
// Pointer and Format are PIC, and is_pic is always the inverse of is_xpic.
TEST(ReceiveEventKind, StreamsAndNamesFollowTheValueOrder) {
  struct Case {
    ReceiveEventKind kind;
    const char* name;
    bool xpic;
  };
  // clang-format off
  constexpr std::array cases{
      Case{ReceiveEventKind::OrdinarySource, "OrdinarySource", true},
      Case{ReceiveEventKind::OrdinaryNeutral, "OrdinaryNeutral", true},
      Case{ReceiveEventKind::PairedSource, "PairedSource", true},
      Case{ReceiveEventKind::PairedNeutral, "PairedNeutral", true},
      Case{ReceiveEventKind::Pointer, "Pointer", false},
      Case{ReceiveEventKind::Format, "Format", false},
  };
  // clang-format on
  for (std::size_t value = 0; value < cases.size(); ++value) {
    const Case& c = cases[value];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<std::size_t>(c.kind), value);
    EXPECT_EQ(debug_string(c.kind), c.name);
    EXPECT_EQ(is_xpic(c.kind), c.xpic);
    EXPECT_EQ(is_pic(c.kind), !c.xpic);
  }
}

TEST(ReceiveEvent, OnePicAndOneXpicControlOfOneCycleShareAnInstruction) {
  EXPECT_TRUE(receive_events_can_share_instruction(source_at(10), pointer_at(10)));
  EXPECT_TRUE(receive_events_can_share_instruction(format_at(10), neutral_at(10)));
  EXPECT_FALSE(receive_events_can_share_instruction(source_at(10), neutral_at(10)));
  EXPECT_FALSE(receive_events_can_share_instruction(pointer_at(10), format_at(10)));
  // Same streams but different cycles, so the two controls cannot be merged.
  EXPECT_FALSE(receive_events_can_share_instruction(source_at(10), pointer_at(11)));
}

// Events are grouped by shared cycle; a group of one always passes, a group of two passes only as
// one PIC plus one XPIC, and a group of three fails even when it contains a valid pair.
TEST(ReceiveEvent, ValidationAcceptsSinglesAndShareablePairsOnly) {
  struct Case {
    const char* name;
    std::vector<ReceiveEvent> events;
    bool accepted;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"empty", {}, true},
      {"singles", {source_at(1), neutral_at(4), pointer_at(53)}, true},
      {"pic and xpic pair", {source_at(10), pointer_at(10)}, true},
      {"pair then single", {pointer_at(10), source_at(10), neutral_at(30)}, true},
      {"two xpic", {source_at(10), neutral_at(10)}, false},
      {"two pic", {pointer_at(10), format_at(10)}, false},
      {"three events", {source_at(10), pointer_at(10), format_at(10)}, false},
      {"bad group after good ones", {source_at(1), pointer_at(5), neutral_at(9), source_at(9)},
       false},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the case in the failure output, since all cases share the assertions.
    SCOPED_TRACE(c.name);
    const Status status = validate_receive_events(c.events);
    EXPECT_EQ(status.has_value(), c.accepted);
    if (!c.accepted) {
      // Every rejection reports the same message, whichever group broke the rule.
      EXPECT_EQ(status.error(),
                ExchangeError::schedule("incompatible simultaneous receive controls"));
    }
  }
}

}  // namespace
}  // namespace calden
