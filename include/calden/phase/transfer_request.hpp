// TransferRequest: what one transfer of a phase must move - from which tile,
// to which tiles, how many words, from and to which addresses - before any
// plan or timing is chosen for it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace calden {

/// The unit a transfer moves in.
enum class TransferWidth : std::uint8_t {
  /// 32-bit words to single tiles.
  Word32 = 0,
  /// 64-bit units to whole receiver pairs.
  Paired64 = 1,
};

std::ostream& operator<<(std::ostream& out, TransferWidth width);

struct TransferRequest {
  /// Logical tile numbers.
  std::uint16_t sender = 0;
  std::vector<std::uint16_t> receivers;
  /// Words (or 64-bit units for `Paired64`) each receiver receives.
  std::uint32_t words = 0;
  /// Byte addresses: the source on the sender, one destination per receiver.
  std::uint32_t source_address = 0;
  std::vector<std::uint32_t> destination_addresses;
  TransferWidth width = TransferWidth::Word32;

  friend bool operator==(const TransferRequest&, const TransferRequest&) = default;
};

std::ostream& operator<<(std::ostream& out, const TransferRequest& request);

}  // namespace calden
