// Phase files: the JSON list of transfers calden-phase plans - sender,
// receivers, words, source and destination addresses and an optional width
// for each - read with messages that point at the bad field, and written.
// They live in the tools: the library reads and writes no files.
#pragma once

#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calden/phase/transfer_request.hpp"

namespace calden::tools {

/// The requests of a phase file's text. The error is a one-line message:
/// `SOURCE:LINE:COLUMN: PATH: problem`, PATH naming the bad field
/// (`transfers[3].receivers[1]`), left out for a syntax error or the whole document.
[[nodiscard]] std::expected<std::vector<TransferRequest>, std::string> read_phase_file(
    std::string_view text, std::string_view source);

/// Reads the file at `path`; the error also covers a file that cannot be read.
[[nodiscard]] std::expected<std::vector<TransferRequest>, std::string> load_phase_file(
    const std::string& path);

/// Writes `requests` as a phase file, one transfer per line, that reads back
/// to the same requests.
void write_phase_file(std::ostream& out, std::span<const TransferRequest> requests);

}  // namespace calden::tools
