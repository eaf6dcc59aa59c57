// Runs the built calden-dis on the inputs of cases/ and on standard input,
// and compares its exit status, listing and messages with what is expected.
// With CALDEN_UPDATE_CASES=1 in the environment, the expected listings of
// the golden cases are rewritten from the tool's output instead.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.hpp"

namespace {

using calden::testing::expect_file_contents;
using calden::testing::read_file;
using calden::testing::ToolRun;

// Joins a case name onto the CALDEN_DIS_CASES folder with a '/', so every input and expected file
// below is named relative to that folder.
std::string case_path(const std::string& name) {
  return std::string(CALDEN_DIS_CASES) + "/" + name;
}

/// Runs calden-dis with `arguments`, feeding it `input` (nothing when absent)
/// on standard input.
ToolRun run_dis(const std::vector<std::string>& arguments,
                const std::optional<std::string>& input = std::nullopt) {
  return calden::testing::run_tool(CALDEN_DIS_EXECUTABLE, arguments, input);
}

/// Checks a successful run against the expected listing in cases/.
void expect_listing(const ToolRun& run, const std::string& expected_name) {
  // A listing counts only when the tool exits 0 and writes nothing to standard error. Standard
  // output is then compared whole against the case file.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  expect_file_contents(run.out, case_path(expected_name));
}

TEST(CaldenDis, ListingsMatchExpectedFiles) {
  struct Case {
    std::vector<std::string> arguments;
    const char* expected;
  };
  // The --base address may follow as its own argument or after '=', in hexadecimal or decimal.
  // 0x60000 and 393216 are the same value. Options may also come after the input path.
  const std::vector<Case> cases{
      {{"--base", "0x60000", case_path("receiver_row.hex")}, "receiver_row.txt"},
      {{"--json", "--base=393216", case_path("receiver_row.hex")}, "receiver_row.json"},
      {{case_path("sender_row.hex")}, "sender_row.txt"},
      {{case_path("every_kind.hex")}, "every_kind.txt"},
      {{case_path("every_kind.hex"), "--json"}, "every_kind.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    expect_listing(run_dis(c.arguments), c.expected);
  }
}

TEST(CaldenDis, ReceiverRowListsEachInstructionWithAddressAndCycles) {
  const ToolRun run = run_dis({"--base", "0x60000", case_path("receiver_row.hex")});
  ASSERT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  std::vector<std::string> listing;
  for (std::string line; std::getline(lines, line);) listing.push_back(line);
  // Header, seven instructions, total.
  ASSERT_EQ(listing.size(), 9u);
  // Each address is the base plus four bytes per word offset: offset 2 gives 0x00060008 and offset
  // 10 gives 0x00060028. A two-word instruction shows both words, so seven rows cover eleven
  // words.
  EXPECT_EQ(listing[1], "     0  0x00060000  0..1      64000082           control xpic=0x82");
  EXPECT_EQ(listing[3],
            "     2  0x00060008  52..104   f6600000 03014048  send pic-pair words=52 "
            "operand=0x0 send-control=0 controls=[xpic=0xc0, pic=0x14048]");
  EXPECT_EQ(listing[7], "    10  0x00060028  266..266  43a00000           return");
  EXPECT_EQ(listing[8], "total: 266 cycles, 11 words");
}

TEST(CaldenDis, ReadsStandardInputWithCommentsAndSeparators) {
  const std::string sender_row = read_file(case_path("sender_row.txt"));
  // Mixes separators (comma, tab, spaces, a doubled comma), CRLF and LF line ends, blank and
  // comment-only lines, 0x, 0X and bare digits. It must still decode to sender_row.txt. Text after
  // '#', such as 0x12345678, is not decoded.
  const std::string spelled =
      "0x41800003,40a0001e\t# sync and delay 0x12345678\r\n"
      "   # a whole-line comment\n"
      "\n"
      "7FE50005 ,, 0X43A00000#return";
  EXPECT_EQ(run_dis({}, spelled).out, sender_row);
  EXPECT_EQ(run_dis({"-"}, spelled).out, sender_row);

  // Input holding only a comment is a valid empty program: status 0, a header and a zero total.
  const ToolRun empty = run_dis({}, "# nothing but a comment\n");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "offset  cycles  words  operation\ntotal: 0 cycles, 0 words\n");
  EXPECT_EQ(run_dis({"--json"}).out,
            "{\n  \"instructions\": [],\n  \"event_cycles\": 0,\n  \"row_words\": 0\n}\n");
}

TEST(CaldenDis, DecodesFilesAndStandardInputInOrderAsOneList) {
  const ToolRun run = run_dis({case_path("sender_row.hex"), "-", "--", case_path("sender_row.hex")},
                          "40a00009");
  ASSERT_EQ(run.status, 0);
  // Standard input's word lands at offset 4, so sender_row fills offsets 0 to 3. The second copy
  // takes 5 to 8, putting its send at 7. So 4 + 1 + 4 gives 9 words. Without --base there is no
  // address column.
  EXPECT_NE(run.out.find("\n     4  95..105   40a00009  delay cycles=10\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n     7  136..200  7fe50005  send explicit"), std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("\ntotal: 200 cycles, 9 words\n")) << run.out;
}

TEST(CaldenDis, BadArgumentsAndInputFailWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::string message;
  };
  const std::string bad_token = case_path("bad_token.hex");
  const std::string missing = case_path("missing.hex");
  const std::vector<Case> cases{
      {"bad digit in a file",
       {case_path("sender_row.hex"), bad_token},
       std::nullopt,
       bad_token + ":4: invalid word '0x4180000g': not a hexadecimal number"},
      {"word wider than 32 bits", {}, "41800003\n0x43a00000 123456789\n",
       "<stdin>:2: invalid word '123456789': wider than 32 bits"},
      {"prefix without digits", {"-"}, "0x",
       "<stdin>:1: invalid word '0x': not a hexadecimal number"},
      {"sign", {}, "\n\n-1", "<stdin>:3: invalid word '-1': not a hexadecimal number"},
      {"missing file", {missing}, std::nullopt,
       "cannot open " + missing + ": No such file or directory"},
      {"directory", {CALDEN_DIS_CASES}, std::nullopt,
       std::string("cannot read ") + CALDEN_DIS_CASES},
      {"unknown option", {"--bogus", bad_token}, std::nullopt,
       "The following argument was not expected: --bogus (see calden-dis --help)"},
      {"base without address", {"--base"}, std::nullopt,
       "--base: 1 required ADDRESS missing (see calden-dis --help)"},
      {"base not a number", {"--base", "0x6000g"}, std::nullopt,
       "--base: invalid address '0x6000g': expected a 32-bit decimal or 0x-prefixed "
       "hexadecimal number (see calden-dis --help)"},
      {"base beyond 32 bits", {"--base=4294967296"}, std::nullopt,
       "--base: invalid address '4294967296': expected a 32-bit decimal or 0x-prefixed "
       "hexadecimal number (see calden-dis --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_dis(c.arguments, c.input);
    // A failure leaves standard output empty even when an earlier input, like sender_row.hex in
    // the first case, was valid.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "calden-dis: " + c.message + "\n");
  }
}

TEST(CaldenDis, DecodingErrorsFailWithStatusTwoAndTheErrorText) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;
  };
  // Words sit four bytes apart. At base 0xfffffff4 the fourth word of sender_row would fall at
  // 0x100000000, past 32 bits. Base 0xfffffff0 puts it at 0xfffffffc.
  const std::vector<Case> cases{
      {"truncated SENDPICP", {case_path("truncated_pair.hex")},
       R"(Schedule("truncated SENDPICP payload"))"},
      {"address beyond 32 bits", {"--base", "0xfffffff4", case_path("sender_row.hex")},
       R"(Schedule("diagnostic row address overflow"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_dis(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "calden-dis: cannot decode the words: " + c.error + "\n");
  }
  // The last address that fits 32 bits still decodes.
  EXPECT_EQ(run_dis({"--base", "0xfffffff0", case_path("sender_row.hex")}).status, 0);
}

TEST(CaldenDis, HelpExplainsInputOptionsAndExitStatus) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    // The missing file after the option shows that help is printed and the run exits 0 without the
    // file being opened.
    const ToolRun run = run_dis({option, case_path("missing.hex")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const char* topic : {"Usage: calden-dis", "--base ADDRESS", "--json", "--version",
                              "standard input", "'#' starts a comment", "Exit status"}) {
      EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
    }
  }
  const ToolRun version = run_dis({"--version"});
  EXPECT_EQ(version.status, 0);
  // Adjacent string literals join, so CALDEN_TOOLS_VERSION must expand to a string literal.
  EXPECT_EQ(version.out, "calden-dis " CALDEN_TOOLS_VERSION "\n");
  // The last --base counts.
  EXPECT_EQ(run_dis({"--base", "0x1", "--base", "0x60000", case_path("receiver_row.hex")}).out,
            read_file(case_path("receiver_row.txt")));
}

}  // namespace
