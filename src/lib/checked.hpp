// Checked arithmetic: every sum of cycles, words and addresses goes through
// these helpers, so nothing wraps silently.
#pragma once

#include <concepts>
#include <limits>
#include <optional>

#include "calden/lib/result.hpp"

// The compiler's overflow builtins where it has them; else the same answers
// from comparisons against the type's limits, in standard C++.
#if defined(__has_builtin)
#if __has_builtin(__builtin_add_overflow) && __has_builtin(__builtin_sub_overflow) && \
    __has_builtin(__builtin_mul_overflow)
#define CALDEN_CHECKED_BUILTINS 1
#endif
#endif

namespace calden::checked {

/// The arithmetic the helpers below check, in standard C++ alone: each
/// answers as the compiler's overflow builtins do, without computing a
/// result that does not fit.
namespace portable {

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> add(T a, T b) {
  constexpr T max = std::numeric_limits<T>::max();
  constexpr T min = std::numeric_limits<T>::min();
  if (b > 0 ? a > max - b : a < min - b) return std::nullopt;
  return static_cast<T>(a + b);
}

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> sub(T a, T b) {
  constexpr T max = std::numeric_limits<T>::max();
  constexpr T min = std::numeric_limits<T>::min();
  if constexpr (std::unsigned_integral<T>) {
    if (b > a) return std::nullopt;
  } else if (b < 0 ? a > max + b : a < min + b) {
    return std::nullopt;
  }
  return static_cast<T>(a - b);
}

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> mul(T a, T b) {
  constexpr T max = std::numeric_limits<T>::max();
  constexpr T min = std::numeric_limits<T>::min();
  if (a == 0 || b == 0) return T{0};
  bool fits = true;
  if constexpr (std::unsigned_integral<T>) {
    fits = b <= max / a;
  } else if (a > 0) {
    fits = b > 0 ? b <= max / a : b >= min / a;
  } else {
    // a < 0: a * b stays above min for b > 0 while b <= min / a, and stays
    // below max for b < 0 while a >= max / b (both divisions exact or
    // rounded towards zero, which keeps the bound).
    fits = b > 0 ? a >= min / b : a >= max / b;
  }
  if (!fits) return std::nullopt;
  return static_cast<T>(a * b);
}

}  // namespace portable

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> add(T a, T b) {
#ifdef CALDEN_CHECKED_BUILTINS
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
#else
  return portable::add(a, b);
#endif
}

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> sub(T a, T b) {
#ifdef CALDEN_CHECKED_BUILTINS
  T difference{};
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
#else
  return portable::sub(a, b);
#endif
}

template <std::integral T>
[[nodiscard]] constexpr std::optional<T> mul(T a, T b) {
#ifdef CALDEN_CHECKED_BUILTINS
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
#else
  return portable::mul(a, b);
#endif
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
