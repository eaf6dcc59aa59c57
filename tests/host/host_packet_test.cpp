/*
 * Checks how two-word host packet headers are built and refused. Each header builder's output is
 * compared with hand-worked words, and cases that break the format must fail with the host-packet
 * error. The helpers behind the builders are tested one by one: Short or Long size class, the host
 * address and length field, and the tile route bits in both words. The tile range that validation
 * accepts is set against the smaller range a header can carry. The debug text format is checked
 * last.
 */
#include "calden/host/host_packet.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace calden {
namespace {

// One worked header: a label shown by SCOPED_TRACE, the builder's result, and the two words it
// must equal.
struct HeaderCase {
  const char* name;
  Result<HostPacketHeader> header;
  Word word0;
  Word word1;
};

TEST(HostPacketHeader, WorkedHeadersMatchTheirWords) {
  // Tile 1409 is odd. Its word0 0xa2c08000 is the tile 0 word 0xa0000000 ORed with
  // host_route_word0(1409) = 0x02c08000. Its word1 0x80000011 is 0x11 with host_route_word1(1409)
  // = 0x80000000. Tile 260 is even, so its word1 stays 0x11. Slot 9 is 0x50120, which is 0x50000 +
  // 9 * 32.
  const std::array cases{
      HeaderCase{"tile-to-host Long", tile_to_host_packet(0, 64, 64), 0xa0000000, 0x00000011},
      HeaderCase{"host-to-tile slot 9", host_to_tile_packet(0, 0x50120, 64, 64), 0xec000209,
                 0x00000011},
      HeaderCase{"zero-byte read tile 2", zero_byte_read_packet(2, 0x50180), 0xcc01020c,
                 0x00000000},
      HeaderCase{"tile bit 0 in both words", tile_to_host_packet(1409, 64, 64), 0xa2c08000,
                 0x80000011},
      HeaderCase{"tile 260 to host", tile_to_host_packet(260, 64, 64), 0xa0820000, 0x00000011},
      HeaderCase{"host to tile 260", host_to_tile_packet(260, 0x50120, 64, 64), 0xec820209,
                 0x00000011},
      HeaderCase{"zero-byte read tile 260", zero_byte_read_packet(260, 0x50180), 0xcc82020c,
                 0x00000000},
      HeaderCase{"host-to-tile Short", host_to_tile_packet(0, 0x50180, 0x1000, 4), 0xcc00020c,
                 0x00004001},
      HeaderCase{"tile-to-host Short", tile_to_host_packet(0, 4, 4), 0x80000000, 0x00000011},
      HeaderCase{"1024 bytes encode length 0", tile_to_host_packet(0, 0x400, 1024), 0xa0000000,
                 0x00000100},
      HeaderCase{"furthest Short host offset", tile_to_host_packet(0, 0x1ffffffc, 4), 0x80000000,
                 0x7ffffff1},
      HeaderCase{"furthest Long host offset", tile_to_host_packet(0, 0xffffffc0, 64), 0xa0000000,
                 0x3ffffff1},
      HeaderCase{"last window slot", host_to_tile_packet(0, 0x53fe0, 64, 64), 0xec0003ff,
                 0x00000011},
      HeaderCase{"highest header tile", tile_to_host_packet(2047, 64, 64), 0xa3ff8000, 0x80000011},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT ends this case before an error result is dereferenced, and prints the error.
    ASSERT_TRUE(c.header.has_value()) << c.header.error();
    EXPECT_EQ(*c.header, (HostPacketHeader{c.word0, c.word1}));
  }
}

TEST(HostPacketHeader, RejectsPayloadsTilesAndSlotsOutsideTheFormat) {
  // Each case breaks one rule. The window runs from 0x50000 to just below 0x54000 in 32-byte
  // slots, so 0x50124 and 0x501a4 are off a slot, 0x4ffe0 is below it and 0x54000 is past it. The
  // host offset 0x20000000 is one word beyond the furthest Short offset accepted above.
  const std::array<std::pair<const char*, Result<HostPacketHeader>>, 12> cases{{
      {"host offset not a multiple of 4", tile_to_host_packet(0, 2, 4)},
      {"no bytes", tile_to_host_packet(0, 0, 0)},
      {"more than 1024 bytes", tile_to_host_packet(0, 0, 1028)},
      {"tile above 4095", tile_to_host_packet(4096, 0, 4)},
      {"64 bytes at a host offset not 64-aligned", tile_to_host_packet(0, 32, 64)},
      {"beyond the Short host reach", tile_to_host_packet(0, 0x20000000, 4)},
      {"tile address not a slot", host_to_tile_packet(0, 0x50124, 64, 64)},
      {"tile address beyond the window", host_to_tile_packet(0, 0x54000, 64, 64)},
      {"tile address below the window", host_to_tile_packet(0, 0x4ffe0, 64, 64)},
      {"host-to-tile payload fits no class", host_to_tile_packet(0, 0x50000, 0, 62)},
      {"zero-byte read outside the window", zero_byte_read_packet(0, 0x54000)},
      {"zero-byte read off a slot", zero_byte_read_packet(0, 0x501a4)},
  }};
  for (const auto& [name, header] : cases) {
    SCOPED_TRACE(name);
    // The header is only streamed when the assertion fails, which means a header was built.
    ASSERT_FALSE(header.has_value()) << *header;
    EXPECT_EQ(header.error(), ExchangeError::host_packet());
  }
}

TEST(HostPacketSize, ShortIsChosenFirstAndLongNeeds64ByteUnits) {
  struct Case {
    std::uint32_t host_offset;
    std::uint32_t bytes;
    Result<HostPacketSize> size;
  };
  // Below 64 bytes the class is Short. 64 and 1024 bytes at 64-aligned offsets are Long. 96 bytes
  // is neither a Short size nor a multiple of 64, 1088 is over 1024, 64 bytes at offset 32 is not
  // Long-aligned, and 6 bytes is not whole words.
  const std::array cases{
      Case{4, 4, HostPacketSize::Short},
      Case{0, 60, HostPacketSize::Short},
      Case{0, 64, HostPacketSize::Long},
      Case{64, 1024, HostPacketSize::Long},
      Case{0, 1088, fail(ExchangeError::host_packet())},
      Case{0, 96, fail(ExchangeError::host_packet())},
      Case{32, 64, fail(ExchangeError::host_packet())},
      Case{0, 6, fail(ExchangeError::host_packet())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.host_offset << " + " << c.bytes);
    EXPECT_EQ(host_packet_size(c.host_offset, c.bytes), c.size);
  }
}

TEST(HostAddressLength, UnitsOfTheClassAndTheHostFieldLimit) {
  // The expected values match the offset counted in class units above a low field holding the unit
  // count. 0x1000 / 4 = 0x400, shifted gives 0x4000, and one word gives 0x4001. 0x400 / 64 = 0x10
  // gives 0x100, with 16 Long units wrapping to 0.
  EXPECT_EQ(host_address_length(0x1000, 4, HostPacketSize::Short), 0x00004001u);
  EXPECT_EQ(host_address_length(0x400, 1024, HostPacketSize::Long), 0x00000100u);
  // 0x1ffffffc / 4 = 0x7ffffff fills the field, and 60 bytes is 15 words, so the result is
  // 0x7fffffff.
  EXPECT_EQ(host_address_length(0x1ffffffc, 60, HostPacketSize::Short), 0x7fffffffu);
  EXPECT_EQ(host_address_length(0x20000000, 4, HostPacketSize::Short),
            Result<std::uint32_t>(fail(ExchangeError::host_packet())));
  // 0xffffffc0 / 64 = 0x3ffffff, giving 0x3ffffff0, and 1024 bytes wraps to a count of 0.
  EXPECT_EQ(host_address_length(0xffffffc0, 1024, HostPacketSize::Long), 0x3ffffff0u);
}

TEST(HostRoute, TileFieldsOfBothWords) {
  // The tile is shifted left by 15. 2 gives 0x10000, and 1409 = 0x581 gives 0x02c08000. Only bit 0
  // of the tile reaches word1, as bit 31.
  EXPECT_EQ(host_route_word0(2), 0x00010000u);
  EXPECT_EQ(host_route_word0(1409), 0x02c08000u);
  EXPECT_EQ(host_route_word1(1409), 0x80000000u);
  EXPECT_EQ(host_route_word1(260), 0u);
  // Tile bit 11 lands on bit 26, a stream-end bit.
  EXPECT_EQ(host_route_word0(2048), 0x04000000u);
}

TEST(HostPacketHeader, TilesFrom2048AreRejectedByEveryHeaderButStayValidHostTiles) {
  // validate_host_tile accepts these tiles while every header builder refuses them. 2047 is the
  // highest tile that still gives a header.
  for (const std::uint16_t tile : {std::uint16_t{2048}, std::uint16_t{3000}, std::uint16_t{4095}}) {
    SCOPED_TRACE(tile);
    EXPECT_TRUE(validate_host_tile(tile).has_value());
    EXPECT_EQ(tile_to_host_packet(tile, 64, 64).error(), ExchangeError::host_packet());
    EXPECT_EQ(host_to_tile_packet(tile, 0x50120, 64, 64).error(), ExchangeError::host_packet());
    EXPECT_EQ(zero_byte_read_packet(tile, 0x50180).error(), ExchangeError::host_packet());
  }
  EXPECT_EQ(host_to_tile_packet(2047, 0x50120, 64, 64),
            Result<HostPacketHeader>(HostPacketHeader{0xefff8209, 0x80000011}));
  EXPECT_EQ(validate_host_tile(4096).error(), ExchangeError::host_packet());
}

TEST(HostPacketHeader, DebugTextNamesFieldsInDecimal) {
  std::ostringstream out;
  out << HostPacketHeader{0xa0000000, 17} << ' ' << HostPacketSize::Short << ' '
      << HostPacketSize::Long;
  // 0xa0000000 prints in decimal as 2684354560.
  EXPECT_EQ(out.str(), "HostPacketHeader { word0: 2684354560, word1: 17 } Short Long");
}

}  // namespace
}  // namespace calden
