// calden-example: lays out one exchange phase on the t1472 chip the way a
// compiler would - a list of transfers in, a short checked phase out, proved
// on the simulated fabric - then the host exchange of one tile.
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

// The label is padded to 22 columns and each word is printed as eight hex digits, so rows with
// different labels line up.
void print_words(const char* label, std::span<const Word> words) {
  std::printf("  %-22s", label);
  for (const Word word : words) std::printf(" %08x", word);
  std::printf("\n");
}

/// One point-to-point plan: its two rows and their timing.
Status show_point_to_point(const calden::Topology& topology) {
  // Plans 100 words from logical tile 0 to logical tile 1286.
  const auto plan = topology.point_to_point(0, 1286, 100);
  if (!plan) return calden::fail(plan.error());
  const auto source = topology.physical(0);
  if (!source) return calden::fail(source.error());
  // The plan's receiver row is finalized with the physical number of the source tile. Both the
  // printout and the receiver timing use this finalized row, not the raw plan row.
  const auto receiver = calden::finalize_point_receiver(plan->receivers.front(), *source);
  if (!receiver) return calden::fail(receiver.error());
  // Both rows are timed from the same start value 0, so the two timings printed below can be read
  // side by side.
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

void print_listing(std::span<const Word> program) {
  const auto listing = calden::diagnostic::diagnose_plan_program(program, std::nullopt);
  if (!listing) {
    std::cout << "  cannot decode: " << listing.error() << "\n";
    return;
  }
  for (const auto& instruction : listing->instructions) {
    // Each line shows the instruction's word offset, its half-open cycle range, the raw program
    // word at that offset, and the decoded operation.
    std::printf("  %4u  [%5u, %5u)  %08x  ", instruction.word_offset, instruction.start_cycle,
                instruction.end_cycle, program[instruction.word_offset]);
    std::cout << instruction.operation << "\n";
  }
  std::printf("  total: %u cycles, %u words\n\n", listing->event_cycles, listing->row_words);
}

/// A whole phase as a compiler hands it over: every tile sends a block to
/// its neighbour, one tile fans out to four others, and one tile sends to a
/// receiver pair in 64-bit units.
std::vector<calden::TransferRequest> phase_requests(std::uint16_t tiles) {
  std::vector<calden::TransferRequest> requests;
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    // The modulo closes the ring. With 1472 tiles, tile 1471 sends to tile 0, so every tile
    // receives exactly one ring block at 0x20000.
    const auto next = static_cast<std::uint16_t>((tile + 1) % tiles);
    requests.push_back({tile, {next}, 64, 0x10000, {0x20000}, calden::TransferWidth::Word32});
  }
  // Tile 0 also fans out 128 words from a second source address. Its four receivers all write at
  // 0x30000 on their own tiles, which is clear of the ring's 0x20000.
  requests.push_back({0,
                      {100, 200, 300, 400},
                      128,
                      0x11000,
                      {0x30000, 0x30000, 0x30000, 0x30000},
                      calden::TransferWidth::Word32});
  // Tile 736 sends 256 units to tiles 900 and 901 in 64-bit paired width, both at 0x40000.
  requests.push_back(
      {736, {900, 901}, 256, 0x12000, {0x40000, 0x40000}, calden::TransferWidth::Paired64});
  return requests;
}

/// Plans and places the phase in one call, then runs it on the simulated
/// fabric to prove that every word lands where it belongs.
Status build_phase(const calden::Topology& topology) {
  const auto requests = phase_requests(static_cast<std::uint16_t>(topology.tile_count()));
  // Planning and placement happen in this one call with default options.
  const auto plan = calden::plan_phase(topology, requests);
  if (!plan) {
    std::cerr << "calden-example: " << plan.error() << "\n";
    // The full planning error is printed here. Only its inner error is returned, and main prints
    // that one again.
    return calden::fail(plan.error().error);
  }
  // The proof reads only the requests and the programs.
  const auto verification = calden::diagnostic::verify_phase(topology, requests, plan->programs);
  // Only a failure to run verification aborts. A verification that runs but finds faults is
  // reported below instead.
  if (!verification) return calden::fail(verification.error());

  std::size_t programs = 0;
  std::size_t total_words = 0;
  // Starting at SIZE_MAX lets the first program set the minimum. If no tile had a program,
  // SIZE_MAX would be printed.
  std::size_t smallest = SIZE_MAX;
  std::size_t largest = 0;
  for (const auto& program : plan->programs.programs) {
    if (!program) continue;
    ++programs;
    total_words += program->size();
    smallest = std::min(smallest, program->size());
    largest = std::max(largest, program->size());
  }
  std::printf("Phase on t1472\n");
  std::printf("  transfers placed:      %zu\n", plan->placed.size());
  // The ratio is the horizon over the planner's lower bound. A value of 1.000 means the phase
  // reaches the bound.
  std::printf("  phase horizon:         %u cycles (lower bound %u, ratio %.3f)\n",
              plan->programs.event_cycles, plan->lower_bound_cycles,
              static_cast<double>(plan->programs.event_cycles) / plan->lower_bound_cycles);
  std::printf("  tiles with a program:  %zu\n", programs);
  std::printf("  program sizes (words): smallest %zu, largest %zu, total %zu\n", smallest,
              largest, total_words);
  if (verification->delivered()) {
    std::printf("  verified:              every word of %zu deliveries lands where it belongs\n\n",
                verification->deliveries.size());
  } else {
    // Only the first fault is shown.
    std::cout << "  verified:              FAULT " << verification->faults.front() << "\n\n";
  }
  std::printf("Program of logical tile 0 (ring sender and receiver, fan-out sender)\n");
  // Tile 0 takes part in the ring as sender and receiver and sends the fan-out, so its listing
  // shows all three kinds of transfer.
  print_listing(*plan->programs.programs[0]);
  return {};
}

void print_program(const char* title, std::span<const Word> instructions,
                   std::span<const Word> packet_words) {
  std::printf("  %s\n", title);
  print_words("instructions:", instructions);
  // Packet words are printed only for programs that have any.
  if (!packet_words.empty()) print_words("packet words:", packet_words);
}

/// Host exchange of logical tile 100: 64 bytes to the host and 64 bytes back.
Status host_exchange(const calden::Topology& topology) {
  const auto target = topology.physical(100);
  if (!target) return calden::fail(target.error());
  // The host hierarchy of the target's physical tile names the separate xreq tile that the request
  // program runs on.
  const auto hierarchy = calden::host_hierarchy(*target);
  if (!hierarchy) return calden::fail(hierarchy.error());
  std::printf("Host exchange of logical tile 100 (physical %u, xreq tile %u)\n", *target,
              hierarchy->xreq_physical_tile);

  const auto xreq = calden::assemble_host_xreq_program(*target, 0x50120);
  if (!xreq) return calden::fail(xreq.error());
  // The xreq program is wrapped for the xreq tile, while the two transfer programs below are
  // wrapped for the target tile itself.
  const auto wrapped_xreq =
      calden::wrap_host_xreq_operation(hierarchy->xreq_physical_tile, xreq->instructions);
  if (!wrapped_xreq) return calden::fail(wrapped_xreq.error());
  print_program("xreq program, wrapped for the xreq tile", *wrapped_xreq, xreq->packet_words);

  // This program and the host-to-tile one below share the 0x50120 address passed to the xreq
  // program.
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
  // The three steps run in order, and the first one that fails prints its error and ends the
  // program with status 1.
  for (const auto step : {show_point_to_point, build_phase, host_exchange}) {
    if (auto done = step(topology); !done) {
      std::cerr << "calden-example: " << done.error() << "\n";
      return 1;
    }
  }
  return 0;
}
