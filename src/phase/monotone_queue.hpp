// A min-queue for keys that never fall below the last one taken (a radix
// heap): an entry goes to the bucket of the highest bit in which its key
// differs from that last key, and only the first non-empty bucket is ever
// sorted out. Pushing costs a few instructions and touches the end of one
// bucket; a binary heap of the same entries would walk its whole depth,
// through memory far larger than the caches on big phases.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace calden::phase {

/// `Entry` has a `std::uint64_t key`, a `std::uint32_t tie()` that tells
/// apart entries of one key, and an order `<` by key, then by tie; the
/// queue gives entries in that order.
template <typename Entry>
class MonotoneQueue {
 public:
  [[nodiscard]] bool empty() const { return size_ == 0; }

  /// Adds an entry; a key below the last one taken is raised to it, which
  /// the callers never need (their keys only grow).
  void push(Entry entry) {
    entry.key = std::max(entry.key, last_);
    place(entry);
    ++size_;
  }

  /// An entry the queue has at hand to give soon: the one `ahead` places
  /// after the next of those a refill sorted, if it holds that many. Entries
  /// pushed since may come first.
  [[nodiscard]] const Entry* soon(std::size_t ahead) const {
    return ahead < front_.size() ? &front_[front_.size() - 1 - ahead] : nullptr;
  }

  /// Takes the first entry; the queue is not empty.
  Entry pop() {
    if (front_.empty() && late_.empty()) refill_front();
    --size_;
    if (late_.empty() || (!front_.empty() && front_.back() < late_.front())) {
      const Entry entry = front_.back();
      front_.pop_back();
      return entry;
    }
    std::pop_heap(late_.begin(), late_.end(), later);
    const Entry entry = late_.back();
    late_.pop_back();
    return entry;
  }

 private:
  /// Keys equal to the last one taken in bucket 0 (`front_` and `late_`); a
  /// key whose highest bit apart from it is bit b in bucket b + 1.
  [[nodiscard]] std::size_t bucket_of(std::uint64_t key) const {
    return static_cast<std::size_t>(std::bit_width(key ^ last_));
  }

  static bool later(const Entry& a, const Entry& b) { return b < a; }

  static constexpr std::uint64_t PLACE_MASK = std::numeric_limits<std::uint32_t>::max();

  /// Puts the entry in its bucket: the front's heap of late entries, or the
  /// end of another.
  void place(const Entry& entry) {
    const std::size_t bucket = bucket_of(entry.key);
    if (bucket == 0) {
      late_.push_back(entry);
      std::push_heap(late_.begin(), late_.end(), later);
      return;
    }
    place_above_front(entry, bucket);
  }

  void place_above_front(const Entry& entry, std::size_t bucket) {
    buckets_[bucket].push_back(entry);
    occupied_ |= std::uint64_t{1} << (bucket - 1);
  }

  /// Moves the smallest key of the first non-empty bucket into `last_` and
  /// spreads that bucket over the buckets below it; its entries of that key
  /// become the front, sorted once.
  void refill_front() {
    const auto first = static_cast<std::size_t>(std::countr_zero(occupied_)) + 1;
    std::vector<Entry>& bucket = buckets_[first];
    last_ = std::min_element(bucket.begin(), bucket.end(), [](const Entry& a, const Entry& b) {
              return a.key < b.key;
            })->key;
    occupied_ &= ~(std::uint64_t{1} << (first - 1));
    for (const Entry& entry : bucket) {
      const std::size_t below = bucket_of(entry.key);
      if (below == 0) {
        front_.push_back(entry);
      } else {
        place_above_front(entry, below);
      }
    }
    bucket.clear();
    sort_front();
  }

  /// Sorts the front, first entry last. Its entries share one key, so they
  /// go in the order of their ties, sorted as plain numbers with their
  /// places - far cheaper than moving whole entries through a sort.
  void sort_front() {
    if (front_.size() > std::numeric_limits<std::uint32_t>::max()) {
      std::sort(front_.begin(), front_.end(), later);
      return;
    }
    order_.clear();
    for (std::size_t place = 0; place < front_.size(); ++place) {
      order_.push_back(std::uint64_t{front_[place].tie()} << 32 | place);
    }
    std::sort(order_.begin(), order_.end(), std::greater<>());
    sorted_.clear();
    for (const std::uint64_t entry : order_) sorted_.push_back(front_[entry & PLACE_MASK]);
    front_.swap(sorted_);
  }

  /// Bucket 0, the entries whose key is the last one taken: those a refill
  /// brought, sorted with the first last, and those pushed since, in a heap.
  std::vector<Entry> front_;
  std::vector<Entry> late_;
  /// Buffers of `sort_front`, kept for their storage.
  std::vector<std::uint64_t> order_;
  std::vector<Entry> sorted_;
  std::array<std::vector<Entry>, 65> buckets_;
  /// Bit b set: bucket b + 1 holds entries.
  std::uint64_t occupied_ = 0;
  std::uint64_t last_ = 0;
  std::size_t size_ = 0;
};

}  // namespace calden::phase
