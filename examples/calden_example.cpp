// calden-example: plans a point-to-point transfer on t1472 and prints its rows.
#include <cstdio>

#include "calden/calden.hpp"

int main() {
  const calden::Topology topology = calden::Topology::t1472();
  std::printf("t1472: %zu tiles\n", topology.tile_count());
  return 0;
}
