// calden-example: lays out one exchange phase on the t1472 chip the way a
// compiler would - plan each transfer, patch its addresses, place it at the
// earliest offset, finish the phase - then the host exchange of one tile.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <span>
#include <vector>

#include "calden/calden.hpp"

namespace {

using calden::Result;
using calden::Status;
using calden::Word;

void print_words(const char* label, std::span<const Word> words) {
  std::printf("  %-22s", label);
  for (const Word word : words) std::printf(" %08x", word);
  std::printf("\n");
}

/// A planned transfer with its tiles, ready to be placed.
struct Transfer {
  std::uint16_t source;
  std::vector<std::uint16_t> reserved;
  std::vector<std::uint16_t> receivers;
  calden::MulticastPlan plan;
  std::uint32_t words;
};

Status patch(calden::MulticastPlan& plan, std::uint32_t source_address,
             std::uint32_t destination_address) {
  if (auto patched = calden::patch_sender_address(plan.sender, source_address); !patched) {
    return patched;
  }
  for (calden::Row& row : plan.receivers) {
    if (auto patched = calden::patch_receiver_address(row, destination_address); !patched) {
      return patched;
    }
  }
  return {};
}

/// One point-to-point plan: its two rows and their timing.
Status show_point_to_point(const calden::Topology& topology) {
  const auto plan = topology.point_to_point(0, 1286, 100);
  if (!plan) return calden::fail(plan.error());
  const auto source = topology.physical(0);
  if (!source) return calden::fail(source.error());
  const auto receiver = calden::finalize_point_receiver(plan->receivers.front(), *source);
  if (!receiver) return calden::fail(receiver.error());
  const auto sender_timing = calden::sender_row_timing(plan->sender, 0);
  if (!sender_timing) return calden::fail(sender_timing.error());
  const auto receiver_timing = calden::receive_row_timing(*receiver, 0);
  if (!receiver_timing) return calden::fail(receiver_timing.error());

  std::printf("Point-to-point, 100 words from logical tile 0 to logical tile 1286\n");
  print_words("sender row:", plan->sender);
  print_words("receiver row:", *receiver);
  std::cout << "  sender timing:   " << *sender_timing << "\n"
            << "  receiver timing: " << *receiver_timing << "\n\n";
  return {};
}

Result<Transfer> plan_phase_transfer(const calden::Topology& topology, std::uint16_t source,
                                     std::vector<std::uint16_t> receivers, std::uint32_t words,
                                     std::uint32_t source_address,
                                     std::uint32_t destination_address) {
  auto plan = topology.multicast(source, receivers, words, 0);
  if (!plan) return calden::fail(plan.error());
  if (auto patched = patch(*plan, source_address, destination_address); !patched) {
    return calden::fail(patched.error());
  }
  return Transfer{source, {}, std::move(receivers), std::move(*plan), words};
}

Result<Transfer> plan_paired_transfer(const calden::Topology& topology, std::uint16_t source,
                                      std::vector<std::uint16_t> receivers, std::uint32_t words,
                                      std::uint32_t source_address,
                                      std::uint32_t destination_address) {
  const auto partner = topology.paired_logical(source);
  if (!partner) return calden::fail(partner.error());
  auto plan = topology.paired_multicast(source, receivers, words);
  if (!plan) return calden::fail(plan.error());
  if (auto patched = patch(*plan, source_address, destination_address); !patched) {
    return calden::fail(patched.error());
  }
  return Transfer{source, {*partner}, std::move(receivers), std::move(*plan), words};
}

Status place(calden::PhaseProgramBuilder& builder, const Transfer& t) {
  const auto offset =
      builder.earliest_transfer_offset(t.source, t.reserved, t.receivers, t.plan, t.words, 0);
  if (!offset) return calden::fail(offset.error());
  const auto timing =
      builder.append_transfer_at(t.source, t.reserved, t.receivers, t.plan, *offset, t.words);
  if (!timing) return calden::fail(timing.error());
  return {};
}

void print_listing(std::span<const Word> program) {
  const auto listing = calden::diagnostic::diagnose_plan_program(program, std::nullopt);
  if (!listing) {
    std::cout << "  cannot decode: " << listing.error() << "\n";
    return;
  }
  for (const auto& instruction : listing->instructions) {
    std::printf("  %4u  [%5u, %5u)  %08x  ", instruction.word_offset, instruction.start_cycle,
                instruction.end_cycle, program[instruction.word_offset]);
    std::cout << instruction.operation << "\n";
  }
  std::printf("  total: %u cycles, %u words\n\n", listing->event_cycles, listing->row_words);
}

/// A whole phase: every tile sends a block to its neighbour, one tile fans
/// out to four others, and one tile sends to a receiver pair.
Status build_phase(const calden::Topology& topology) {
  const auto tiles = static_cast<std::uint16_t>(topology.tile_count());
  calden::PhaseProgramBuilder builder(tiles);
  std::size_t transfers = 0;
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    const auto next = static_cast<std::uint16_t>((tile + 1) % tiles);
    const auto ring = plan_phase_transfer(topology, tile, {next}, 64, 0x10000, 0x20000);
    if (!ring) return calden::fail(ring.error());
    if (auto placed = place(builder, *ring); !placed) return placed;
    ++transfers;
  }
  const auto fan_out = plan_phase_transfer(topology, 0, {100, 200, 300, 400}, 128, 0x11000, 0x30000);
  if (!fan_out) return calden::fail(fan_out.error());
  if (auto placed = place(builder, *fan_out); !placed) return placed;
  ++transfers;
  const auto paired = plan_paired_transfer(topology, 736, {900, 901}, 256, 0x12000, 0x40000);
  if (!paired) return calden::fail(paired.error());
  if (auto placed = place(builder, *paired); !placed) return placed;
  ++transfers;

  const auto phase = std::move(builder).finish();
  if (!phase) return calden::fail(phase.error());
  std::size_t programs = 0;
  std::size_t total_words = 0;
  std::size_t smallest = SIZE_MAX;
  std::size_t largest = 0;
  for (const auto& program : phase->programs) {
    if (!program) continue;
    ++programs;
    total_words += program->size();
    smallest = std::min(smallest, program->size());
    largest = std::max(largest, program->size());
  }
  std::printf("Phase on t1472\n");
  std::printf("  transfers placed:      %zu\n", transfers);
  std::printf("  phase horizon:         %u cycles\n", phase->event_cycles);
  std::printf("  tiles with a program:  %zu\n", programs);
  std::printf("  program sizes (words): smallest %zu, largest %zu, total %zu\n\n", smallest,
              largest, total_words);
  std::printf("Program of logical tile 0 (ring sender and receiver, fan-out sender)\n");
  print_listing(*phase->programs[0]);
  return {};
}

void print_program(const char* title, std::span<const Word> instructions,
                   std::span<const Word> packet_words) {
  std::printf("  %s\n", title);
  print_words("instructions:", instructions);
  if (!packet_words.empty()) print_words("packet words:", packet_words);
}

/// Host exchange of logical tile 100: 64 bytes to the host and 64 bytes back.
Status host_exchange(const calden::Topology& topology) {
  const auto target = topology.physical(100);
  if (!target) return calden::fail(target.error());
  const auto hierarchy = calden::host_hierarchy(*target);
  if (!hierarchy) return calden::fail(hierarchy.error());
  std::printf("Host exchange of logical tile 100 (physical %u, xreq tile %u)\n", *target,
              hierarchy->xreq_physical_tile);

  const auto xreq = calden::assemble_host_xreq_program(*target, 0x50120);
  if (!xreq) return calden::fail(xreq.error());
  const auto wrapped_xreq =
      calden::wrap_host_xreq_operation(hierarchy->xreq_physical_tile, xreq->instructions);
  if (!wrapped_xreq) return calden::fail(wrapped_xreq.error());
  print_program("xreq program, wrapped for the xreq tile", *wrapped_xreq, xreq->packet_words);

  const auto to_host =
      calden::assemble_tile_to_host_target_program(*target, 0x50120, 64, 64, 0x50160, 0x50180);
  if (!to_host) return calden::fail(to_host.error());
  const auto wrapped_to_host = calden::wrap_host_target_operation(*target, to_host->instructions);
  if (!wrapped_to_host) return calden::fail(wrapped_to_host.error());
  print_program("tile-to-host, 64 bytes to host offset 64", *wrapped_to_host,
                to_host->packet_words);

  const auto to_tile =
      calden::assemble_host_to_tile_target_program(*target, 0x50120, 64, 64, 0x50170);
  if (!to_tile) return calden::fail(to_tile.error());
  const auto wrapped_to_tile = calden::wrap_host_target_operation(*target, to_tile->instructions);
  if (!wrapped_to_tile) return calden::fail(wrapped_to_tile.error());
  print_program("host-to-tile, 64 bytes from host offset 64", *wrapped_to_tile,
                to_tile->packet_words);
  return {};
}

}  // namespace

int main() {
  const calden::Topology topology = calden::Topology::t1472();
  for (const auto step : {show_point_to_point, build_phase, host_exchange}) {
    if (auto done = step(topology); !done) {
      std::cerr << "calden-example: " << done.error() << "\n";
      return 1;
    }
  }
  return 0;
}
