#include "workload/phase_workload.hpp"

#include <algorithm>
#include <random>

namespace calden::workload {
namespace {

constexpr std::size_t HOT_SENDERS = 64;

struct ClassShape {
  std::size_t transfers = 0;
  std::uint32_t min_words = 0;
  std::uint32_t max_words = 0;
  /// Receiver tiles, or receiver pairs for `Paired64`.
  std::uint32_t min_receivers = 0;
  std::uint32_t max_receivers = 0;
  bool hot_senders = false;
  TransferWidth width = TransferWidth::Word32;
};

ClassShape shape_of(WorkloadClass workload) {
  switch (workload) {
    case WorkloadClass::Uniform:
      return {8192, 1, 256, 1, 1, false, TransferWidth::Word32};
    case WorkloadClass::Multicast:
      return {4096, 1, 512, 1, 4, false, TransferWidth::Word32};
    case WorkloadClass::HotSenders:
      return {4096, 1, 256, 1, 2, true, TransferWidth::Word32};
    case WorkloadClass::Small:
      return {16384, 1, 16, 1, 1, false, TransferWidth::Word32};
    case WorkloadClass::Paired:
      return {2048, 64, 512, 1, 4, false, TransferWidth::Paired64};
  }
  return {};
}

/// A uniform draw from [0, bound), bound > 0. Rejection keeps it uniform and
/// the same on every platform, unlike std::uniform_int_distribution.
std::uint64_t draw_below(std::mt19937_64& random, std::uint64_t bound) {
  const std::uint64_t threshold = (std::uint64_t{0} - bound) % bound;
  while (true) {
    const std::uint64_t value = random();
    if (value >= threshold) return value % bound;
  }
}

std::uint32_t draw_between(std::mt19937_64& random, std::uint32_t low, std::uint32_t high) {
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
    std::uint32_t start = (next + alignment - 1) / alignment * alignment;
    if (start >= limit || bytes > limit - start) start = base;
    next = start + bytes;
    return start;
  }

  std::vector<std::uint32_t> sources_;
  std::vector<std::uint32_t> destinations_;
};

class Generator {
 public:
  Generator(const Topology& topology, const ClassShape& shape, std::uint64_t seed)
      : topology_(topology),
        tile_count_(topology.tile_count()),
        shape_(shape),
        random_(seed),
        addresses_(tile_count_) {}

  Result<std::vector<TransferRequest>> run(std::size_t transfers) {
    if (shape_.hot_senders) draw_hot_senders();
    std::vector<TransferRequest> requests;
    requests.reserve(transfers);
    for (std::size_t t = 0; t < transfers; ++t) {
      auto request = next_request(t);
      if (!request) return fail(request.error());
      requests.push_back(std::move(*request));
    }
    return requests;
  }

 private:
  void draw_hot_senders() {
    while (hot_.size() < std::min(HOT_SENDERS, tile_count_)) {
      const std::uint16_t tile = draw_tile(random_, tile_count_);
      if (!contains(hot_, tile)) hot_.push_back(tile);
    }
  }

  /// Every other transfer of a hot-sender workload comes from a hot tile.
  std::uint16_t draw_sender(std::size_t index) {
    if (!hot_.empty() && index % 2 == 0) return hot_[draw_below(random_, hot_.size())];
    return draw_tile(random_, tile_count_);
  }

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
    const auto sender_partner = topology_.paired_logical(sender);
    if (!sender_partner) return fail(sender_partner.error());
    std::vector<std::uint16_t> receivers;
    while (receivers.size() < 2 * std::size_t{pairs}) {
      const std::uint16_t tile = draw_tile(random_, tile_count_);
      const auto partner = topology_.paired_logical(tile);
      if (!partner) return fail(partner.error());
      if (tile == sender || tile == *sender_partner || contains(receivers, tile)) continue;
      receivers.push_back(tile);
      receivers.push_back(*partner);
    }
    return receivers;
  }

  /// A paired count at which two controls of some receiver row would
  /// coincide cannot be planned (a few counts below 100 for the farther
  /// rows): such a count is drawn again.
  Status redraw_unplannable_units(TransferRequest& request) {
    while (true) {
      const auto plan =
          topology_.paired_multicast(request.sender, request.receivers, request.words);
      if (plan) return {};
      if (plan.error().kind() != ExchangeError::Kind::Schedule) return fail(plan.error());
      request.words = draw_between(random_, shape_.min_words, shape_.max_words);
    }
  }

  Result<TransferRequest> next_request(std::size_t index) {
    TransferRequest request;
    request.width = shape_.width;
    request.sender = draw_sender(index);
    request.words = draw_between(random_, shape_.min_words, shape_.max_words);
    const std::uint32_t receivers =
        draw_between(random_, shape_.min_receivers, shape_.max_receivers);
    if (shape_.width == TransferWidth::Paired64) {
      auto pairs = draw_receiver_pairs(request.sender, receivers);
      if (!pairs) return fail(pairs.error());
      request.receivers = std::move(*pairs);
      if (auto redrawn = redraw_unplannable_units(request); !redrawn) return fail(redrawn.error());
    } else {
      request.receivers = draw_receivers(request.sender, receivers);
    }
    const std::uint32_t unit = shape_.width == TransferWidth::Paired64 ? 8 : 4;
    const std::uint32_t bytes = request.words * unit;
    request.source_address = addresses_.take_source(request.sender, bytes, unit);
    for (const std::uint16_t receiver : request.receivers) {
      request.destination_addresses.push_back(addresses_.take_destination(receiver, bytes, unit));
    }
    return request;
  }

  const Topology& topology_;
  std::size_t tile_count_;
  ClassShape shape_;
  std::mt19937_64 random_;
  AddressRuns addresses_;
  std::vector<std::uint16_t> hot_;
};

}  // namespace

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
  }
  return "unknown";
}

std::optional<WorkloadClass> parse_workload_class(std::string_view name) {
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
  return Generator(topology, shape, seed).run(transfers.value_or(shape.transfers));
}

}  // namespace calden::workload
