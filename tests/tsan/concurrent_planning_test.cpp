// Several threads plan transfers on one shared Topology while debug logging
// is on: every thread gets exactly the single-threaded results, and the
// subscriber sees every thread's events. Built with ThreadSanitizer, which
// reports any data race in the planners or the logging facility.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "calden/calden.hpp"

namespace calden {
namespace {

/// Counts the debug events of target `calden` under a mutex.
class CountingSubscriber final : public log::Subscriber {
 public:
  [[nodiscard]] bool enabled(log::Level level, std::string_view target) const override {
    return level == log::Level::Debug && target == "calden";
  }
  void event(const log::Event& event) override {
    const std::lock_guard lock(mutex_);
    if (!event.fields.empty()) ++count_;
  }
  [[nodiscard]] std::size_t count() const {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
};

/// One planning call and what it returned.
struct Request {
  int planner = 0;  // 0 point-to-point, 1 multicast, 2 paired multicast
  std::uint16_t sender = 0;
  std::vector<std::uint16_t> receivers;
  std::uint32_t count = 0;
};

std::vector<Request> requests() {
  std::mt19937 random(1472);
  std::uniform_int_distribution<int> tile(0, 1471);
  std::uniform_int_distribution<std::uint32_t> count(1, 600);
  std::vector<Request> result;
  for (int i = 0; i < 120; ++i) {
    Request request{i % 3, static_cast<std::uint16_t>(tile(random)), {}, count(random)};
    const int receivers = request.planner == 0 ? 1 : 1 + i % 4;
    for (int r = 0; r < receivers; ++r) {
      const auto receiver = static_cast<std::uint16_t>(tile(random));
      request.receivers.push_back(receiver);
      // Paired transfers address whole pairs: logical 2k and 2k + 1.
      if (request.planner == 2) request.receivers.push_back(receiver ^ 1);
    }
    if (request.planner == 2) request.count += 63;
    result.push_back(std::move(request));
  }
  return result;
}

Result<MulticastPlan> plan(const Topology& topology, const Request& request) {
  switch (request.planner) {
    case 0: return topology.point_to_point(request.sender, request.receivers[0], request.count);
    case 1: return topology.multicast(request.sender, request.receivers, request.count, 0);
    default: return topology.paired_multicast(request.sender, request.receivers, request.count);
  }
}

std::vector<Result<MulticastPlan>> plan_all(const Topology& topology,
                                            const std::vector<Request>& all) {
  std::vector<Result<MulticastPlan>> results;
  for (const Request& request : all) results.push_back(plan(topology, request));
  return results;
}

TEST(ConcurrentPlanning, ThreadsSharingOneTopologyGetSingleThreadedResults) {
  const Topology topology = Topology::t1472();
  const std::vector<Request> all = requests();
  const auto subscriber = std::make_shared<CountingSubscriber>();
  const auto previous = log::set_subscriber(subscriber);

  const std::vector<Result<MulticastPlan>> expected = plan_all(topology, all);
  const std::size_t events_per_pass = subscriber->count();
  ASSERT_GT(events_per_pass, 0u);
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(),
                          [](const auto& result) { return result.has_value(); }));

  constexpr std::size_t THREADS = 4;
  std::vector<std::vector<Result<MulticastPlan>>> results(THREADS);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] { results[t] = plan_all(topology, all); });
  }
  for (std::thread& thread : threads) thread.join();
  log::set_subscriber(previous);

  for (std::size_t t = 0; t < THREADS; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(results[t], expected);
  }
  EXPECT_EQ(subscriber->count(), events_per_pass * (THREADS + 1));
}

}  // namespace
}  // namespace calden
