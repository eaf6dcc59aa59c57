// Running a built command-line tool from a test: its exit status and both
// output streams, files read and written whole, and expected outputs kept in
// files that CALDEN_UPDATE_CASES=1 in the environment rewrites instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace calden::testing {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// A fresh folder of the running test, for its inputs and outputs.
std::filesystem::path test_folder();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

/// Runs `executable` with `arguments` in `working_folder` (the test's
/// folder when absent), feeding it `input` (nothing when absent) on
/// standard input.
ToolRun run_tool(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::optional<std::string>& input = std::nullopt,
                 const std::optional<std::filesystem::path>& working_folder = std::nullopt);

/// Checks `actual` against the file `expected`, or rewrites the file when
/// CALDEN_UPDATE_CASES=1.
void expect_file_contents(const std::string& actual, const std::filesystem::path& expected);

}  // namespace calden::testing
