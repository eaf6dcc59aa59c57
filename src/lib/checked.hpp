// Checked arithmetic: every sum of cycles, words and addresses goes through
// these helpers, so nothing wraps silently.
#pragma once

#include <concepts>
#include <optional>

#include "calden/lib/result.hpp"

namespace calden::checked {

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> add(T a, T b) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> sub(T a, T b) {
  T difference{};
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
}

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> mul(T a, T b) {
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

/// a + b, or `error` when the sum does not fit T.
template <std::integral T>
[[nodiscard]] constexpr Result<T> add_or(T a, T b, ExchangeError error) {
  if (auto sum = add(a, b)) return *sum;
  return fail(error);
}

/// a - b, or `error` when the difference does not fit T (for unsigned T:
/// when b > a).
template <std::integral T>
[[nodiscard]] constexpr Result<T> sub_or(T a, T b, ExchangeError error) {
  if (auto difference = sub(a, b)) return *difference;
  return fail(error);
}

/// a * b, or `error` when the product does not fit T.
template <std::integral T>
[[nodiscard]] constexpr Result<T> mul_or(T a, T b, ExchangeError error) {
  if (auto product = mul(a, b)) return *product;
  return fail(error);
}

/// a - b for unsigned values, 0 when b > a.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T sub_floor_zero(T a, T b) {
  return a > b ? static_cast<T>(a - b) : T{0};
}

}  // namespace calden::checked
