/*
 * Checks the planners that cut a host transfer into chunks. Each chunk holds its tile address,
 * host offset, byte count and the packet header its direction's builder makes.
 * keeps_plan_invariants checks a successful plan: chunks continue each other, sizes are whole
 * words up to the direction's maximum, no chunk crosses a host page, each header is rebuilt, and
 * the sizes add up. It is driven by worked plans, rejections, a grid, seeded random tile-to-host
 * transfers, and a recording builder passed to plan_host_transfer.
 */
#include "calden/host/host_transfer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

namespace calden {
namespace {

using Chunks = std::vector<HostTransferChunk>;

// Compares plans by chunk sizes alone.
std::vector<std::uint32_t> chunk_sizes(const Chunks& chunks) {
  std::vector<std::uint32_t> sizes;
  for (const HostTransferChunk& chunk : chunks) sizes.push_back(chunk.bytes);
  return sizes;
}

// repeated(67, 32, {56}) gives 67 copies of 32 followed by 56.
std::vector<std::uint32_t> repeated(std::size_t times, std::uint32_t bytes,
                                    std::initializer_list<std::uint32_t> tail = {}) {
  std::vector<std::uint32_t> sizes(times, bytes);
  sizes.insert(sizes.end(), tail);
  return sizes;
}

/// The header each direction's planner must give a chunk.
Result<HostPacketHeader> host_to_tile_header(std::uint16_t tile, const HostTransferChunk& chunk) {
  return host_to_tile_packet(tile, chunk.tile_address, chunk.host_offset, chunk.bytes);
}
// A tile-to-host header depends only on the tile, host offset and size, so the chunk's tile
// address is not used.
Result<HostPacketHeader> tile_to_host_header(std::uint16_t tile, const HostTransferChunk& chunk) {
  return tile_to_host_packet(tile, chunk.host_offset, chunk.bytes);
}

enum class Direction { HostToTile, TileToHost };

// One planner input. plan() sends it to the planner for its direction.
struct Transfer {
  Direction direction;
  std::uint16_t tile;
  std::uint32_t tile_address;
  std::uint32_t host_offset;
  std::uint32_t bytes;

  Result<Chunks> plan() const {
    return direction == Direction::HostToTile
               ? plan_host_to_tile(tile, tile_address, host_offset, bytes)
               : plan_tile_to_host(tile, tile_address, host_offset, bytes);
  }
};

// Lets a Transfer appear in trace and failure messages.
std::ostream& operator<<(std::ostream& out, const Transfer& t) {
  return out << (t.direction == Direction::HostToTile ? "host-to-tile" : "tile-to-host") << " tile "
             << t.tile << " tile address " << t.tile_address << " host offset " << t.host_offset
             << " bytes " << t.bytes;
}

/// Every invariant a successful plan of `transfer` must keep.
::testing::AssertionResult keeps_plan_invariants(const Transfer& transfer, const Chunks& chunks) {
  // Host-to-tile chunks reach 1024 bytes. Tile-to-host chunks reach the library's own limit.
  const std::uint32_t max_bytes =
      transfer.direction == Direction::HostToTile ? 1024 : TILE_TO_HOST_MAX_BYTES;
  // The running values are 64-bit, so a plan ending exactly at 2^32 does not wrap back to 0.
  std::uint64_t tile_address = transfer.tile_address;
  std::uint64_t host_offset = transfer.host_offset;
  std::uint64_t total = 0;
  for (const HostTransferChunk& chunk : chunks) {
    auto failure = [&] { return ::testing::AssertionFailure() << transfer << ": " << chunk; };
    if (chunk.tile_address != tile_address || chunk.host_offset != host_offset) {
      return failure() << " does not continue the previous chunk";
    }
    if (chunk.bytes < 4 || chunk.bytes % 4 != 0 || chunk.bytes > max_bytes) {
      return failure() << " has a size outside 4..max in words";
    }
    // The chunk's first and last bytes must lie in the same page. The last byte is computed in 64
    // bits for the same reason.
    if (chunk.host_offset / HOST_PAGE_BYTES !=
        (std::uint64_t{chunk.host_offset} + chunk.bytes - 1) / HOST_PAGE_BYTES) {
      return failure() << " crosses a host page";
    }
    const Result<HostPacketHeader> header = transfer.direction == Direction::HostToTile
                                                ? host_to_tile_header(transfer.tile, chunk)
                                                : tile_to_host_header(transfer.tile, chunk);
    // Comparing as Result also fails a chunk whose own parameters the builder would refuse.
    if (header != Result<HostPacketHeader>(chunk.header)) {
      return failure() << " carries a header not built for it";
    }
    tile_address += chunk.bytes;
    host_offset += chunk.bytes;
    total += chunk.bytes;
  }
  if (total != transfer.bytes) {
    return ::testing::AssertionFailure() << transfer << ": sizes add up to " << total;
  }
  return ::testing::AssertionSuccess();
}

TEST(HostTransferPlan, WorkedPlansCutTheseSizes) {
  struct Case {
    Transfer transfer;
    std::vector<std::uint32_t> sizes;
  };
  // 2200 bytes = 67 * 32 + 56. From offset 64, 15 * 256 bytes reaches 3904, and 192 more ends the
  // 4096-byte page. From offset 4060, 36 bytes reaches the page end. From 4004, 32 + 60 = 92 bytes
  // also ends there.
  const std::array cases{
      Case{{Direction::TileToHost, 2, 0x60004, 4, 2200}, repeated(67, 32, {56})},
      Case{{Direction::TileToHost, 0, 0x60000, 64, 4096}, repeated(15, 256, {192, 64})},
      Case{{Direction::TileToHost, 2, 0x52000, 64, 2048}, repeated(8, 256)},
      Case{{Direction::HostToTile, 1409, 0x50000, 4, 100}, {32, 32, 36}},
      Case{{Direction::HostToTile, 63, 0x50000, 64, 4096}, {1024, 1024, 1024, 960, 64}},
      Case{{Direction::HostToTile, 0, 0x50000, 4064, 96}, {32, 64}},
      Case{{Direction::HostToTile, 0, 0x50000, 4004, 92}, {32, 60}},
      Case{{Direction::TileToHost, 0, 0, 4060, 100}, {36, 64}},
      Case{{Direction::TileToHost, 0, 0, 32, 300}, {32, 256, 12}},
      Case{{Direction::TileToHost, 0, 0, 4032, 200}, {64, 128, 8}},
      Case{{Direction::TileToHost, 0, 0xfffffff0, 0, 8}, {8}},
      Case{{Direction::HostToTile, 0, 0x50000, 0, 16384}, repeated(16, 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.transfer);
    const Result<Chunks> chunks = c.transfer.plan();
    ASSERT_TRUE(chunks.has_value()) << chunks.error();
    EXPECT_EQ(chunk_sizes(*chunks), c.sizes);
    EXPECT_TRUE(keeps_plan_invariants(c.transfer, *chunks));
  }
}

TEST(HostTransferPlan, WorkedChunksCarryTheirAddressesAndHeaders) {
  const Result<Chunks> unaligned = plan_tile_to_host(2, 0x60004, 4, 2200);
  ASSERT_TRUE(unaligned.has_value());
  // The last chunk starts 2144 bytes in, at 0x60004 + 0x860 and host offset 4 + 2144 = 2148.
  EXPECT_EQ(unaligned->front(), (HostTransferChunk{0x60004, 4, 32, {0x80010000, 0x00000018}}));
  EXPECT_EQ(unaligned->back(), (HostTransferChunk{0x60864, 2148, 56, {0x80010000, 0x0000219e}}));

  const Result<Chunks> stream = plan_host_to_tile(1409, 0x50000, 4, 100);
  // Each chunk moves one 32-byte slot through the window, and the host offsets step by the same
  // amounts as the tile addresses.
  EXPECT_EQ(stream, Result<Chunks>(Chunks{
                        {0x50000, 4, 32, {0xcec08200, 0x80000018}},
                        {0x50020, 36, 32, {0xcec08201, 0x80000098}},
                        {0x50040, 68, 36, {0xcec08202, 0x80000119}},
                    }));

  const Result<Chunks> page_end = plan_host_to_tile(63, 0x50000, 64, 4096);
  ASSERT_TRUE(page_end.has_value());
  std::vector<std::uint32_t> tile_addresses;
  for (const HostTransferChunk& chunk : *page_end) tile_addresses.push_back(chunk.tile_address);
  EXPECT_EQ(tile_addresses,
            (std::vector<std::uint32_t>{0x50000, 0x50400, 0x50800, 0x50c00, 0x50fc0}));
  // The fourth chunk is cut to 960 bytes so the page ends at 4096. The fifth starts at 0x50c00 +
  // 960 = 0x50fc0.
  EXPECT_EQ((*page_end)[3].host_offset + (*page_end)[3].bytes, HOST_PAGE_BYTES);

  const Result<Chunks> short_then_long = plan_tile_to_host(0, 0, 4060, 100);
  ASSERT_TRUE(short_then_long.has_value());
  EXPECT_EQ((*short_then_long)[0].header.word1, 0x00003f79u);
  EXPECT_EQ((*short_then_long)[1].header, (HostPacketHeader{0xa0000000, 0x00000401}));
}

TEST(HostTransferPlan, RejectsBrokenPreconditionsHeadersAndOverflow) {
  // At host 4088, the 8 bytes left in the page leave the next tile address at 0x50008. At 4004, a
  // 92-byte page tail leaves it at 0x5005c. Neither is a 32-byte slot. 0xfffffff8 + 8 reaches
  // 2^32.
  const std::array<std::pair<const char*, Result<Chunks>>, 13> cases{{
      {"host-to-tile tile address off a slot", plan_host_to_tile(0, 0x50004, 0, 4)},
      {"host-to-tile no bytes", plan_host_to_tile(0, 0x50000, 0, 0)},
      {"host-to-tile host offset not in words", plan_host_to_tile(0, 0x50000, 2, 4)},
      {"tile-to-host no bytes", plan_tile_to_host(0, 0x60000, 0, 0)},
      {"tile-to-host 6 bytes", plan_tile_to_host(0, 0x60000, 0, 6)},
      {"tile-to-host tile address not in words", plan_tile_to_host(0, 0x60002, 0, 4)},
      {"tile-to-host host offset not in words", plan_tile_to_host(0, 0x60000, 2, 4)},
      {"8-byte piece unaligns the next slot", plan_host_to_tile(0, 0x50000, 4088, 64)},
      {"60-byte page tail unaligns the next slot", plan_host_to_tile(0, 0x50000, 4004, 200)},
      {"next packet beyond the window", plan_host_to_tile(0, 0x50000, 0, 16388)},
      {"Short packet beyond the host reach", plan_tile_to_host(0, 0, 0x1ffffffc, 8)},
      {"tile address passes 0xffffffff", plan_tile_to_host(0, 0xfffffff8, 0, 8)},
      {"tile above 4095", plan_tile_to_host(4096, 0, 0, 4)},
  }};
  for (const auto& [name, plan] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), ExchangeError::host_packet());
  }
}

// Grid of small host offsets, offsets near a page end and byte counts from
// one word to a few pages, in both directions.
TEST(HostTransferPlan, EveryPlanOfTheGridKeepsTheInvariants) {
  // Offsets cluster around the first page end at 4096, plus one just under the Short reach at
  // 0x20000000. The byte counts cover every word count up to 520 and a few beyond one or two
  // pages.
  std::vector<std::uint32_t> host_offsets;
  for (std::uint32_t offset = 0; offset < 256; offset += 4) host_offsets.push_back(offset);
  for (std::uint32_t offset = 3840; offset < 4160; offset += 4) host_offsets.push_back(offset);
  host_offsets.push_back(0x1fffff00);
  std::vector<std::uint32_t> byte_counts;
  for (std::uint32_t bytes = 4; bytes <= 520; bytes += 4) byte_counts.push_back(bytes);
  for (const std::uint32_t bytes : {1020u, 1024u, 1028u, 2200u, 4096u, 4100u, 8192u}) {
    byte_counts.push_back(bytes);
  }
  // 0x60004 is not 32-aligned. 0x53000 leaves only 4 KiB of window, so larger host-to-tile counts
  // run past it.
  const std::array transfers_at{
      std::tuple{Direction::TileToHost, std::uint16_t{2}, std::uint32_t{0x52000}},
      std::tuple{Direction::TileToHost, std::uint16_t{1409}, std::uint32_t{0x60004}},
      std::tuple{Direction::HostToTile, std::uint16_t{260}, std::uint32_t{0x50000}},
      std::tuple{Direction::HostToTile, std::uint16_t{1409}, std::uint32_t{0x50020}},
      std::tuple{Direction::HostToTile, std::uint16_t{63}, std::uint32_t{0x53000}},
  };
  for (const auto& [direction, tile, tile_address] : transfers_at) {
    for (const std::uint32_t host_offset : host_offsets) {
      for (const std::uint32_t bytes : byte_counts) {
        const Transfer transfer{direction, tile, tile_address, host_offset, bytes};
        const Result<Chunks> chunks = transfer.plan();
        if (chunks) {
          ASSERT_TRUE(keeps_plan_invariants(transfer, *chunks));
        } else {
          ASSERT_EQ(chunks.error(), ExchangeError::host_packet()) << transfer;
        }
        // Inside the Short reach (and, host-to-tile, the window) a plan fails
        // exactly when a host-to-tile host offset off 32 bytes runs past its page.
        const bool within_reach = std::uint64_t{host_offset} + bytes <= 0x20000000 &&
                                  (direction == Direction::TileToHost ||
                                   tile_address + bytes <= HOST_EXCHANGE_WINDOW_END);
        // For example, host-to-tile at offset 4088 with 64 bytes: 4088 % 32 = 24 and 4088 + 64 >
        // 4096, so a failure is required.
        const bool unaligned_past_page = direction == Direction::HostToTile &&
                                         host_offset % 32 != 0 &&
                                         host_offset % HOST_PAGE_BYTES + bytes > HOST_PAGE_BYTES;
        if (within_reach) {
          ASSERT_EQ(chunks.has_value(), !unaligned_past_page) << transfer;
        }
      }
    }
  }
}

TEST(HostTransferPlan, RandomPlansKeepTheInvariantsAndSucceedWithinReach) {
  // A fixed seed replays the same 2000 samples on every run.
  std::mt19937 random(0x6e57);
  // Multiplying by 4 keeps every value word-aligned. Tile addresses span the whole 32-bit range,
  // host offsets run to 0x3ffffffc, and sizes run from 4 to 4800 bytes.
  std::uniform_int_distribution<std::uint32_t> words(0, 0x3fffffff);
  std::uniform_int_distribution<std::uint32_t> host_words(0, 0x0fffffff);
  std::uniform_int_distribution<std::uint32_t> transfer_words(1, 1200);
  for (int sample = 0; sample < 2000; ++sample) {
    const Transfer transfer{Direction::TileToHost, 5, 4 * words(random), 4 * host_words(random),
                            4 * transfer_words(random)};
    const Result<Chunks> chunks = transfer.plan();
    if (chunks) {
      ASSERT_TRUE(keeps_plan_invariants(transfer, *chunks));
    } else {
      // The tile end must stay strictly below 2^32, matching the 0xfffffff8 + 8 rejection.
      const bool within_reach =
          std::uint64_t{transfer.host_offset} + transfer.bytes <= 0x20000000 &&
          std::uint64_t{transfer.tile_address} + transfer.bytes < 0x100000000;
      ASSERT_FALSE(within_reach) << transfer;
    }
  }
}

TEST(HostTransferPlan, SharedPlannerPassesEachChunkToTheBuilderAndStopsAtItsError) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> calls;
  // Records each call. The third call fails, naming its tile address.
  const HostPacketBuilder recording = [&calls](std::uint32_t tile, std::uint32_t host,
                                               std::uint32_t count) -> Result<HostPacketHeader> {
    calls.emplace_back(tile, host, count);
    if (calls.size() == 3) return fail(ExchangeError::address(tile));
    return HostPacketHeader{tile, host};
  };
  // 128 bytes with a Long maximum of 64 gives two chunks. The first two calls build headers from
  // their tile address and host offset.
  const Result<Chunks> two = plan_host_transfer(0x100, 0, 128, 64, recording);
  EXPECT_EQ(two, Result<Chunks>(Chunks{{0x100, 0, 64, {0x100, 0}}, {0x140, 64, 64, {0x140, 64}}}));
  // The third call is the first chunk of the second plan, so it fails at 0x200. The count stays at
  // 3, which shows planning stops on the first error.
  EXPECT_EQ(plan_host_transfer(0x200, 0, 256, 64, recording).error(),
            ExchangeError::address(0x200));
  EXPECT_EQ(calls.size(), 3u);
}

TEST(HostTransferPlan, LongMaximumBelow64BytesIsRejectedBeforePlanning) {
  int calls = 0;
  const HostPacketBuilder counting = [&calls](std::uint32_t, std::uint32_t,
                                              std::uint32_t) -> Result<HostPacketHeader> {
    ++calls;
    return HostPacketHeader{};
  };
  // A Long maximum below 64 is refused before any chunk reaches the builder.
  for (const std::uint32_t long_max_bytes : {0u, 4u, 60u, 63u}) {
    SCOPED_TRACE(long_max_bytes);
    EXPECT_EQ(plan_host_transfer(0, 0, 128, long_max_bytes, counting).error(),
              ExchangeError::host_packet());
  }
  EXPECT_EQ(calls, 0);
  const Result<Chunks> smallest = plan_host_transfer(0, 0, 128, 64, counting);
  ASSERT_TRUE(smallest.has_value());
  EXPECT_EQ(chunk_sizes(*smallest), (std::vector<std::uint32_t>{64, 64}));
}

TEST(HostTransferChunk, DebugTextNestsTheHeader) {
  std::ostringstream out;
  out << HostTransferChunk{0x50000, 4, 32, {1, 2}};
  // 0x50000 prints in decimal as 327680.
  EXPECT_EQ(out.str(),
            "HostTransferChunk { tile_address: 327680, host_offset: 4, bytes: 32, header: "
            "HostPacketHeader { word0: 1, word1: 2 } }");
}

}  // namespace
}  // namespace calden
