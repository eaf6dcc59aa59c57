// PhaseTransferTiming: where a transfer lands at one schedule offset - the
// sender's payload window and every receiver's payload window and horizon.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace calden {

/// Where a transfer lands at one schedule offset.
struct PhaseTransferTiming {
  std::uint32_t payload_start = 0;
  std::uint32_t payload_end = 0;
  std::uint32_t sender_horizon = 0;
  std::vector<std::uint32_t> receiver_payload_starts;
  std::vector<std::uint32_t> receiver_payload_ends;
  std::vector<std::uint32_t> receiver_horizons;
  /// The largest of the sender's and the receivers' horizons.
  std::uint32_t horizon = 0;

  friend bool operator==(const PhaseTransferTiming&, const PhaseTransferTiming&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseTransferTiming& timing);

}  // namespace calden
