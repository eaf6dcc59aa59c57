// plan_phase, in every order and at every effort, fed short request lists of
// every width, valid or not: tiles from a small pool (so transfers meet) or
// anywhere, multicasts wide enough to be split, counts at the band edges,
// addresses contiguous or arbitrary, destination lists of the right or a
// wrong length. Checks: an error naming a request (or the finish), or a
// phase that delivers every word on the simulated fabric, with its bound no
// later than its horizon and, by default, no later than the request order's;
// the requests are never changed.
#include <algorithm>
#include <map>
#include <span>
#include <vector>

#include "fuzz_support.hpp"

namespace {

using namespace calden;

const Topology& topology() {
  static const Topology t1472 = Topology::t1472();
  return t1472;
}

constexpr std::array<std::uint16_t, 12> POOL{0,   1,   2,   3,   46,  47,
                                             736, 737, 900, 901, 1286, 1287};

std::uint16_t request_tile(FuzzedDataProvider& data) {
  if (data.ConsumeIntegralInRange<int>(0, 7) == 0) return fuzz::tile(data);
  return POOL[data.ConsumeIntegralInRange<std::size_t>(0, POOL.size() - 1)];
}

std::uint32_t address(FuzzedDataProvider& data, std::uint32_t base, std::uint32_t& next,
                      std::uint32_t bytes) {
  switch (data.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return data.ConsumeIntegral<std::uint32_t>();
    case 1: return base + 4 * data.ConsumeIntegralInRange<std::uint32_t>(0, 0x1000);
    default: {
      const std::uint32_t start = next;
      next += bytes;
      return start;
    }
  }
}

std::vector<std::uint16_t> receivers(FuzzedDataProvider& data, TransferWidth width) {
  std::vector<std::uint16_t> tiles;
  const std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 7);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t tile = request_tile(data);
    tiles.push_back(tile);
    // Paired requests mostly name whole pairs.
    if (width == TransferWidth::Paired64 && data.ConsumeIntegralInRange<int>(0, 7) != 0) {
      if (const auto partner = topology().paired_logical(tile)) tiles.push_back(*partner);
    }
  }
  return tiles;
}

TransferRequest request(FuzzedDataProvider& data, std::uint32_t& next_source,
                        std::uint32_t& next_destination) {
  TransferRequest r;
  r.width = data.ConsumeIntegralInRange<int>(0, 3) == 0 ? TransferWidth::Paired64
                                                        : TransferWidth::Word32;
  r.sender = request_tile(data);
  r.receivers = receivers(data, r.width);
  r.words = data.ConsumeBool() ? data.ConsumeIntegralInRange<std::uint32_t>(
                                     r.width == TransferWidth::Paired64 ? 64 : 1, 300)
                               : fuzz::count(data);
  const std::uint32_t bytes = r.words * (r.width == TransferWidth::Paired64 ? 8 : 4);
  r.source_address = address(data, 0x1000, next_source, bytes);
  std::size_t destinations = r.receivers.size();
  if (data.ConsumeIntegralInRange<int>(0, 15) == 0) {
    destinations = data.ConsumeIntegralInRange<std::size_t>(0, destinations + 1);
  }
  for (std::size_t i = 0; i < destinations; ++i) {
    r.destination_addresses.push_back(address(data, 0x40000, next_destination, bytes));
  }
  return r;
}

/// Each placed transfer names its request, a request's parts follow one
/// another in request order and come from its sender, and together bring
/// each of its receivers its words once: a part carries some of the words
/// (a split in time) to some of the receivers (a split by receivers).
void check_parts(const PhasePlan& plan, std::span<const TransferRequest> requests) {
  std::vector<std::map<std::uint16_t, std::uint64_t>> reached(requests.size());
  std::size_t last = 0;
  for (const PlacedTransfer& transfer : plan.placed) {
    FUZZ_CHECK(transfer.request && *transfer.request < requests.size());
    FUZZ_CHECK(*transfer.request >= last);
    last = *transfer.request;
    const TransferRequest& request = requests[last];
    FUZZ_CHECK(transfer.source == request.sender && transfer.words <= request.words);
    for (const std::uint16_t receiver : transfer.receivers) {
      reached[last][receiver] += transfer.words;
    }
  }
  for (std::size_t r = 0; r < requests.size(); ++r) {
    FUZZ_CHECK(reached[r].size() == requests[r].receivers.size());
    for (const std::uint16_t receiver : requests[r].receivers) {
      FUZZ_CHECK(reached[r][receiver] == requests[r].words);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const PhasePlanOptions options{
      static_cast<PlacementOrder>(data.ConsumeIntegralInRange<int>(0, 2)),
      static_cast<PlanEffort>(data.ConsumeIntegralInRange<int>(0, 2))};
  std::vector<TransferRequest> requests;
  std::uint32_t next_source = 0x1000;
  std::uint32_t next_destination = 0x40000;
  const int count = data.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < count && data.remaining_bytes() > 0; ++i) {
    requests.push_back(request(data, next_source, next_destination));
  }
  const std::vector<TransferRequest> before = requests;

  const auto plan = plan_phase(topology(), requests, options);
  FUZZ_CHECK(requests == before);
  if (!plan) {
    FUZZ_CHECK(!plan.error().request || *plan.error().request < requests.size());
    return 0;
  }
  FUZZ_CHECK(plan->lower_bound_cycles <= plan->programs.event_cycles);
  check_parts(*plan, requests);
  // The default and thorough efforts never end later than the request order.
  if (options.order == PlacementOrder::Shortest && options.effort != PlanEffort::Fast) {
    const auto as_given = plan_phase(topology(), requests, {PlacementOrder::AsGiven});
    FUZZ_CHECK(!as_given || plan->programs.event_cycles <= as_given->programs.event_cycles);
  }
  // Proved from the requests and the programs alone, whatever the split.
  const auto verification = diagnostic::verify_phase(topology(), requests, plan->programs);
  FUZZ_CHECK(verification && verification->delivered());
  return 0;
}
