/*
 * Checks that ChunkedList keeps items in order across chunk boundaries. One push_back and an
 * append of seven more span four chunks of two, and an empty append changes nothing. Indexing and
 * every in-range slice must match a vector built alongside, slices starting past the end are
 * empty, and long counts are cut at the end.
 */
#include "lib/chunked_list.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace calden {
namespace {

TEST(ChunkedList, HoldsWhatWasAppendedAcrossChunkBoundaries) {
  // Items this large fill a chunk with two of them.
  using Item = std::array<std::uint32_t, 1400>;
  static_assert(ChunkedList<Item>::CHUNK_ITEMS == 2);
  ChunkedList<Item> list;
  std::vector<Item> expected;
  const auto item = [](std::uint32_t n) {
    Item made{};
    made.front() = n;
    made.back() = ~n;
    return made;
  };
  list.push_back(item(0));
  expected.push_back(item(0));
  std::vector<Item> batch;
  for (std::uint32_t n = 1; n < 8; ++n) batch.push_back(item(n));
  list.append(batch);
  expected.insert(expected.end(), batch.begin(), batch.end());
  list.append({});

  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
  // A slice reaching past the end holds what the list has from its start.
  EXPECT_EQ(list.slice(6, 100), std::vector<Item>(expected.begin() + 6, expected.end()));
  EXPECT_TRUE(list.slice(100, 2).empty());
  // A count of SIZE_MAX must be cut at the end rather than wrap when added to first.
  EXPECT_EQ(list.slice(3, SIZE_MAX).size(), expected.size() - 3);
  for (std::size_t first = 0; first <= expected.size(); ++first) {
    for (std::size_t count = 0; first + count <= expected.size(); ++count) {
      EXPECT_EQ(list.slice(first, count),
                std::vector<Item>(expected.begin() + static_cast<std::ptrdiff_t>(first),
                                  expected.begin() + static_cast<std::ptrdiff_t>(first + count)))
          << first << ' ' << count;
    }
  }
}

}  // namespace
}  // namespace calden
