/*
 * Tests the checked add, sub and mul, both in portable and in the enclosing namespace, against
 * exact arithmetic. Each pair of operands is also computed in 64 bits and narrowed by fitting,
 * which gives nullopt where T cannot hold the result, so the two optionals must agree. Eight-bit
 * types are covered exhaustively, 32-bit types at values around their limits and their square-root
 * edges, and 64-bit types, which have no wider type here, by worked cases.
 */
#include "lib/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace calden::checked {
namespace {

/// The exact answer, computed in a type wide enough to hold any result of
/// two T, or nothing where it does not fit T.
template <class T, class Wide>
std::optional<T> fitting(Wide exact) {
  // Both limits are widened to Wide before comparing, so exact is never narrowed first; e.g. for T
  // = int8_t, exact = 128 is above 127 and gives nullopt.
  if (exact < Wide{std::numeric_limits<T>::min()} || exact > Wide{std::numeric_limits<T>::max()}) {
    return std::nullopt;
  }
  return static_cast<T>(exact);
}

/// Every pair of `values` as T, against the exact answer in 64 bits: signed
/// for sums, differences and signed products; unsigned for products of
/// unsigned values, which reach 2^64 - 2^33 + 1.
template <class T>
void expect_pairs_exact(std::span<const std::int64_t> values) {
  for (const std::int64_t x : values) {
    for (const std::int64_t y : values) {
      const auto a = static_cast<T>(x);
      const auto b = static_cast<T>(y);
      // Operands come from at most 32-bit types, so x + y and x - y cannot overflow int64_t; for
      // unsigned T a negative difference falls below fitting's minimum of 0.
      const auto sum = fitting<T>(x + y);
      const auto difference = fitting<T>(x - y);
      std::optional<T> product;
      if constexpr (std::is_signed_v<T>) {
        // For int32_t the largest product, i32_min squared = 2^62, still fits int64_t.
        product = fitting<T>(x * y);
      } else {
        // Wide is deduced as uint64_t here, so fitting compares against the limits as unsigned
        // values.
        product = fitting<T>(static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y));
      }
      // ASSERT stops at the first mismatching pair, which keeps output short when the eight-bit
      // types give 65536 pairs each.
      ASSERT_EQ(portable::add(a, b), sum) << x << " + " << y;
      ASSERT_EQ(portable::sub(a, b), difference) << x << " - " << y;
      ASSERT_EQ(portable::mul(a, b), product) << x << " * " << y;
      ASSERT_EQ(add(a, b), sum) << x << " + " << y;
      ASSERT_EQ(sub(a, b), difference) << x << " - " << y;
      ASSERT_EQ(mul(a, b), product) << x << " * " << y;
    }
  }
}

/// Every value of T, in 64 bits.
template <class T>
std::vector<std::int64_t> every_value() {
  std::vector<std::int64_t> values;
  // The counter is int64_t so v can step past T's max; a counter of type T would wrap at 127 and
  // never end.
  for (std::int64_t v = std::numeric_limits<T>::min(); v <= std::numeric_limits<T>::max(); ++v) {
    values.push_back(v);
  }
  return values;
}

// 256 values give 65536 pairs per type, each checked six ways.
TEST(Checked, EveryPairOfEightBitValuesIsExact) {
  expect_pairs_exact<std::int8_t>(every_value<std::int8_t>());
  expect_pairs_exact<std::uint8_t>(every_value<std::uint8_t>());
}

/// Values near the limits of 32 bits, where an overflow test that computes
/// the result first would wrap.
TEST(Checked, ValuesNearThirtyTwoBitLimitsAreExact) {
  constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
  // 46340^2 = 2147395600 fits, while 46341^2 = 2147488281 passes i32_max, so the products straddle
  // the overflow edge; 65536^2 = 2^32 is far past it.
  const std::int64_t signed_values[] = {i32_min, i32_min + 1, -46341, -46340, -65536, -2, -1, 0,
                                        1,       2,           46340,  46341,  65536,  i32_max - 1,
                                        i32_max};
  expect_pairs_exact<std::int32_t>(signed_values);
  // 65535 * 65537 = 2^32 - 1 = u32_max fits exactly, while 65536^2 = 2^32 overflows by one.
  const std::int64_t unsigned_values[] = {0, 1, 2, 65535, 65536, 65537, u32_max / 2, u32_max - 1,
                                          u32_max};
  expect_pairs_exact<std::uint32_t>(unsigned_values);
}

TEST(Checked, SixtyFourBitLimits) {
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t umax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(portable::add(max, std::int64_t{1}), std::nullopt);
  EXPECT_EQ(portable::add(min, std::int64_t{-1}), std::nullopt);
  EXPECT_EQ(portable::add(max, min), std::optional(std::int64_t{-1}));
  EXPECT_EQ(portable::sub(min, std::int64_t{1}), std::nullopt);
  EXPECT_EQ(portable::sub(std::int64_t{0}, min), std::nullopt);
  EXPECT_EQ(portable::sub(std::int64_t{-1}, min), std::optional(max));
  EXPECT_EQ(portable::mul(min, std::int64_t{-1}), std::nullopt);
  EXPECT_EQ(portable::mul(std::int64_t{-1}, min), std::nullopt);
  EXPECT_EQ(portable::mul(min, std::int64_t{1}), std::optional(min));
  // -2^32 * 2^31 = -2^63 is exactly the minimum, while the positive twin on the next line is 2^63,
  // one past max.
  EXPECT_EQ(portable::mul(std::int64_t{-4294967296}, std::int64_t{2147483648}), std::optional(min));
  EXPECT_EQ(portable::mul(std::int64_t{4294967296}, std::int64_t{2147483648}), std::nullopt);
  EXPECT_EQ(portable::add(umax, std::uint64_t{1}), std::nullopt);
  EXPECT_EQ(portable::sub(std::uint64_t{0}, std::uint64_t{1}), std::nullopt);
  // 2^32 * (2^32 - 1) = 2^64 - 2^32, which is umax - (2^32 - 1).
  EXPECT_EQ(portable::mul(std::uint64_t{4294967296}, std::uint64_t{4294967295}),
            std::optional(umax - 4294967295u));
  EXPECT_EQ(portable::mul(std::uint64_t{4294967296}, std::uint64_t{4294967296}), std::nullopt);
}

}  // namespace
}  // namespace calden::checked
