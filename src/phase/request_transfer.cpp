/*
 * Turns one transfer request into the PreparedTransfer that the phase builder places.
 * transfer_of_request first checks the receiver and destination lists. plan_for then picks a
 * planner by width and receiver count, and patch_addresses writes the request's byte addresses
 * into the sender row and into each receiver row in receiver order. For a paired sender, its
 * partner tile becomes the one reserved tile. Any failure from the planners, the finaliser or the
 * patchers is passed on with its own error.
 */
#include "phase/request_transfer.hpp"

#include <optional>
#include <utility>

#include "calden/planning/plan_patching.hpp"

namespace calden::phase {
namespace {

/// One receiver of 32-bit words: the point-to-point plan, whose receiver row
/// becomes executable once it names the sender's physical tile.
Result<MulticastPlan> point_to_point_plan(const Topology& topology,
                                          const TransferRequest& request) {
  // The point-to-point receiver row is not yet executable: its first word is a patch index, and
  // finalize_point_receiver drops that word and writes the sender's physical tile into the source
  // select it names.
  auto plan = topology.point_to_point(request.sender, request.receivers.front(), request.words);
  if (!plan) return fail(plan.error());
  const auto source = topology.physical(request.sender);
  if (!source) return fail(source.error());
  const auto executable = finalize_point_receiver(plan->receivers.front(), *source);
  if (!executable) return fail(executable.error());
  plan->receivers.front() = *executable;
  return plan;
}

Result<MulticastPlan> plan_for(const Topology& topology, const TransferRequest& request) {
  if (request.width == TransferWidth::Paired64) {
    return topology.paired_multicast(request.sender, request.receivers, request.words);
  }
  // A Word32 request to one receiver takes the point-to-point plan; two or more take the multicast
  // planner with a schedule offset of 0.
  if (request.receivers.size() == 1) return point_to_point_plan(topology, request);
  return topology.multicast(request.sender, request.receivers, request.words, 0);
}

Status patch_addresses(MulticastPlan& plan, const TransferRequest& request) {
  if (auto patched = patch_sender_address(plan.sender, request.source_address); !patched) {
    return patched;
  }
  // destination_addresses[i] goes to receiver row i, which matches receivers[i] because the
  // planners build or fill their receiver rows in the request's receiver order.
  for (std::size_t i = 0; i < plan.receivers.size(); ++i) {
    if (auto patched = patch_receiver_address(plan.receivers[i], request.destination_addresses[i]);
        !patched) {
      return patched;
    }
  }
  return {};
}

}  // namespace

Result<PreparedTransfer> transfer_of_request(const Topology& topology,
                                             const TransferRequest& request) {
  // This check runs before planning so that receivers.front() and destination_addresses[i] are
  // only read within bounds.
  if (request.receivers.empty() ||
      request.destination_addresses.size() != request.receivers.size()) {
    return fail(ExchangeError::receiver_set());
  }
  auto plan = plan_for(topology, request);
  if (!plan) return fail(plan.error());
  if (auto patched = patch_addresses(*plan, request); !patched) return fail(patched.error());

  std::optional<std::uint16_t> partner;
  if (request.width == TransferWidth::Paired64) {
    const auto found = topology.paired_logical(request.sender);
    if (!found) return fail(found.error());
    partner = *found;
  }
  // A Paired64 request reserves exactly one extra tile, the sender's partner; a Word32 request
  // passes an empty span.
  const std::span<const std::uint16_t> reserved =
      partner ? std::span<const std::uint16_t>(&*partner, 1) : std::span<const std::uint16_t>();
  return PreparedTransfer(request.sender, reserved, request.receivers, std::move(*plan),
                          request.words);
}

}  // namespace calden::phase
