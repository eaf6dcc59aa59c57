// Shared helpers of the schedule tests: planned rows on t1472, receive events
// built from their control words, and word-level inspection of assembled
// programs (which controls they apply at which cycles, what they send).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "schedule/phase_fixtures.hpp"
#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/lib/result.hpp"
#include "calden/program/receive_event.hpp"
#include "calden/schedule/tile_program_schedule.hpp"
#include "schedule/tile_timeline.hpp"
#include "calden/topology/route.hpp"
#include "calden/topology/topology.hpp"
#include "support/result_printing.hpp"

namespace calden::schedule_fixtures {

inline Row row_of(std::initializer_list<Word> words) {
  Row row{};
  std::copy(words.begin(), words.end(), row.begin());
  return row;
}

// The 3-word multicast from logical 0 to logical 274 and 1286: its sender row
// (payload 23..26) and the receiver row both receivers get (source at 1,
// neutral at 4, pointer 0x14000 at 53, horizon 61).
inline const Row SENDER_3_WORDS = row_of({0x41800003, 0x40a00016, 0x78400003, 0x43a00000});
inline const Row RECEIVER_3_WORDS =
    row_of({0x41800003, 0x64000000, 0x64008640, 0x61814000, 0x40a00007, 0x43a00000});

using testing::listed;
using testing::t1472;

/// The value of a result the test relies on; a failure is reported and
/// ends the test through the thrown access error.
template <class T>
T unwrap(Result<T> result) {
  if (!result) ADD_FAILURE() << "unexpected error " << result.error();
  return std::move(result).value();
}

template <class T>
void expect_error(const Result<T>& result, const ExchangeError& expected) {
  ASSERT_FALSE(result.has_value()) << "expected " << expected;
  EXPECT_EQ(result.error(), expected);
}

inline MulticastPlan plan(std::uint16_t sender, std::uint16_t receiver, std::uint32_t count,
                          std::uint32_t schedule_offset = 0) {
  const std::uint16_t receivers[] = {receiver};
  return unwrap(t1472().multicast(sender, receivers, count, schedule_offset));
}

inline std::uint16_t physical(std::uint16_t logical) { return unwrap(t1472().physical(logical)); }

/// Logical tiles whose route toward `receiver` needs no lead time, so that
/// their multicast receiver rows at offset 0 all select the source at cycle 1.
inline std::vector<std::uint16_t> senders_without_lead(std::uint16_t receiver) {
  std::vector<std::uint16_t> senders;
  for (std::uint16_t logical = 0; logical < T1472_TILE_COUNT; ++logical) {
    if (logical != receiver && time_to_mux(physical(logical), physical(receiver)) <= 0) {
      senders.push_back(logical);
    }
  }
  return senders;
}

inline ReceiveEvent source_event(std::uint32_t cycles, std::uint32_t source_physical) {
  return {cycles, delay_xpic(0, 0, source_physical), ReceiveEventKind::OrdinarySource};
}
inline ReceiveEvent neutral_event(std::uint32_t cycles) {
  return {cycles, delay_xpic(0, 0, TILE_MUX_EXCHANGE), ReceiveEventKind::OrdinaryNeutral};
}
inline ReceiveEvent pointer_event(std::uint32_t cycles, std::uint32_t word_address) {
  return {cycles, delay_pic(0, 0, word_address), ReceiveEventKind::Pointer};
}

/// One control as a program applies it: its cycle, its stream and its
/// control bits (XPIC: paired flag and value; PIC: selector and value).
struct AppliedControl {
  std::uint32_t cycles = 0;
  bool pic = false;
  Word control = 0;

  friend bool operator==(const AppliedControl&, const AppliedControl&) = default;
  friend bool operator<(const AppliedControl& a, const AppliedControl& b) {
    return std::tie(a.cycles, a.pic, a.control) < std::tie(b.cycles, b.pic, b.control);
  }
  friend std::ostream& operator<<(std::ostream& out, const AppliedControl& applied) {
    return out << (applied.pic ? "PIC " : "XPIC ") << std::hex << applied.control << std::dec
               << " at " << applied.cycles;
  }
};

inline AppliedControl applied(const ReceiveEvent& event) {
  if (is_pic(event.kind)) {
    return {event.cycles, true, layout::pic_delay::CONTROL.get(event.instruction)};
  }
  return {event.cycles, false, layout::xpic_delay::CONTROL.get(event.instruction)};
}

/// Every control a program applies, in program order: PIC and XPIC delay
/// words when they end, SENDPIC and SENDPICP one cycle after they start.
inline std::vector<AppliedControl> applied_controls(std::span<const Word> words) {
  std::vector<AppliedControl> controls;
  std::uint32_t cycles = 0;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const Word word = words[index];
    const std::uint32_t start = cycles;
    cycles += instruction_advance(word);
    if (is_pic_delay(word)) {
      controls.push_back({cycles, true, layout::pic_delay::CONTROL.get(word)});
    } else if (is_xpic_delay(word)) {
      controls.push_back({cycles, false, layout::xpic_delay::CONTROL.get(word)});
    } else if (is_send_control(word)) {
      using namespace layout::sendpic;
      const Word selector = SELECTOR.get(word);
      if (selector >= PIC_SELECTOR_BASE) {
        const Word pic = layout::pic_delay::SELECTOR.place(selector - PIC_SELECTOR_BASE) |
                         layout::pic_delay::VALUE.place(VALUE.get(word));
        controls.push_back({start + 1, true, pic});
      } else {
        const Word xpic = layout::xpic_delay::SELECTOR.place(selector) |
                          layout::xpic_delay::VALUE.place(VALUE.get(word));
        controls.push_back({start + 1, false, xpic});
      }
    } else if (is_send_control_pair(word) && index + 1 < words.size()) {
      using namespace layout::sendpicp;
      const Word payload = words[++index];
      controls.push_back({start + 1, false, PAYLOAD_XPIC.get(payload)});
      controls.push_back({start + 1, true,
                          layout::pic_delay::SELECTOR.place(PIC_SELECTOR.get(word)) |
                              PAYLOAD_PIC.get(payload)});
    }
  }
  return controls;
}

/// Payload words sent by the instructions that start within [start, end):
/// sends, send-offs, SENDPIC and SENDPICP instructions.
inline std::uint32_t words_sent_within(std::span<const Word> words, std::uint32_t start,
                                       std::uint32_t end) {
  std::uint32_t sent = 0;
  std::uint32_t cycles = 0;
  for (std::size_t index = 0; index < words.size(); ++index) {
    const Word word = words[index];
    const bool sends = is_payload_send(word) || is_send_control(word) || is_send_control_pair(word);
    if (sends && cycles >= start && cycles < end) sent += instruction_advance(word);
    cycles += instruction_advance(word);
    if (is_send_control_pair(word)) ++index;
  }
  return sent;
}

template <class Predicate>
std::size_t count_words(std::span<const Word> words, Predicate predicate) {
  return static_cast<std::size_t>(std::count_if(words.begin(), words.end(), predicate));
}

/// The four parts of a schedule are equal.
inline void expect_same_schedule(const TileProgramSchedule& actual,
                                 const TileProgramSchedule& expected) {
  EXPECT_EQ(listed(actual.senders()), listed(expected.senders()));
  EXPECT_EQ(listed(actual.receive_events()), listed(expected.receive_events()));
  EXPECT_EQ(actual.event_cycles(), expected.event_cycles());
  EXPECT_EQ(actual.receive_stream(), expected.receive_stream());
  EXPECT_TRUE(std::ranges::equal(timeline_of(actual).reservations(),
                                 timeline_of(expected).reservations()));
}

}  // namespace calden::schedule_fixtures
