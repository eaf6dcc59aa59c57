// One host exchange end to end: logical tile 100 of t1472 reads and writes
// 64 bytes at tile address 0x50120, its xreq tile announcing it.
#include <gtest/gtest.h>

#include <vector>

#include "calden/host/host_operation.hpp"
#include "calden/host/host_target_program.hpp"
#include "calden/topology/route.hpp"

namespace calden {
namespace {

using Words = std::vector<Word>;

// Follows logical tile 100 through every host step. Its physical tile 260 keeps bits 0 and 5 to 2
// (260 & 0x3d = 4) as its xreq tile, giving mux 0x604. The xreq, tile-to-host and host-to-tile
// programs and their wrapped forms are then compared word for word.
TEST(HostExchangeExample, LogicalTile100WordForWord) {
  const std::uint16_t target = t1472_logical_to_physical(100);
  ASSERT_EQ(target, 260);
  const Result<HostHierarchy> hierarchy = host_hierarchy(target);
  ASSERT_TRUE(hierarchy.has_value());
  EXPECT_EQ(*hierarchy, (HostHierarchy{4, 260}));
  EXPECT_EQ(host_mux_for_tile(target), 0x604u);

  const Result<TileToHostProgram> xreq = assemble_host_xreq_program(target, 0x50120);
  ASSERT_TRUE(xreq.has_value()) << xreq.error();
  EXPECT_EQ(*xreq, (TileToHostProgram{{0x782a0243, 0x43a00000}, {0x00000100, 0x00000000}}));
  // The wrapper loads the mux into m8 with setzi (0x19800604) and writes it with put_special 0xa0,
  // then places the entry word and the body's send. The body's return moves after the three
  // completion words, which reload 0x640 the same way.
  EXPECT_EQ(wrap_host_xreq_operation(hierarchy->xreq_physical_tile, xreq->instructions),
            Result<Words>(Words{0x19800604, 0x438080a0, 0x4180000f, 0x782a0243, 0x41800007,
                                0x19800640, 0x438080a0, 0x43a00000}));

  const Result<TileToHostProgram> to_host =
      assemble_tile_to_host_target_program(target, 0x50120, 64, 64, 0x50160, 0x50180);
  ASSERT_TRUE(to_host.has_value()) << to_host.error();
  const Words to_host_words{0x19800001, 0x438080a6, 0x782a02c3, 0x79ea0243,
                            0x40a00001, 0x782a02d3, 0x41800000, 0x43a00000};
  EXPECT_EQ(*to_host,
            (TileToHostProgram{to_host_words, {0xa0820000, 0x00000011, 0xcc82020c, 0x00000000}}));
  // Target wrapping differs from xreq wrapping in its entry word: 0x41800007 instead of
  // 0x4180000f. Every body word except the return keeps its place and order.
  EXPECT_EQ(wrap_host_target_operation(target, to_host->instructions),
            Result<Words>(Words{0x19800604, 0x438080a0, 0x41800007, 0x19800001, 0x438080a6,
                                0x782a02c3, 0x79ea0243, 0x40a00001, 0x782a02d3, 0x41800000,
                                0x41800007, 0x19800640, 0x438080a0, 0x43a00000}));

  EXPECT_EQ(
      assemble_host_to_tile_target_program(target, 0x50120, 64, 64, 0x50170),
      Result<TileToHostProgram>(TileToHostProgram{
          {0x19800010, 0x438080a6, 0x782a02e3, 0x41800000, 0x43a00000}, {0xec820209, 0x00000011}}));
}

// Tile 0 already has bits 0 and 5 to 2 clear, so it is its own xreq tile. Here the combined
// wrapper splices the xreq send into the host-to-tile program.
TEST(HostExchangeExample, PhysicalTile0IsItsOwnXreqTile) {
  const Result<HostHierarchy> hierarchy = host_hierarchy(0);
  ASSERT_TRUE(hierarchy.has_value());
  EXPECT_EQ(hierarchy->xreq_physical_tile, hierarchy->target_physical_tile);

  const Result<TileToHostProgram> xreq = assemble_host_xreq_program(0, 0x50160);
  const Result<TileToHostProgram> to_tile =
      assemble_host_to_tile_target_program(0, 0x50120, 64, 64, 0x50168);
  ASSERT_TRUE(xreq.has_value() && to_tile.has_value());
  EXPECT_EQ(xreq->packet_words, (Words{0x00000001, 0x00000000}));
  EXPECT_EQ(to_tile->instructions,
            (Words{0x19800010, 0x438080a6, 0x782a02d3, 0x41800000, 0x43a00000}));
  EXPECT_EQ(to_tile->packet_words, (Words{0xec000209, 0x00000011}));
  // The send for the xreq packet at 0x50160 lands right after the prefix words 0x19800010 and
  // 0x438080a6, ahead of the body's own send.
  EXPECT_EQ(
      wrap_combined_host_operation(0, to_tile->instructions, 0x50160),
      Result<Words>(Words{0x19800600, 0x438080a0, 0x4180000f, 0x19800010, 0x438080a6, 0x782a02c3,
                          0x782a02d3, 0x41800000, 0x41800007, 0x19800640, 0x438080a0, 0x43a00000}));
}

}  // namespace
}  // namespace calden
