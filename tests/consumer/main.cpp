// Plans a point-to-point transfer on t1472 through the installed umbrella
// header and prints its rows; exits 0 only when the plan was made.
#include <cstdio>
#include <iostream>

#include <calden/calden.hpp>

namespace {

void print_row(const char* name, const calden::Row& row) {
  std::printf("%-10s", name);
  for (const calden::Word word : row) std::printf(" %08x", static_cast<unsigned>(word));
  std::printf("\n");
}

}  // namespace

int main() {
  const calden::Topology topology = calden::Topology::t1472();
  const calden::Result<calden::MulticastPlan> plan = topology.point_to_point(0, 1286, 64);
  if (!plan) {
    std::cerr << "calden-consumer: no plan: " << plan.error() << '\n';
    return 1;
  }
  print_row("sender", plan->sender);
  for (const calden::Row& receiver : plan->receivers) print_row("receiver", receiver);
  return 0;
}
