/*
 * Runs a built command-line tool through /bin/sh, with its standard input, output and error
 * redirected to files in a per-test folder, then reads those files back into a ToolRun along with
 * the exit status. Expected outputs are kept in files: expect_file_contents compares against them
 * or, with CALDEN_UPDATE_CASES=1, overwrites them.
 */
#include "tool_run.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace calden::testing {
namespace {

namespace fs = std::filesystem;

/// `text` as one word for /bin/sh.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  // Each single quote closes the quoted word, adds an escaped quote and reopens the word, so it's
  // becomes 'it'\''s' and the shell passes the text through unchanged.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

fs::path test_folder() {
  // One folder per process, so that test runs side by side (two build
  // folders, two presets) never share files.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path folder = fs::path(::testing::TempDir()) / "calden_tools" /
                          std::to_string(::getpid()) / test->test_suite_name() / test->name();
  fs::create_directories(folder);
  return folder;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

ToolRun run_tool(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::optional<std::string>& input,
                 const std::optional<fs::path>& working_folder) {
  const fs::path folder = test_folder();
  // The three file names are fixed, so a second run in the same test overwrites the first run's
  // files.
  const fs::path in = folder / "stdin", out = folder / "stdout", err = folder / "stderr";
  write_file(in, input.value_or(""));

  std::string command =
      "cd " + shell_quoted(working_folder.value_or(folder)) + " && " + shell_quoted(executable);
  for (const std::string& argument : arguments) command += " " + shell_quoted(argument);
  command += " <" + shell_quoted(in) + " >" + shell_quoted(out) + " 2>" + shell_quoted(err);
  const int status = std::system(command.c_str());

  ToolRun run;
  // A child killed by a signal and a failed system call both give -1; otherwise this is the tool's
  // exit code, from 0 to 255.
  run.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

void expect_file_contents(const std::string& actual, const fs::path& expected) {
  const char* update = std::getenv("CALDEN_UPDATE_CASES");
  // Only the exact value 1 switches to rewriting, and the check is then skipped, so the test
  // passes. Otherwise a missing expected file compares as empty.
  if (update != nullptr && std::string(update) == "1") {
    write_file(expected, actual);
    return;
  }
  EXPECT_EQ(actual, read_file(expected)) << "expected the contents of " << expected;
}

}  // namespace calden::testing
