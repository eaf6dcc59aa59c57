// Result and Status: every fallible operation returns its value or one
// ExchangeError.
#pragma once

#include <expected>

#include "calden/encoding/exchange_error.hpp"

namespace calden {

template <class T>
using Result = std::expected<T, ExchangeError>;

using Status = Result<void>;

/// Shorthand for returning an error from a function that returns a Result.
[[nodiscard]] inline std::unexpected<ExchangeError> fail(ExchangeError error) {
  return std::unexpected<ExchangeError>(error);
}

}  // namespace calden
