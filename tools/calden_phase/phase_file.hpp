// Phase files: the JSON list of transfers calden-phase plans - sender,
// receivers, words, source and destination addresses, and an optional width
// and name for each - read with messages that point at the bad field, and
// written.
// They live in the tools: the library reads and writes no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calden/phase/transfer_request.hpp"

namespace calden::tools {

/// The format this reader reads and the writer writes (`"format": 1`).
inline constexpr std::uint32_t PHASE_FILE_FORMAT = 1;

/// What a phase file holds.
struct PhaseFile {
  std::vector<TransferRequest> requests;
  /// One per request; empty for a transfer without a name.
  std::vector<std::string> names;

  friend bool operator==(const PhaseFile&, const PhaseFile&) = default;
};

/// The transfers of a phase file's text, their tiles below `tile_count`.
/// The error is a one-line message: `SOURCE:LINE:COLUMN: PATH: problem`,
/// PATH naming the bad field (`transfers[3].receivers[1]`), left out for a
/// syntax error or the whole document.
[[nodiscard]] std::expected<PhaseFile, std::string> read_phase_file(std::string_view text,
                                                                    std::string_view source,
                                                                    std::size_t tile_count);

/// The whole text of the file at `path`, or why it cannot be read.
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const std::string& path);

/// `SOURCE:LINE:COLUMN: transfers[INDEX]`: where transfer `index` of a phase
/// file's `text` (one that reads) starts.
[[nodiscard]] std::string transfer_place(std::string_view text, std::string_view source,
                                         std::size_t index);

/// Writes `file` as a phase file, one transfer per line, that reads back to
/// the same requests and names; a transfer whose receivers share one
/// destination gets a single `"destination"`.
void write_phase_file(std::ostream& out, const PhaseFile& file);

}  // namespace calden::tools
