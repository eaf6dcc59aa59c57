#include "phase/request_split.hpp"

#include <algorithm>
#include <cstdint>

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

  [[nodiscard]] std::uint64_t busiest() const {
    std::uint64_t load = 0;
    for (std::size_t tile = 0; tile < sent.size(); ++tile) {
      load = std::max({load, sent[tile], received[tile]});
    }
    return load;
  }

  static void grow(std::vector<std::uint64_t>& loads, std::uint16_t tile, std::uint64_t units) {
    if (tile < loads.size()) loads[tile] = checked::add(loads[tile], units).value_or(loads[tile]);
  }

  std::vector<std::uint64_t> sent;
  std::vector<std::uint64_t> received;
};

/// How many parts the request becomes: enough for parts of at most
/// SPLIT_PART_RECEIVERS receivers, fewer when its sender would pass
/// `ceiling` by sending them all.
std::size_t part_count(const TransferRequest& request, std::uint64_t sender_load,
                       std::uint64_t ceiling) {
  if (request.width != TransferWidth::Word32 || request.words == 0) return 1;
  const std::size_t wanted =
      (request.receivers.size() + SPLIT_PART_RECEIVERS - 1) / SPLIT_PART_RECEIVERS;
  const std::uint64_t room = ceiling - std::min(ceiling, sender_load);
  const std::uint64_t extra_sends = room / request.words;
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, 1 + extra_sends));
}

/// Part `part` of `parts` near-equal runs of the request's receivers.
TransferRequest part_of(const TransferRequest& request, std::size_t part, std::size_t parts) {
  const std::size_t count = request.receivers.size();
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

}  // namespace

std::optional<TransferSet> split_wide_multicasts(const Topology& topology,
                                                 std::span<const TransferRequest> requests,
                                                 const TransferSet& whole) {
  TileLoads loads(topology.tile_count());
  for (const PreparedTransfer& transfer : whole.transfers) loads.add(transfer);
  const std::uint64_t ceiling = loads.busiest();

  TransferSet split;
  bool any = false;
  for (std::size_t t = 0; t < whole.transfers.size(); ++t) {
    const std::size_t r = whole.requests[t];
    const TransferRequest& request = requests[r];
    const std::size_t parts =
        request.sender < loads.sent.size()
            ? part_count(request, loads.sent[request.sender], ceiling)
            : 1;
    auto prepared = parts > 1 ? prepared_parts(topology, request, parts) : std::nullopt;
    if (!prepared) {
      split.transfers.push_back(whole.transfers[t]);
      split.requests.push_back(r);
      continue;
    }
    any = true;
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
