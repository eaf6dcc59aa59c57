// An append-only list kept in fixed-size chunks. Appending never moves what is
// already there, and the chunks are small enough that an allocator serves them
// from memory freed earlier instead of mapping fresh pages, which a single
// block that doubles past a few hundred kilobytes would need every time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace calden {

template <class T>
class ChunkedList {
 public:
  /// Items per chunk: about 16 KiB of them.
  static constexpr std::size_t CHUNK_ITEMS = std::max<std::size_t>(1, (16 * 1024) / sizeof(T));

  void push_back(const T& item) {
    if (chunks_.empty() || chunks_.back().size() == CHUNK_ITEMS) {
      chunks_.emplace_back().reserve(CHUNK_ITEMS);
    }
    chunks_.back().push_back(item);
    ++size_;
  }
  void append(std::span<const T> items) {
    for (const T& item : items) push_back(item);
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  /// The item at `index`, which is below `size()`.
  [[nodiscard]] const T& operator[](std::size_t index) const {
    return chunks_[index / CHUNK_ITEMS][index % CHUNK_ITEMS];
  }
  /// Copies of the `count` items from `first`, or of as many as the list
  /// holds from there.
  [[nodiscard]] std::vector<T> slice(std::size_t first, std::size_t count) const {
    first = std::min(first, size_);
    count = std::min(count, size_ - first);
    std::vector<T> items;
    items.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) items.push_back((*this)[i]);
    return items;
  }

 private:
  std::vector<std::vector<T>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace calden
