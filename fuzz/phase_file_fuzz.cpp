// The phase file reader of calden-phase on arbitrary bytes: it either gives
// a clear error - the file name, a line and a column, and a description - or
// requests with one destination per receiver and tiles on the chip that the
// writer writes back to a file reading to the same requests and names.
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "phase_file.hpp"

namespace {

constexpr std::string_view SOURCE = "fuzz.json";
/// The tiles of the chip calden-phase plans for.
constexpr std::size_t TILE_COUNT = 1472;

/// `SOURCE:LINE:COLUMN: description`, LINE and COLUMN counted from 1.
bool is_located_message(std::string_view message) {
  if (!message.starts_with(SOURCE) || message.size() <= SOURCE.size() + 1) return false;
  std::string_view rest = message.substr(SOURCE.size());
  for (int number = 0; number < 2; ++number) {
    if (!rest.starts_with(':')) return false;
    rest.remove_prefix(1);
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || rest.front() == '0') return false;
    rest.remove_prefix(digits);
  }
  return rest.starts_with(": ") && rest.size() > 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const auto file = calden::tools::read_phase_file(text, SOURCE, TILE_COUNT);
  if (!file) {
    FUZZ_CHECK(is_located_message(file.error()));
    return 0;
  }
  FUZZ_CHECK(file->names.size() == file->requests.size());
  for (const calden::TransferRequest& request : file->requests) {
    FUZZ_CHECK(request.destination_addresses.size() == request.receivers.size());
    FUZZ_CHECK(request.sender < TILE_COUNT);
    for (const std::uint16_t receiver : request.receivers) FUZZ_CHECK(receiver < TILE_COUNT);
  }
  std::ostringstream written;
  calden::tools::write_phase_file(written, *file);
  const auto reread = calden::tools::read_phase_file(written.str(), SOURCE, TILE_COUNT);
  FUZZ_CHECK(reread && *reread == *file);
  return 0;
}
