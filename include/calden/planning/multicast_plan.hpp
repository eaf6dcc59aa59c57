// MulticastPlan: the plan of one transfer, a sender row and one row per
// receiver, all timed from one common sync.
#pragma once

#include <iosfwd>
#include <vector>

#include "calden/lib/types.hpp"

namespace calden {

struct MulticastPlan {
  Row sender{};
  std::vector<Row> receivers;

  friend bool operator==(const MulticastPlan&, const MulticastPlan&) = default;
};

std::ostream& operator<<(std::ostream& out, const MulticastPlan& plan);

}  // namespace calden
