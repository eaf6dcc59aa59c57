/*
 * Tests ExchangeError, a tagged error value built by named factories whose variants carry zero,
 * one or two payload values. to_string and operator<< must print the same debug text, and the
 * accessors return exactly what the factory took. Equality compares the variant first and then the
 * payload, with schedule messages compared by text.
 */
#include "calden/encoding/exchange_error.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <string_view>

namespace calden {
namespace {

// The text is the variant name alone, the name with a parenthesised payload, or braces with named
// fields for two values. Schedule messages are printed quoted. The 65535 and 4294967295 rows show
// the largest payloads print as plain unsigned decimals.
TEST(ExchangeError, DebugTextNamesTheVariantAndItsPayload) {
  struct Case {
    ExchangeError error;
    std::string_view text;
  };
  const std::array cases{
      Case{ExchangeError::tile(5), "Tile(5)"},
      Case{ExchangeError::duplicate_tile(), "DuplicateTile"},
      Case{ExchangeError::count(0), "Count(0)"},
      Case{ExchangeError::receiver_set(), "ReceiverSet"},
      Case{ExchangeError::schedule("send control"), "Schedule(\"send control\")"},
      Case{ExchangeError::plan_offset_range(1, 2), "PlanOffsetRange { cycles: 1, maximum: 2 }"},
      Case{ExchangeError::address(1048576), "Address(1048576)"},
      Case{ExchangeError::host_packet(), "HostPacket"},
      Case{ExchangeError::tile(65535), "Tile(65535)"},
      Case{ExchangeError::count(4294967295u), "Count(4294967295)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_string(c.error), c.text);
    // Streaming must match to_string character for character, not just name the right variant.
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(ExchangeError, KindAndPayloadAccessorsReturnWhatTheFactoryTook) {
  EXPECT_EQ(ExchangeError::tile(7).kind(), ExchangeError::Kind::Tile);
  EXPECT_EQ(ExchangeError::tile(7).tile_number(), 7);
  EXPECT_EQ(ExchangeError::count(4149).word_count(), 4149u);
  EXPECT_EQ(ExchangeError::schedule("sender delay").message(), "sender delay");
  EXPECT_EQ(ExchangeError::plan_offset_range(9, 11).cycles(), 9u);
  EXPECT_EQ(ExchangeError::plan_offset_range(9, 11).maximum(), 11u);
  EXPECT_EQ(ExchangeError::address(0x53082).byte_address(), 0x53082u);
  EXPECT_EQ(ExchangeError::host_packet().kind(), ExchangeError::Kind::HostPacket);
}

// A schedule error's stored message sits apart from a std::string holding the same text. Equality
// must therefore compare characters: comparing pointers would fail the first EXPECT_EQ.
TEST(ExchangeError, ScheduleErrorsCompareByTextNotStorage) {
  const std::string copy = "send control";  // same text, different storage
  // Guards the premise: if both buffers were the same storage, the equality below would prove
  // nothing.
  ASSERT_NE(static_cast<const void*>(copy.data()),
            static_cast<const void*>(ExchangeError::schedule("send control").message().data()));
  EXPECT_EQ(ExchangeError::schedule("send control"), ExchangeError::schedule(copy));
  EXPECT_NE(ExchangeError::schedule("send control"), ExchangeError::schedule("sender payload"));
}

// Both fields of plan_offset_range take part in equality, so changing either one alone makes the
// errors differ.
TEST(ExchangeError, EqualityNeedsTheSameVariantAndEqualPayloads) {
  EXPECT_EQ(ExchangeError::plan_offset_range(1, 2), ExchangeError::plan_offset_range(1, 2));
  EXPECT_NE(ExchangeError::plan_offset_range(1, 2), ExchangeError::plan_offset_range(1, 3));
  EXPECT_NE(ExchangeError::plan_offset_range(1, 2), ExchangeError::plan_offset_range(0, 2));
  EXPECT_EQ(ExchangeError::tile(3), ExchangeError::tile(3));
  EXPECT_NE(ExchangeError::tile(3), ExchangeError::tile(4));
  // Equal numbers in different variants are different errors.
  EXPECT_NE(ExchangeError::tile(5), ExchangeError::count(5));
  EXPECT_NE(ExchangeError::count(5), ExchangeError::address(5));
  EXPECT_NE(ExchangeError::duplicate_tile(), ExchangeError::receiver_set());
  EXPECT_NE(ExchangeError::receiver_set(), ExchangeError::host_packet());
}

}  // namespace
}  // namespace calden
