/*
 * Builds the transfer sets a phase can be placed as, each keeping `requests` parallel to
 * `transfers` so every prepared transfer maps back to its request: one whole transfer per request;
 * multicasts cut into runs of receivers; and long 32-bit transfers halved in time.
 * `whole_transfers` comes first, and both splitters read its set and its request indices. A
 * request whose parts or halves cannot be prepared stays whole in the split set, and a splitter
 * returns absent when its set would not be worth placing. `mostly_exchanges` decides whether the
 * halves are placed before the whole transfers.
 */
#include "phase/request_split.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "lib/checked.hpp"
#include "phase/request_transfer.hpp"

namespace calden::phase {
namespace {

/// Units each tile sends and receives over the requests, a paired sender's
/// partner counted as busy both ways while its pair sends.
struct TileLoads {
  explicit TileLoads(std::size_t tile_count) : sent(tile_count, 0), received(tile_count, 0) {}

  void add(const PreparedTransfer& transfer) {
    const std::uint64_t units = transfer.words();
    grow(sent, transfer.source(), units);
    for (const std::uint16_t tile : transfer.reserved_tiles()) {
      grow(sent, tile, units);
      grow(received, tile, units);
    }
    for (const std::uint16_t tile : transfer.receivers()) grow(received, tile, units);
  }

  // The heaviest single direction on any tile; the splitter compares each sender's outgoing load
  // against a share of this.
  [[nodiscard]] std::uint64_t busiest() const {
    std::uint64_t load = 0;
    for (std::size_t tile = 0; tile < sent.size(); ++tile) {
      load = std::max({load, sent[tile], received[tile]});
    }
    return load;
  }

  // A tile past the vector is ignored, and a sum past 64 bits leaves the load unchanged rather
  // than wrapping.
  static void grow(std::vector<std::uint64_t>& loads, std::uint16_t tile, std::uint64_t units) {
    if (tile < loads.size()) loads[tile] = checked::add(loads[tile], units).value_or(loads[tile]);
  }

  std::vector<std::uint64_t> sent;
  std::vector<std::uint64_t> received;
};

/// The most receivers of a part of a split multicast to `receivers` tiles,
/// and the load its sender may reach by sending the parts, given the busiest
/// tile's load.
struct PartLimits {
  std::size_t receivers = 0;
  std::uint64_t sender_load = 0;
};

// Narrow multicasts get a lower sender limit (a share of the busiest load) than wider ones, which
// may load their sender up to the busiest tile itself.
PartLimits part_limits(std::size_t receivers, std::uint64_t busiest) {
  if (receivers >= WIDE_MULTICAST_RECEIVERS) return {WIDE_PART_RECEIVERS, busiest};
  if (receivers > SPLIT_PART_RECEIVERS) return {SPLIT_PART_RECEIVERS, busiest};
  return {NARROW_PART_RECEIVERS, busiest / NARROW_SENDER_SHARE};
}

/// How many parts the request becomes: enough for parts of at most
/// `part_limits` receivers, fewer when its sender would pass its load limit
/// by sending them all.
std::size_t part_count(const TransferRequest& request, std::uint64_t sender_load,
                       std::uint64_t busiest) {
  // Only non-empty 32-bit requests split; a request with no receivers yields 0 parts, which the
  // caller treats like 1.
  if (request.width != TransferWidth::Word32 || request.words == 0) return 1;
  const std::size_t receivers = request.receivers.size();
  const PartLimits limits = part_limits(receivers, busiest);
  // Ceiling division: 10 receivers at most 4 per part give 3 parts.
  const std::size_t wanted = (receivers + limits.receivers - 1) / limits.receivers;
  // Floored at zero, so a sender already past its limit gets no extra sends and the request stays
  // whole.
  const std::uint64_t room = limits.sender_load - std::min(limits.sender_load, sender_load);
  const std::uint64_t extra_sends = room / request.words;
  // Each part resends all the words, so each part beyond the first costs `words` more on the
  // sender: limit 250, sender at 100 and 60 words leave room for 2 extra sends, so 1 + 2 = 3
  // parts.
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, 1 + extra_sends));
}

/// Part `part` of `parts` near-equal runs of the request's receivers.
TransferRequest part_of(const TransferRequest& request, std::size_t part, std::size_t parts) {
  const std::size_t count = request.receivers.size();
  // Integer bounds spread the remainder: 10 receivers in 3 parts give [0,3), [3,6), [6,10);
  // destination addresses are cut at the same indices as receivers.
  const std::size_t first = part * count / parts;
  const std::size_t end = (part + 1) * count / parts;
  const auto from = static_cast<std::ptrdiff_t>(first);
  const auto to = static_cast<std::ptrdiff_t>(end);
  return {.sender = request.sender,
          .receivers = {request.receivers.begin() + from, request.receivers.begin() + to},
          .words = request.words,
          .source_address = request.source_address,
          .destination_addresses = {request.destination_addresses.begin() + from,
                                    request.destination_addresses.begin() + to},
          .width = request.width};
}

/// The request's parts, prepared; absent when one of them cannot be.
std::optional<std::vector<PreparedTransfer>> prepared_parts(const Topology& topology,
                                                            const TransferRequest& request,
                                                            std::size_t parts) {
  std::vector<PreparedTransfer> prepared;
  prepared.reserve(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    auto transfer = transfer_of_request(topology, part_of(request, part, parts));
    if (!transfer) return std::nullopt;
    prepared.push_back(std::move(*transfer));
  }
  return prepared;
}

/// Words [first, end) of the request, its addresses advanced past the
/// words before them; absent when an address would pass 2^32.
std::optional<TransferRequest> words_of(const TransferRequest& request, std::uint32_t first,
                                        std::uint32_t end) {
  constexpr std::uint32_t WORD_BYTES = 4;
  // Addresses are in bytes, so skipping 1000 words moves the source and every destination by 4000.
  const auto skipped = checked::mul(first, WORD_BYTES);
  if (!skipped) return std::nullopt;
  TransferRequest part = request;
  part.words = end - first;
  const auto source = checked::add(request.source_address, *skipped);
  if (!source) return std::nullopt;
  part.source_address = *source;
  for (std::uint32_t& destination : part.destination_addresses) {
    const auto moved = checked::add(destination, *skipped);
    if (!moved) return std::nullopt;
    destination = *moved;
  }
  return part;
}

/// Whether `split_long_transfers` halves the request.
bool halved(const TransferRequest& request) {
  return request.width == TransferWidth::Word32 && request.words / 2 >= TIME_PART_WORDS;
}

/// The request's halves in time, prepared; absent when one cannot be.
std::optional<std::vector<PreparedTransfer>> prepared_halves(const Topology& topology,
                                                             const TransferRequest& request) {
  // An odd count gives the extra word to the second half: 7 words become 3 and 4.
  const std::uint32_t middle = request.words / 2;
  std::vector<PreparedTransfer> prepared;
  prepared.reserve(2);
  for (const auto& [first, end] : {std::pair{0u, middle}, std::pair{middle, request.words}}) {
    const auto words = words_of(request, first, end);
    if (!words) return std::nullopt;
    auto transfer = transfer_of_request(topology, *words);
    if (!transfer) return std::nullopt;
    prepared.push_back(std::move(*transfer));
  }
  return prepared;
}

}  // namespace

std::optional<TransferSet> split_long_transfers(const Topology& topology,
                                                std::span<const TransferRequest> requests,
                                                const TransferSet& whole) {
  const auto halved_at = [&](std::size_t t) { return halved(requests[whole.requests[t]]); };
  std::size_t halved_count = 0;
  for (std::size_t t = 0; t < whole.transfers.size(); ++t) if (halved_at(t)) ++halved_count;
  // A pass costs as much whatever it splits: too few halves cannot pay.
  if (halved_count == 0 || halved_count * FEWEST_HALVED_SHARE < whole.transfers.size()) {
    return std::nullopt;
  }
  TransferSet split;
  for (std::size_t t = 0; t < whole.transfers.size(); ++t) {
    const std::size_t r = whole.requests[t];
    // A request whose halves fail to prepare is kept as its whole transfer, with its request index
    // unchanged.
    auto prepared = halved_at(t) ? prepared_halves(topology, requests[r]) : std::nullopt;
    if (!prepared) {
      split.transfers.push_back(whole.transfers[t]);
      split.requests.push_back(r);
      continue;
    }
    for (PreparedTransfer& part : *prepared) {
      split.transfers.push_back(std::move(part));
      split.requests.push_back(r);
    }
  }
  return split;
}

bool mostly_exchanges(std::span<const TransferRequest> requests) {
  using Link = std::pair<std::uint16_t, std::uint16_t>;
  std::vector<Link> links;
  for (const TransferRequest& request : requests) {
    // Only unicasts form links; the reverse link found below may belong to any unicast, halved or
    // not.
    if (request.receivers.size() == 1) links.emplace_back(request.sender, request.receivers[0]);
  }
  std::sort(links.begin(), links.end());
  std::size_t halved_count = 0;
  std::size_t exchanged = 0;
  for (const TransferRequest& request : requests) {
    if (!halved(request)) continue;
    ++halved_count;
    if (request.receivers.size() != 1) continue;
    const Link back{request.receivers[0], request.sender};
    if (std::binary_search(links.begin(), links.end(), back)) ++exchanged;
  }
  // At least half the halved requests must have a return unicast: 2 of 3 passes, since 4 >= 3.
  return halved_count > 0 && exchanged * 2 >= halved_count;
}

std::expected<TransferSet, PhasePlanError> whole_transfers(
    const Topology& topology, std::span<const TransferRequest> requests) {
  TransferSet whole;
  whole.transfers.reserve(requests.size());
  whole.requests.reserve(requests.size());
  for (std::size_t r = 0; r < requests.size(); ++r) {
    auto prepared = transfer_of_request(topology, requests[r]);
    // Fails at the first request that cannot be prepared, reporting that request's index.
    if (!prepared) return std::unexpected(PhasePlanError{r, prepared.error()});
    whole.transfers.push_back(std::move(*prepared));
    whole.requests.push_back(r);
  }
  return whole;
}

std::optional<TransferSet> split_multicasts(const Topology& topology,
                                                 std::span<const TransferRequest> requests,
                                                 const TransferSet& whole) {
  TileLoads loads(topology.tile_count());
  for (const PreparedTransfer& transfer : whole.transfers) loads.add(transfer);
  // The busiest load is taken once from the whole transfers and is not raised as parts are added,
  // so every request is measured against the same limit.
  const std::uint64_t busiest = loads.busiest();

  // The whole transfers are copied only once a request is split: a phase
  // with no wide multicast costs no copy.
  TransferSet split;
  bool any = false;
  for (std::size_t t = 0; t < whole.transfers.size(); ++t) {
    const std::size_t r = whole.requests[t];
    const TransferRequest& request = requests[r];
    // A sender outside the topology's tiles is never split.
    const std::size_t parts =
        request.sender < loads.sent.size()
            ? part_count(request, loads.sent[request.sender], busiest)
            : 1;
    auto prepared = parts > 1 ? prepared_parts(topology, request, parts) : std::nullopt;
    if (!prepared) {
      if (any) {
        split.transfers.push_back(whole.transfers[t]);
        split.requests.push_back(r);
      }
      continue;
    }
    // On the first split, the transfers before it are copied at once; later unsplit ones are
    // appended one by one.
    if (!any) {
      const auto copied = static_cast<std::ptrdiff_t>(t);
      split.transfers.assign(whole.transfers.begin(), whole.transfers.begin() + copied);
      split.requests.assign(whole.requests.begin(), whole.requests.begin() + copied);
    }
    any = true;
    // Each extra part resends the words from the same sender, so its load grows here and its later
    // requests find less room to split.
    TileLoads::grow(loads.sent, request.sender, std::uint64_t{request.words} * (parts - 1));
    for (PreparedTransfer& part : *prepared) {
      split.transfers.push_back(std::move(part));
      split.requests.push_back(r);
    }
  }
  if (!any) return std::nullopt;
  return split;
}

}  // namespace calden::phase
