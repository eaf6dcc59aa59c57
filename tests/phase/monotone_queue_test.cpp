// The list pass's queue gives its entries in the order of a plain sorted
// set - key first, ties by index - while keys only grow, whichever bucket
// they land in; the entries it says it gives soon are the ones it gives
// while nothing is pushed.
#include "phase/monotone_queue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>
#include <random>
#include <set>

namespace calden::phase {
namespace {

struct Entry {
  std::uint64_t key = 0;
  std::uint32_t index = 0;

  [[nodiscard]] std::uint32_t tie() const { return index; }

  friend bool operator<(const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  }
  friend bool operator==(const Entry&, const Entry&) = default;
};

/// Pops every entry, pushing most back with a key grown by a step drawn
/// below `step_below` (0 keeps the key: a tie with the rest), and checks
/// each pop against a sorted set fed the same way.
void check_against_sorted_set(std::uint64_t first_key, std::uint64_t step_below,
                              std::uint32_t seed) {
  std::mt19937_64 random(seed);
  MonotoneQueue<Entry> queue;
  std::set<Entry> reference;
  for (std::uint32_t index = 0; index < 500; ++index) {
    const Entry entry{first_key + random() % 1000, index};
    queue.push(entry);
    reference.insert(entry);
  }
  std::size_t pops = 0;
  while (!reference.empty()) {
    ASSERT_FALSE(queue.empty());
    const Entry expected = *reference.begin();
    reference.erase(reference.begin());
    const Entry popped = queue.pop();
    ASSERT_EQ(popped, expected) << "pop " << pops;
    ++pops;
    if (random() % 4 != 0 && pops < 20000) {
      const Entry grown{popped.key + random() % step_below, popped.index};
      queue.push(grown);
      reference.insert(grown);
    }
  }
  EXPECT_TRUE(queue.empty());
}

TEST(MonotoneQueue, GivesEntriesInKeyThenIndexOrderWhileKeysGrow) {
  struct Case {
    const char* name;
    std::uint64_t first_key;
    std::uint64_t step_below;
  };
  const Case cases[] = {
      {"small keys, many ties", 0, 3},
      {"steps across many buckets", 0, 1u << 20},
      {"keys near the top of 64 bits", ~std::uint64_t{0} - (std::uint64_t{1} << 40), 1u << 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      check_against_sorted_set(c.first_key, c.step_below, seed);
    }
  }
}

TEST(MonotoneQueue, GivesSoonWhatItSaysItWill) {
  MonotoneQueue<Entry> queue;
  std::mt19937_64 random(7);
  for (std::uint32_t index = 0; index < 200; ++index) queue.push({100 + random() % 8, index});
  // The first pop sorts out the front: many ties of the smallest key.
  static_cast<void>(queue.pop());
  std::vector<Entry> said;
  for (std::size_t ahead = 0; const Entry* entry = queue.soon(ahead); ++ahead) {
    said.push_back(*entry);
  }
  ASSERT_GT(said.size(), 1u);
  for (const Entry& entry : said) EXPECT_EQ(queue.pop(), entry);
}

}  // namespace
}  // namespace calden::phase
