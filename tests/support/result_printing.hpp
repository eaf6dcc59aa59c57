// Lets GoogleTest print a Result as its value or its error, so a failed
// comparison of two results reads like the values involved.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>

#include "calden/lib/result.hpp"

namespace calden {

template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (!result) {
    *out << "Err(" << result.error() << ")";
  } else if constexpr (std::is_void_v<T>) {
    *out << "Ok";
  } else {
    *out << "Ok(" << ::testing::PrintToString(*result) << ")";
  }
}

}  // namespace calden
