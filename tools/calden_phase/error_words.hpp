// The library's errors in words, for messages about a phase that cannot be
// planned: what went wrong with the transfer, then the error's own name.
#pragma once

#include <string>

#include "calden/encoding/exchange_error.hpp"

namespace calden::tools {

/// `a tile is named twice among the sender and the receivers (DuplicateTile)`.
[[nodiscard]] std::string error_in_words(const ExchangeError& error);

}  // namespace calden::tools
