/*
 * Produces seeded lists of transfer requests for a workload class. shape_of turns the class into a
 * ClassShape: the default count, the size and receiver ranges, the width, the pattern and the size
 * distribution. A Generator then draws requests from one std::mt19937_64 until it has the count
 * asked for. A random pattern adds one request per round, while a collective pattern adds a whole
 * round at once, and run cuts the last round down to the exact count. Every request passes through
 * add, which takes a source run in the sender's region and a destination run in each receiver's
 * region from AddressRuns, so the addresses depend on the order in which requests are made. Only
 * the paired path asks the Topology anything, for pair partners and plannability, and that is the
 * only place a failure can come from.
 */
#include "workload/phase_workload.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <utility>

namespace calden::workload {
namespace {

// draw_hot_senders caps this at the tile count. On a chip with 64 tiles or fewer, every tile is
// hot.
constexpr std::size_t HOT_SENDERS = 64;
// groups() keeps only full groups. With 100 tiles, a round uses 12 groups and leaves 4 tiles out.
constexpr std::size_t GROUP_TILES = 8;
// A transpose round needs 38 × 38 = 1444 tiles and makes 1444 − 38 = 1406 requests, with the
// diagonal skipped. The Transpose default of 2812 is exactly two rounds.
constexpr std::uint32_t TRANSPOSE_SIDE = 38;
// One halo round makes 2 × (32 × 45 + 31 × 46) = 5732 requests. The default of 5736 is one round
// plus the first 4 requests of a second.
constexpr std::uint32_t HALO_ROWS = 32;
constexpr std::uint32_t HALO_COLUMNS = 46;
// exp(σz) has median 1, so the drawn size has median 32 before rounding and clamping to the
// class's word range.
constexpr double LOG_NORMAL_MEDIAN = 32.0;
constexpr double LOG_NORMAL_SIGMA = 1.0;
constexpr std::uint32_t LOG_NORMAL_MAX_WORDS = 2048;

/// How a class picks its senders and receivers.
enum class Pattern : std::uint8_t {
  /// Each request drawn on its own.
  Random,
  /// Every request of the collective patterns below belongs to a round
  /// drawn as a whole.
  AllToAll,
  AllGather,
  Transpose,
  Halo,
};

/// How a class picks its sizes and widths.
enum class Sizes : std::uint8_t {
  Uniform,
  LogNormal,
  /// Every other request `Paired64` (the shape's sizes) or ordinary
  /// (`MIXED_ORDINARY`).
  AlternatePaired,
};

// shape_of builds shapes by position, so reordering these fields silently changes every class.
struct ClassShape {
  std::size_t transfers = 0;
  std::uint32_t min_words = 0;
  std::uint32_t max_words = 0;
  /// Receiver tiles, or receiver pairs for `Paired64`.
  std::uint32_t min_receivers = 0;
  std::uint32_t max_receivers = 0;
  bool hot_senders = false;
  TransferWidth width = TransferWidth::Word32;
  Pattern pattern = Pattern::Random;
  Sizes sizes = Sizes::Uniform;
};

/// The ordinary half of a paired-mixed phase.
constexpr ClassShape MIXED_ORDINARY{0, 1, 512, 1, 4, false, TransferWidth::Word32};

ClassShape shape_of(WorkloadClass workload) {
  using enum TransferWidth;
  switch (workload) {
    case WorkloadClass::Uniform:
      return {8192, 1, 256, 1, 1, false, Word32};
    case WorkloadClass::Multicast:
      return {4096, 1, 512, 1, 4, false, Word32};
    case WorkloadClass::HotSenders:
      return {4096, 1, 256, 1, 2, true, Word32};
    case WorkloadClass::Small:
      return {16384, 1, 16, 1, 1, false, Word32};
    case WorkloadClass::Paired:
      return {2048, 64, 512, 1, 4, false, Paired64};
    case WorkloadClass::AllToAll:
      return {10304, 8, 48, 7, 7, false, Word32, Pattern::AllToAll};
    case WorkloadClass::AllGather:
      return {1472, 16, 128, 7, 7, false, Word32, Pattern::AllGather};
    case WorkloadClass::Broadcast:
      return {1500, 32, 256, 6, 16, false, Word32};
    case WorkloadClass::Transpose:
      return {2812, 64, 512, 1, 1, false, Word32, Pattern::Transpose};
    case WorkloadClass::Halo:
      return {5736, 32, 256, 1, 1, false, Word32, Pattern::Halo};
    case WorkloadClass::LogNormal:
      return {8192, 1, LOG_NORMAL_MAX_WORDS, 1, 1, false, Word32, Pattern::Random,
              Sizes::LogNormal};
    case WorkloadClass::PairedMixed:
      return {4096, 64, 512, 1, 4, false, Paired64, Pattern::Random, Sizes::AlternatePaired};
    case WorkloadClass::Dense:
      return {65536, 1, 32, 1, 1, false, Word32};
  }
  // This is reached only for a value outside the named classes. Its zero default count makes
  // generate_workload return an empty list unless a count is given.
  return {};
}

/// A uniform draw from [0, bound), bound > 0. Rejection keeps it uniform and
/// the same on every platform, unlike std::uniform_int_distribution.
std::uint64_t draw_below(std::mt19937_64& random, std::uint64_t bound) {
  // threshold is 2^64 mod bound. Rejecting values below it leaves an accepted range whose length
  // is a multiple of bound. For bound 3, 2^64 mod 3 = 1, so only 0 is ever redrawn.
  const std::uint64_t threshold = (std::uint64_t{0} - bound) % bound;
  while (true) {
    const std::uint64_t value = random();
    if (value >= threshold) return value % bound;
  }
}

std::uint32_t draw_between(std::mt19937_64& random, std::uint32_t low, std::uint32_t high) {
  // The span is computed in 64 bits, so low 0 and high UINT32_MAX give a bound of 2^32 with no
  // wraparound. This requires low ≤ high.
  return low + static_cast<std::uint32_t>(draw_below(random, std::uint64_t{high} - low + 1));
}

std::uint16_t draw_tile(std::mt19937_64& random, std::size_t tile_count) {
  return static_cast<std::uint16_t>(draw_below(random, tile_count));
}

bool contains(const std::vector<std::uint16_t>& tiles, std::uint16_t tile) {
  return std::find(tiles.begin(), tiles.end(), tile) != tiles.end();
}

/// Per-tile running addresses, each in its own region.
class AddressRuns {
 public:
  explicit AddressRuns(std::size_t tile_count)
      : sources_(tile_count, SOURCE_BASE), destinations_(tile_count, DESTINATION_BASE) {}

  std::uint32_t take_source(std::uint16_t tile, std::uint32_t bytes, std::uint32_t alignment) {
    return take(sources_[tile], SOURCE_BASE, DESTINATION_BASE, bytes, alignment);
  }
  std::uint32_t take_destination(std::uint16_t tile, std::uint32_t bytes,
                                 std::uint32_t alignment) {
    return take(destinations_[tile], DESTINATION_BASE, ADDRESS_LIMIT, bytes, alignment);
  }

 private:
  /// The next `bytes` of a run in [base, limit); every transfer is far
  /// smaller than a region, so a restarted run always fits.
  static std::uint32_t take(std::uint32_t& next, std::uint32_t base, std::uint32_t limit,
                            std::uint32_t bytes, std::uint32_t alignment) {
    // next is rounded up to a multiple of alignment. With next 0x1006 and alignment 4, the start
    // becomes 0x1008.
    std::uint32_t start = (next + alignment - 1) / alignment * alignment;
    // When the aligned start or its end would pass the limit, the run restarts at base. Addresses
    // handed out earlier in the region are then given out again.
    if (start >= limit || bytes > limit - start) start = base;
    next = start + bytes;
    return start;
  }

  std::vector<std::uint32_t> sources_;
  std::vector<std::uint32_t> destinations_;
};

/// A standard normal draw (Box-Muller over two 53-bit uniform draws), so
/// that the same seed gives the same sizes wherever the library's own
/// distributions differ.
double draw_standard_normal(std::mt19937_64& random) {
  constexpr double SCALE = 1.0 / 9007199254740992.0;  // 2^-53
  // The shift keeps 53 bits. Adding 1 puts u1 in (0, 1], so log never receives zero; u2 stays in
  // [0, 1).
  const double u1 = (static_cast<double>(random() >> 11) + 1.0) * SCALE;
  const double u2 = static_cast<double>(random() >> 11) * SCALE;
  // Only the cosine half of the Box-Muller pair is used, so each call consumes exactly two engine
  // outputs.
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

class Generator {
 public:
  Generator(const Topology& topology, const ClassShape& shape, std::uint64_t seed)
      : topology_(topology),
        tile_count_(topology.tile_count()),
        shape_(shape),
        random_(seed),
        addresses_(tile_count_) {}

  Result<std::vector<TransferRequest>> run(std::size_t transfers) {
    // Hot senders are drawn before any request, so they take the first outputs of the seeded
    // stream.
    if (shape_.hot_senders) draw_hot_senders();
    requests_.reserve(transfers);
    // Whole rounds are appended, so the list can pass the target. One all-to-all round adds 56
    // requests per group.
    while (requests_.size() < transfers) {
      // On error the requests made so far are dropped and only the error is returned.
      if (auto added = next_round(); !added) return fail(added.error());
    }
    // This trims the tail of the last round. The address runs are not rewound, but the Generator
    // is not used again afterwards.
    requests_.resize(transfers);
    return std::move(requests_);
  }

 private:
  Status next_round() {
    switch (shape_.pattern) {
      case Pattern::Random:
        // The index is the number of requests already made. draw_sender and the paired-mixed
        // alternation use its parity.
        return add_random(requests_.size());
      case Pattern::AllToAll:
        for (const auto& group : groups()) {
          for (const std::uint16_t sender : group) {
            for (const std::uint16_t receiver : group) {
              // Each group of 8 yields 8 × 7 = 56 point-to-point requests, sender by sender.
              if (receiver != sender) add(sender, {receiver}, draw_words(), shape_.width);
            }
          }
        }
        return {};
      case Pattern::AllGather:
        for (const auto& group : groups()) {
          for (const std::uint16_t sender : group) {
            std::vector<std::uint16_t> others;
            for (const std::uint16_t receiver : group) {
              if (receiver != sender) others.push_back(receiver);
            }
            // Each group yields 8 multicasts with 7 receivers each.
            add(sender, std::move(others), draw_words(), shape_.width);
          }
        }
        return {};
      case Pattern::Transpose:
        add_transpose();
        return {};
      case Pattern::Halo:
        add_halo();
        return {};
    }
    return {};
  }

  /// The tiles in a fresh random order, cut into groups.
  std::vector<std::vector<std::uint16_t>> groups() {
    std::vector<std::uint16_t> tiles(tile_count_);
    for (std::size_t tile = 0; tile < tile_count_; ++tile) {
      tiles[tile] = static_cast<std::uint16_t>(tile);
    }
    // This is a Fisher–Yates shuffle that uses draw_below, so the same seed gives the same order
    // on every platform.
    for (std::size_t i = tiles.size(); i > 1; --i) {
      std::swap(tiles[i - 1], tiles[draw_below(random_, i)]);
    }
    std::vector<std::vector<std::uint16_t>> cut;
    // The stop condition admits only complete groups of GROUP_TILES. Trailing tiles sit out this
    // round.
    for (std::size_t first = 0; first + GROUP_TILES <= tiles.size(); first += GROUP_TILES) {
      cut.emplace_back(tiles.begin() + static_cast<std::ptrdiff_t>(first),
                       tiles.begin() + static_cast<std::ptrdiff_t>(first + GROUP_TILES));
    }
    return cut;
  }

  void add_transpose() {
    if (tile_count_ < std::size_t{TRANSPOSE_SIDE} * TRANSPOSE_SIDE) return;
    for (std::uint32_t row = 0; row < TRANSPOSE_SIDE; ++row) {
      for (std::uint32_t column = 0; column < TRANSPOSE_SIDE; ++column) {
        if (row == column) continue;
        // Tile (r, c) is index r × 38 + c. It sends to (c, r), whose index has row and column
        // swapped.
        add(static_cast<std::uint16_t>(row * TRANSPOSE_SIDE + column),
            {static_cast<std::uint16_t>(column * TRANSPOSE_SIDE + row)}, draw_words(),
            shape_.width);
      }
    }
  }

  void add_halo() {
    if (tile_count_ < std::size_t{HALO_ROWS} * HALO_COLUMNS) return;
    const auto tile = [](std::uint32_t row, std::uint32_t column) {
      return static_cast<std::uint16_t>(row * HALO_COLUMNS + column);
    };
    for (std::uint32_t row = 0; row < HALO_ROWS; ++row) {
      for (std::uint32_t column = 0; column < HALO_COLUMNS; ++column) {
        const std::uint16_t sender = tile(row, column);
        // Edge tiles add fewer requests: 2 at a corner, 3 along an edge and 4 inside.
        if (row > 0) add(sender, {tile(row - 1, column)}, draw_words(), shape_.width);
        if (row + 1 < HALO_ROWS) add(sender, {tile(row + 1, column)}, draw_words(), shape_.width);
        if (column > 0) add(sender, {tile(row, column - 1)}, draw_words(), shape_.width);
        if (column + 1 < HALO_COLUMNS) {
          add(sender, {tile(row, column + 1)}, draw_words(), shape_.width);
        }
      }
    }
  }

  void draw_hot_senders() {
    // Duplicate draws are thrown away. The loop ends because the target never exceeds the tile
    // count.
    while (hot_.size() < std::min(HOT_SENDERS, tile_count_)) {
      const std::uint16_t tile = draw_tile(random_, tile_count_);
      if (!contains(hot_, tile)) hot_.push_back(tile);
    }
  }

  /// Every other transfer of a hot-sender workload comes from a hot tile.
  std::uint16_t draw_sender(std::size_t index) {
    // Even indices take a hot tile. Odd indices draw from all tiles, which may also be hot.
    if (!hot_.empty() && index % 2 == 0) return hot_[draw_below(random_, hot_.size())];
    return draw_tile(random_, tile_count_);
  }

  std::uint32_t draw_words() { return draw_words(shape_); }

  std::uint32_t draw_words(const ClassShape& shape) {
    if (shape.sizes != Sizes::LogNormal) {
      return draw_between(random_, shape.min_words, shape.max_words);
    }
    // Rounding comes before the clamp. For z = −4, 32e^−4 ≈ 0.59 rounds to 1; very large z is
    // clamped to max_words.
    const double words = std::round(
        LOG_NORMAL_MEDIAN * std::exp(LOG_NORMAL_SIGMA * draw_standard_normal(random_)));
    return static_cast<std::uint32_t>(
        std::clamp(words, double(shape.min_words), double(shape.max_words)));
  }

  // The receivers are distinct, never the sender, and stay in the order they were drawn.
  std::vector<std::uint16_t> draw_receivers(std::uint16_t sender, std::uint32_t count) {
    std::vector<std::uint16_t> receivers;
    while (receivers.size() < count) {
      const std::uint16_t tile = draw_tile(random_, tile_count_);
      if (tile != sender && !contains(receivers, tile)) receivers.push_back(tile);
    }
    return receivers;
  }

  /// Whole pairs, none of them the sender's own.
  Result<std::vector<std::uint16_t>> draw_receiver_pairs(std::uint16_t sender,
                                                         std::uint32_t pairs) {
    // The sender's partner is looked up once so that the sender's whole pair can be excluded
    // below.
    const auto sender_partner = topology_.paired_logical(sender);
    if (!sender_partner) return fail(sender_partner.error());
    std::vector<std::uint16_t> receivers;
    // Each accepted tile adds itself and then its partner, so the vector holds pairs side by side
    // and its size is twice the pair count.
    while (receivers.size() < 2 * std::size_t{pairs}) {
      const std::uint16_t tile = draw_tile(random_, tile_count_);
      const auto partner = topology_.paired_logical(tile);
      if (!partner) return fail(partner.error());
      // The partner lookup happens before this check, so even a tile that is about to be skipped
      // fails the run if it has no partner.
      if (tile == sender || tile == *sender_partner || contains(receivers, tile)) continue;
      receivers.push_back(tile);
      receivers.push_back(*partner);
    }
    return receivers;
  }

  /// A paired count at which two controls of some receiver row would
  /// coincide cannot be planned (a few counts below 100 for the farther
  /// rows): such a count is drawn again.
  Result<std::uint32_t> plannable_units(std::uint16_t sender,
                                        std::span<const std::uint16_t> receivers,
                                        std::uint32_t units) {
    while (true) {
      // Only Schedule errors lead to a redraw; any other error ends the run.
      const auto plan = topology_.paired_multicast(sender, receivers, units);
      if (plan) return units;
      if (plan.error().kind() != ExchangeError::Kind::Schedule) return fail(plan.error());
      // The redraw uses the class shape. For PairedMixed the new count therefore comes from the
      // paired 64..512 range.
      units = draw_words();
    }
  }

  Status add_random(std::size_t index) {
    // Paired classes are paired on every index. PairedMixed is paired only on even indices.
    const bool paired = shape_.width == TransferWidth::Paired64 &&
                        (shape_.sizes != Sizes::AlternatePaired || index % 2 == 0);
    // The ordinary half of PairedMixed takes its sizes and receiver counts from MIXED_ORDINARY.
    // Every other request uses the class shape.
    const ClassShape& shape = paired || shape_.sizes != Sizes::AlternatePaired
                                  ? shape_
                                  : MIXED_ORDINARY;
    const std::uint16_t sender = draw_sender(index);
    std::uint32_t words = draw_words(shape);
    // On the paired path this counts receiver pairs, so a draw of 3 gives 6 receiver tiles.
    const std::uint32_t receivers = draw_between(random_, shape.min_receivers, shape.max_receivers);
    if (!paired) {
      add(sender, draw_receivers(sender, receivers), words, TransferWidth::Word32);
      return {};
    }
    auto pairs = draw_receiver_pairs(sender, receivers);
    if (!pairs) return fail(pairs.error());
    const auto units = plannable_units(sender, *pairs, words);
    if (!units) return fail(units.error());
    add(sender, std::move(*pairs), *units, TransferWidth::Paired64);
    return {};
  }

  /// The request with its addresses: the next free run of the sender's
  /// source region and of each receiver's destination region.
  void add(std::uint16_t sender, std::vector<std::uint16_t> receivers, std::uint32_t words,
           TransferWidth width) {
    TransferRequest request{.sender = sender,
                            .receivers = std::move(receivers),
                            .words = words,
                            .source_address = 0,
                            .destination_addresses = {},
                            .width = width};
    // The unit is both the byte size per word and the alignment. For example, 100 paired units
    // take 800 bytes aligned to 8.
    const std::uint32_t unit = width == TransferWidth::Paired64 ? 8 : 4;
    const std::uint32_t bytes = words * unit;
    request.source_address = addresses_.take_source(sender, bytes, unit);
    for (const std::uint16_t receiver : request.receivers) {
      // Each receiver gets its own destination run, in receiver order.
      request.destination_addresses.push_back(addresses_.take_destination(receiver, bytes, unit));
    }
    requests_.push_back(std::move(request));
  }

  const Topology& topology_;
  std::size_t tile_count_;
  ClassShape shape_;
  std::mt19937_64 random_;
  AddressRuns addresses_;
  // This stays empty unless the shape asks for hot senders, and draw_sender then draws from all
  // tiles.
  std::vector<std::uint16_t> hot_;
  std::vector<TransferRequest> requests_;
};

}  // namespace

// parse_workload_class matches by these strings, so each name must differ from every other.
std::string_view workload_name(WorkloadClass workload) {
  switch (workload) {
    case WorkloadClass::Uniform:
      return "uniform";
    case WorkloadClass::Multicast:
      return "multicast";
    case WorkloadClass::HotSenders:
      return "hot-senders";
    case WorkloadClass::Small:
      return "small";
    case WorkloadClass::Paired:
      return "paired";
    case WorkloadClass::AllToAll:
      return "all-to-all";
    case WorkloadClass::AllGather:
      return "all-gather";
    case WorkloadClass::Broadcast:
      return "broadcast";
    case WorkloadClass::Transpose:
      return "transpose";
    case WorkloadClass::Halo:
      return "halo";
    case WorkloadClass::LogNormal:
      return "log-normal";
    case WorkloadClass::PairedMixed:
      return "paired-mixed";
    case WorkloadClass::Dense:
      return "dense";
  }
  return "unknown";
}

std::optional<WorkloadClass> parse_workload_class(std::string_view name) {
  // This is a linear search over ALL_WORKLOAD_CLASSES. A class missing from that array can never
  // be parsed.
  for (const WorkloadClass workload : ALL_WORKLOAD_CLASSES) {
    if (workload_name(workload) == name) return workload;
  }
  return std::nullopt;
}

std::size_t default_transfer_count(WorkloadClass workload) { return shape_of(workload).transfers; }

Result<std::vector<TransferRequest>> generate_workload(const Topology& topology,
                                                       WorkloadClass workload, std::uint64_t seed,
                                                       std::optional<std::size_t> transfers) {
  const ClassShape shape = shape_of(workload);
  // Each call builds a fresh Generator seeded with seed, so equal arguments give equal requests.
  return Generator(topology, shape, seed).run(transfers.value_or(shape.transfers));
}

}  // namespace calden::workload
