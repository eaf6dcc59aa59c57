// Runs the built calden-phase on the shipped example phases, on bad phase
// files and arguments and on generated phases, and checks what it prints and
// writes: summaries and programs against the expected files of
// cases/phases, messages and exit statuses, the listing against calden-dis,
// the SVG's structure, and generated phases against planning in-process.
// With CALDEN_UPDATE_CASES=1 the expected files are rewritten instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "calden/diagnostic/phase_timeline.hpp"
#include "calden/diagnostic/program_decoder.hpp"
#include "calden/phase/phase_plan.hpp"
#include "phase_file.hpp"
#include "phase_summary.hpp"
#include "programs_file.hpp"
#include "fault_report.hpp"
#include "schedule/phase_fixtures.hpp"
#include "tool_run.hpp"
#include "workload/phase_workload.hpp"
#include "xml_tree.hpp"

namespace calden::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Every golden test below loops over these names. Each one needs its .txt, .summary.json and
// .programs.json files under cases/phases, and the verify test reads the last two.
constexpr std::array<const char*, 4> SHIPPED_PHASES{"ring", "fan_in", "multicast_mix", "paired"};

// The path is relative to CALDEN_SOURCE_DIR, which run_phase uses as the working folder and
// load_phase joins in front of it.
std::string example(const std::string& name) { return "examples/phases/" + name + ".json"; }

fs::path case_path(const std::string& name) { return fs::path(CALDEN_PHASE_CASES) / name; }

/// Runs calden-phase from the source folder, so that example paths (and the
/// summaries naming them) are relative.
ToolRun run_phase(const std::vector<std::string>& arguments) {
  return run_tool(CALDEN_PHASE_EXECUTABLE, arguments, std::nullopt, fs::path(CALDEN_SOURCE_DIR));
}

/// The summary with its time taken, which changes from run to run, replaced.
std::string without_times(const std::string& summary) {
  // text_time keeps the "time:" label and its padding and replaces the rest of that line, since
  // '.' stops at a newline. json_time replaces the whole time_ms object, which works only while it
  // holds no nested braces.
  static const std::regex text_time(R"((time: +).*)");
  static const std::regex json_time(R"("time_ms": \{[^}]*\})");
  return std::regex_replace(std::regex_replace(summary, text_time, "$1<time>"), json_time,
                            R"("time_ms": "<time>")");
}

/// A shipped or generated phase file, read as calden-phase reads it.
std::expected<tools::PhaseFile, std::string> load_phase(const fs::path& path) {
  // filesystem's '/' yields the right-hand path unchanged when that path is absolute. So example()
  // paths and test_folder() paths, if absolute, both resolve.
  const auto text = tools::read_text_file((fs::path(CALDEN_SOURCE_DIR) / path).string());
  if (!text) return std::unexpected(text.error());
  // Tile numbers are bounded by t1472().tile_count(), as in the tool, so the 0 to 1471 range of
  // the error texts applies here too.
  return tools::read_phase_file(*text, path.string(), t1472().tile_count());
}

/// The programs file read back, as `verify` reads it, into the phase it
/// describes.
PhasePrograms programs_from_file(const std::string& text) {
  auto file = tools::read_programs_file(text, "programs.json", t1472().tile_count());
  // A read failure is recorded as a test failure and yields empty programs. Callers then fail on
  // their comparisons instead of dereferencing nothing.
  EXPECT_TRUE(file) << file.error();
  return file ? std::move(file->programs) : PhasePrograms{};
}

/// The words of a program as calden-dis reads them.
std::string hex_text(const std::vector<Word>& words) {
  std::ostringstream text;
  // std::hex stays set for every later word, so each prints as a literal "0x" and lowercase
  // digits, one per line. calden-dis reads that form from standard input.
  text << std::hex;
  for (const Word word : words) text << "0x" << word << '\n';
  return text.str();
}

TEST(CaldenPhase, ShippedPhasesMatchExpectedSummariesAndPrograms) {
  // One programs file is shared and overwritten for every shipped phase.
  const fs::path programs = test_folder() / "programs.json";
  for (const std::string name : SHIPPED_PHASES) {
    SCOPED_TRACE(name);
    const ToolRun text = run_phase({example(name)});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "");
    expect_file_contents(without_times(text.out), case_path(name + ".txt"));

    // The JSON run also writes the programs, so one run checks both its summary and its programs
    // against their golden files.
    const ToolRun json = run_phase({example(name), "--json", "--programs", programs});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    expect_file_contents(without_times(json.out), case_path(name + ".summary.json"));
    expect_file_contents(read_file(programs), case_path(name + ".programs.json"));
    // The times are masked before the golden comparison, so their presence as numbers is checked
    // here on the unmasked output.
    const Json summary = Json::parse(json.out);
    EXPECT_TRUE(summary.at("time_ms").at("plan").is_number());
    EXPECT_TRUE(summary.at("time_ms").at("verify").is_number());
  }
  // Planning in the order given has its own golden file for multicast_mix.
  const ToolRun as_given = run_phase({example("multicast_mix"), "--order", "as-given"});
  EXPECT_EQ(as_given.status, 0);
  expect_file_contents(without_times(as_given.out), case_path("multicast_mix.as_given.txt"));
}

TEST(CaldenPhase, ListingIsWhatCaldenDisPrintsForTheTilesProgram) {
  const fs::path programs_path = test_folder() / "programs.json";
  ASSERT_EQ(run_phase({example("paired"), "--programs", programs_path}).status, 0);
  const PhasePrograms programs = programs_from_file(read_file(programs_path));
  // Both tiles must have programs in the paired phase, because the optional is dereferenced
  // without a check.
  for (const std::uint16_t tile : {std::uint16_t{736}, std::uint16_t{901}}) {
    SCOPED_TRACE(tile);
    const std::string words = hex_text(*programs.programs[tile]);
    const ToolRun text = run_phase({example("paired"), "--listing", std::to_string(tile)});
    EXPECT_EQ(text.status, 0);
    // --listing output must match byte for byte what calden-dis prints for the same words on
    // standard input, both in text and with --json.
    EXPECT_EQ(text.out, run_tool(CALDEN_DIS_EXECUTABLE, {}, words).out);
    const ToolRun json =
        run_phase({example("paired"), "--listing", std::to_string(tile), "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, run_tool(CALDEN_DIS_EXECUTABLE, {"--json"}, words).out);
  }
}

/// Runs calden-phase asking for both output files, and checks that it
/// fails with `status` and exactly `message`, and writes neither file.
void expect_failure(std::vector<std::string> arguments, int status, const std::string& message) {
  const fs::path programs = test_folder() / "out.programs.json";
  const fs::path svg = test_folder() / "out.svg";
  // Stale files from earlier runs are removed first, so the exists checks at the end show what
  // this run wrote.
  fs::remove(programs);
  fs::remove(svg);
  // In front, so that an option missing its value stays the last argument.
  arguments.insert(arguments.begin(), {"--programs", programs, "--svg", svg});
  const ToolRun run = run_phase(arguments);
  // Planning failures (status 2) use this too, so neither output may appear even when the file was
  // read successfully.
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "calden-phase: " + message + "\n");
  EXPECT_FALSE(fs::exists(programs));
  EXPECT_FALSE(fs::exists(svg));
}

TEST(CaldenPhase, BadPhaseFilesNameTheLineColumnAndField) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Every required field except sender, so cases put a sender, or a bad key, in front of it.
  const std::string one_transfer =
      R"("receivers": [1], "words": 4, "source": 0, "destinations": [0])";
  const std::vector<Case> cases{
      {"syntax error", "{\"transfers\": [\n  {\"sender\": 0,, }\n]}",
       "2:16: invalid JSON: syntax error while parsing object key - unexpected ','; expected "
       "string literal"},
      {"empty file", "",
       "1:1: invalid JSON: syntax error while parsing value - unexpected end of input; expected "
       "'[', '{', or a literal"},
      {"text after the document", R"({"transfers": []} x)",
       "1:19: invalid JSON: syntax error while parsing value - invalid literal; last read: "
       "'\"transfers\": []} x'; expected end of input"},
      {"bytes that are not UTF-8", "{\"transfers\": [{\"sender\": \"\xff\"}]}",
       "1:28: invalid JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 "
       "byte; last read: '\"?'"},
      {"number beyond a double", R"({"transfers": [{"sender": 0, "words": 1e401}]})",
       "1:43: invalid JSON: number overflow parsing '1e401'"},
      {"not an object", "[]", "1:1: expected an object with a \"transfers\" array"},
      {"no transfers", "{}", "1:1: missing field \"transfers\""},
      {"unknown top-level field", R"({"transfers": [], "comment": 1})",
       "1:30: comment: unknown field (a phase file has \"format\" and \"transfers\")"},
      {"a later format", R"({"format": 2, "transfers": []})",
       "1:12: format: expected format 1 (the only one this calden-phase reads)"},
      {"format as a string", R"({"format": "1", "transfers": []})",
       "1:12: format: expected format 1 (the only one this calden-phase reads)"},
      {"transfers not an array", R"({"transfers": {}})",
       "1:15: transfers: expected an array of transfers"},
      {"transfer not an object",
       "{\"transfers\": [\n  {\"sender\": 0, " + one_transfer + "},\n  7\n]}",
       "3:3: transfers[1]: expected a transfer object"},
      {"misspelt field", R"({"transfers": [{"sender": 0, "reciever": [1]}]})",
       "1:42: transfers[0].reciever: unknown field (a transfer has name, sender, receivers, "
       "words, source, destination or destinations, and width)"},
      {"missing field",
       "{\"transfers\": [\n  {\"sender\": 0, \"receivers\": [1], \"source\": 0, "
       "\"destinations\": [0]}]}",
       "2:3: transfers[0]: missing field \"words\""},
      {"negative receiver",
       "{\"transfers\": [\n  {\"sender\": 0, \"receivers\": [1, -2], \"words\": 4, "
       "\"source\": 0, \"destinations\": [0, 0]}]}",
       "2:34: transfers[0].receivers[1]: expected a tile number from 0 to 1471, in decimal or "
       "as a \"0x\" string"},
      {"tile beyond 16 bits", R"({"transfers": [{"sender": "0x10000", )" + one_transfer + "}]}",
       "1:27: transfers[0].sender: expected a tile number from 0 to 1471, in decimal or as a "
       "\"0x\" string"},
      {"receiver beyond the chip",
       R"({"transfers": [{"sender": 0, "receivers": [1, 1472], "words": 4, "source": 0, )"
       R"("destination": 0}]})",
       "1:47: transfers[0].receivers[1]: expected a tile number from 0 to 1471, in decimal or "
       "as a \"0x\" string"},
      {"destination and destinations",
       R"({"transfers": [{"sender": 0, "receivers": [1], "words": 4, "source": 0, )"
       R"("destination": 0, "destinations": [0]}]})",
       "1:107: transfers[0].destinations: give either \"destination\" or \"destinations\", not "
       "both"},
      {"no destination",
       R"({"transfers": [{"sender": 0, "receivers": [1], "words": 4, "source": 0}]})",
       "1:16: transfers[0]: missing field \"destination\" or \"destinations\""},
      {"destination a list",
       R"({"transfers": [{"sender": 0, "receivers": [1], "words": 4, "source": 0, )"
       R"("destination": [0]}]})",
       "1:88: transfers[0].destination: expected a byte address from 0 to 4294967295, in "
       "decimal or as a \"0x\" string"},
      {"name not a string", R"({"transfers": [{"name": 7, "sender": 0, )" + one_transfer + "}]}",
       "1:25: transfers[0].name: expected a string"},
      {"fractional count",
       R"({"transfers": [{"sender": 0, "receivers": [1], "words": 4.5, "source": 0, )"
       R"("destinations": [0]}]})",
       "1:57: transfers[0].words: expected a word count from 0 to 4294967295, in decimal or as "
       "a \"0x\" string"},
      {"bad hexadecimal digit",
       R"({"transfers": [{"sender": 0, "receivers": [1], "words": 4, "source": "0x4g", )"
       R"("destinations": [0]}]})",
       "1:70: transfers[0].source: expected a byte address from 0 to 4294967295, in decimal or "
       "as a \"0x\" string"},
      {"address beyond 32 bits",
       R"({"transfers": [{"sender": 0, "receivers": [1], "words": 4, "source": 0, )"
       R"("destinations": ["0x100000000"]}]})",
       "1:90: transfers[0].destinations[0]: expected a byte address from 0 to 4294967295, in "
       "decimal or as a \"0x\" string"},
      {"receivers not a list",
       R"({"transfers": [{"sender": 0, "receivers": 1, "words": 4, "source": 0, )"
       R"("destinations": [0]}]})",
       "1:43: transfers[0].receivers: expected an array of tile numbers"},
      {"destinations not a list",
       R"({"transfers": [{"sender": 0, "receivers": [1], "words": 4, "source": 0, )"
       R"("destinations": "0x40000"}]})",
       "1:89: transfers[0].destinations: expected an array of byte addresses"},
      {"a destination short",
       R"({"transfers": [{"sender": 0, "receivers": [1, 2], "words": 4, "source": 0, )"
       R"("destinations": [0]}]})",
       "1:92: transfers[0].destinations: expected one destination per receiver (2 receivers, 1 "
       "destination)"},
      {"unknown width",
       R"({"transfers": [{"sender": 0, )" + one_transfer + R"(, "width": "word64"}]})",
       "1:103: transfers[0].width: expected \"word32\" or \"paired64\""},
      {"escaped key", R"({"transfers": [{"send\u0065r": -1, )" + one_transfer + "}]}",
       "1:32: transfers[0].sender: expected a tile number from 0 to 1471, in decimal or as a "
       "\"0x\" string"},
      {"repeated key: the last counts",
       R"({"transfers": [{"sender": 0, "sender": true, )" + one_transfer + "}]}",
       "1:40: transfers[0].sender: expected a tile number from 0 to 1471, in decimal or as a "
       "\"0x\" string"},
  };
  // Every case rewrites the same file, and the expected message is its path, a ':', then the
  // case's line:column and text.
  const fs::path file = test_folder() / "phase.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    expect_failure({file}, 1, file.string() + ":" + c.message);
  }
  // A missing file and a folder given in place of a file both fail with status 1, like parse
  // errors.
  const fs::path missing = test_folder() / "missing.json";
  expect_failure({missing}, 1, "cannot open " + missing.string() + ": No such file or directory");
  expect_failure({test_folder()}, 1, "cannot read " + test_folder().string());
}

TEST(CaldenPhase, BadArgumentsFailWithStatusOne) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string ring = example("ring");
  // Errors from the argument parser end with "(see calden-phase --help)", while the checks of
  // --listing and --tiles values here end without it. "1,,2" holds an empty tile, "0-2000" checks
  // the end of a range, and "5-2" is reversed. --transfers is an option of generate only, so plan
  // rejects both words. Its limit, 1048576, is 2^20.
  const std::vector<Case> cases{
      {{}, "FILE is required (see calden-phase --help)"},
      {{ring, "--bogus"},
       "The following argument was not expected: --bogus (see calden-phase --help)"},
      {{ring, ring},
       "The following argument was not expected: " + ring + " (see calden-phase --help)"},
      {{ring, "--order"},
       "--order: 1 required ORDER:{as-given,earliest-start,shortest} missing (see calden-phase "
       "--help)"},
      {{ring, "--order", "fastest"},
       "--order: Check fastest value in {as-given->0,earliest-start->1,shortest->2} OR {0,1,2} "
       "FAILED (see calden-phase --help)"},
      {{ring, "--listing", "1472"}, "invalid tile '1472' for --listing: expected 0 to 1471"},
      {{ring, "--listing", "x"}, "invalid tile 'x' for --listing: expected 0 to 1471"},
      {{ring, "--listing", "1"}, "tile 1 has no program in this phase"},
      {{ring, "--tiles", "5-2"},
       "invalid range '5-2' in --tiles: its first tile is above its last"},
      {{ring, "--tiles", "1,,2"}, "invalid tile '' in --tiles: expected 0 to 1471"},
      {{ring, "--tiles", "0-2000"}, "invalid tile '2000' in --tiles: expected 0 to 1471"},
      {{"verify"}, "PHASE is required (see calden-phase --help)"},
      {{"verify", ring}, "PROGRAMS is required (see calden-phase --help)"},
      {{"verify", ring, ring, "--listing", "1472"},
       "invalid tile '1472' for --listing: expected 0 to 1471"},
      {{"verify", ring, ring, "--svg", "out.svg"},
       "The following arguments were not expected: out.svg --svg (see calden-phase --help)"},
      {{"generate"}, "CLASS is required (see calden-phase --help)"},
      {{"generate", "bogus"},
       "CLASS: Check bogus value in {all-gather->6,all-to-all->5,broadcast->7,dense->12,halo->9,"
       "hot-senders->2,log-normal->10,multicast->1,paired->4,paired-mixed->11,small->3,"
       "transpose->8,uniform->0} OR {6,5,7,12,9,2,10,1,4,11,3,8,0} FAILED (see calden-phase "
       "--help)"},
      {{"generate", "small", ring},
       "The following argument was not expected: " + ring + " (see calden-phase --help)"},
      {{"generate", "small", "--json"},
       "The following argument was not expected: --json (see calden-phase --help)"},
      {{ring, "--transfers", "5"},
       "The following arguments were not expected: 5 --transfers (see calden-phase --help)"},
      {{"generate", "small", "--transfers", "-5"},
       "--transfers: Value -5 not in range 0 to 1048576 (see calden-phase --help)"},
      {{"generate", "small", "--transfers", "1048577"},
       "--transfers: Value 1048577 not in range 0 to 1048576 (see calden-phase --help)"},
      {{"generate", "small", "--seed", "-1"},
       "--seed: Value -1 is not a decimal number below 2^64 (see calden-phase --help)"},
      {{"generate", "small", "--seed", "18446744073709551616"},
       "--seed: Value 18446744073709551616 is not a decimal number below 2^64 (see calden-phase "
       "--help)"},
  };
  for (const Case& c : cases) {
    // Printing the whole argument vector names the case in any failure.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    // generate and verify take no programs or picture; plan gets both.
    if (!c.arguments.empty() && (c.arguments[0] == "generate" || c.arguments[0] == "verify")) {
      // Run directly, because expect_failure would add --programs and --svg, and verify rejects
      // --svg, as one case above shows.
      const ToolRun run = run_phase(c.arguments);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "calden-phase: " + c.message + "\n");
    } else {
      expect_failure(c.arguments, 1, c.message);
    }
  }
  // The plan command named, with no file.
  const ToolRun plan = run_phase({"plan"});
  EXPECT_EQ(plan.status, 1);
  EXPECT_EQ(plan.err, "calden-phase: FILE is required (see calden-phase --help)\n");
  // --tiles without --svg.
  const ToolRun run = run_phase({ring, "--tiles", "1"});
  EXPECT_EQ(run.status, 1);
  // --tiles is refused without --svg even though the file itself is valid.
  EXPECT_EQ(run.err, "calden-phase: --tiles requires --svg (see calden-phase --help)\n");
}

TEST(CaldenPhase, UnwritableOutputFailsWithStatusFourAndWritesNothing) {
  const fs::path svg = test_folder() / "phase.svg";
  const fs::path trace = test_folder() / "phase.trace.json";
  fs::remove(svg);
  fs::remove(trace);
  // A missing parent folder makes the programs path unwritable.
  const std::string unwritable = (test_folder() / "no-such-folder" / "programs.json").string();
  const ToolRun run = run_phase(
      {example("ring"), "--svg", svg, "--trace", trace, "--programs", unwritable});
  // The SVG and trace paths are writable, yet neither file may appear when the programs file
  // fails.
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "calden-phase: cannot write " + unwritable + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(svg));
  EXPECT_FALSE(fs::exists(trace));
}

TEST(CaldenPhase, PhasesThatCannotBePlannedFailWithStatusTwoAndTheTransfersPlace) {
  struct Case {
    const char* name;
    std::string transfer;
    std::string message;
  };
  const std::string tail = R"("words": 4, "source": 0, "destinations": [0])";
  const std::vector<Case> cases{
      {"sender among the receivers", R"({"sender": 5, "receivers": [5], )" + tail + "}",
       "3:3: transfers[1]: cannot be planned: a tile is named twice among the sender and the "
       "receivers (DuplicateTile)"},
      {"named", R"({"name": "a <b>", "sender": 5, "receivers": [6, 6], "words": 4, )"
                R"("source": 0, "destination": 0})",
       "3:3: transfers[1] \"a <b>\": cannot be planned: the receivers are not a set one "
       "transfer can reach (none, or not whole pairs for paired64) (ReceiverSet)"},
      {"no words",
       R"({"sender": 5, "receivers": [6], "words": 0, "source": 0, "destinations": [0]})",
       "3:3: transfers[1]: cannot be planned: 0 words is not a count a transfer can move "
       "(Count(0))"},
      {"no receivers",
       R"({"sender": 5, "receivers": [], "words": 4, "source": 0, "destinations": []})",
       "3:3: transfers[1]: cannot be planned: the receivers are not a set one transfer can "
       "reach (none, or not whole pairs for paired64) (ReceiverSet)"},
  };
  const fs::path file = test_folder() / "phase.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the file as two transfers: a fixed valid one from tile 0 to tile 1, then the case's
    // transfer on the third line.
    write_file(file, "{\"transfers\": [\n  {\"sender\": 0, \"receivers\": [1], " + tail +
                         "},\n  " + c.transfer + "\n]}");
    expect_failure({file}, 2, file.string() + ":" + c.message);
  }
}

TEST(CaldenPhase, FaultRunsReadAsOneLineEach) {
  // Never expected of a planned phase, so shown on runs as the verifier
  // reports them.
  using diagnostic::FaultValue;
  using diagnostic::PhaseFaultKind;
  using diagnostic::PhaseFaultRun;
  // Indexed by transfer number. Only transfer 3 has a name, so the second line quotes "weights"
  // and the first, for transfer 2, does not.
  const std::vector<std::string> names{"", "", "", "weights"};
  struct Case {
    PhaseFaultRun run;
    std::string line;
  };
  // Parts not set in a run leave their text out of its line. The MissingWord run has no cycle or
  // instruction, and the UnreceivedWord run has no transfer or receiver. One word reads "word 7"
  // and a range reads "words 0..3". Addresses print in hexadecimal.
  const std::vector<Case> cases{
      {{.kind = PhaseFaultKind::MissingWord,
        .tile = 274,
        .request = 2,
        .receiver = 274,
        .first_word = 7,
        .last_word = 7,
        .words = 1,
        .expected = FaultValue{.sender = 0, .destination_address = 0x4001c}},
       "MissingWord at tile 274: transfer 2, receiver 274, word 7: expected tile 0 at 0x4001c, "
       "got nothing"},
      {{.kind = PhaseFaultKind::WrongAddress,
        .tile = 274,
        .request = 3,
        .receiver = 274,
        .first_word = 0,
        .last_word = 3,
        .words = 4,
        .first_cycle = 120,
        .expected = FaultValue{.sender = 0, .destination_address = 0x40000},
        .actual = FaultValue{.sender = 0, .destination_address = 0x40010},
        .instruction = diagnostic::ProgramWord{274, 5}},
       "WrongAddress at tile 274, cycle 120: transfer 3 \"weights\", receiver 274, words 0..3: "
       "expected tile 0 at 0x40000, got tile 0 at 0x40010; instruction tile 274 word 5"},
      {{.kind = PhaseFaultKind::UnreceivedWord,
        .tile = 9,
        .words = 2,
        .first_cycle = 30,
        .actual = FaultValue{.sender = 9, .width = TransferWidth::Word32},
        .instruction = diagnostic::ProgramWord{9, 2}},
       "UnreceivedWord at tile 9, cycle 30: 2 words: expected nothing, got tile 9 as Word32; "
       "instruction tile 9 word 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(tools::describe_fault(c.run, names), c.line);
  }
  tools::PhaseSummary summary;
  summary.verification.faults = {cases[0].run, cases[1].run};
  // Each count is kind, runs and words, listed in the order given. Counts of one read "run" and
  // "word", and larger ones are plural.
  summary.verification.counts = {{PhaseFaultKind::WrongAddress, 1, 4},
                                 {PhaseFaultKind::MissingWord, 1, 1}};
  std::ostringstream text;
  tools::write_text_summary(text, summary);
  EXPECT_NE(text.str().find("\nverifier:              rejected: 2 fault runs (WrongAddress: 1 "
                            "run, 4 words; MissingWord: 1 run, 1 word)\n"),
            std::string::npos)
      << text.str();
}

/// `text` with its first `from` replaced by `to` (which must be there).
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // A missing `from` fails the test and returns the text unchanged.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CaldenPhase, VerifyAcceptsEachShippedPhasesProgramsAndRejectsChangedOnes) {
  const std::string ring_programs = read_file(case_path("ring.programs.json"));
  const fs::path programs = test_folder() / "programs.json";
  // The hint line printed after the listed runs ends in --listing and a tile. The cases append the
  // tile of their first listed run: 0, then 1342.
  const std::string see = "\n  see: calden-phase verify " + example("ring") + " " +
                          programs.string() + " --listing ";
  struct Case {
    std::string name;
    std::string phase;
    std::string programs;
    int status;
    /// The verifier's line of the report.
    std::string verdict;
    /// What follows `PROGRAMS: the verifier rejects the phase: `.
    std::string rejection;
  };
  std::vector<Case> cases;
  for (const std::string name : SHIPPED_PHASES) {
    // The receiver count comes from the golden summary, so the expected verdict follows it.
    const std::size_t receivers =
        Json::parse(read_file(case_path(name + ".summary.json"))).at("receivers");
    cases.push_back({name, example(name), read_file(case_path(name + ".programs.json")), 0,
                     "every word delivered (" + std::to_string(receivers) + " receivers)", ""});
  }
  // One word of ring's programs is changed. The expected and actual addresses, 0x40000 and
  // 0x40040, differ by 64 bytes, the 16 four-byte words of the case name.
  cases.push_back(
      {"tile 0's receive pointer 16 words on", example("ring"),
       replaced(ring_programs, "0x61990000", "0x61990010"), 3,
       "rejected: 1 fault run (WrongAddress: 1 run, 256 words)",
       "1 fault run (WrongAddress: 1 run, 256 words)\n"
       "  WrongAddress at tile 0, cycle 165: transfer 11, receiver 0, words 0..255: expected "
       "tile 1342 from 0x1000 at 0x40000 as Word32, got tile 1342 from 0x1000 at 0x40040 as "
       "Word32; instruction tile 0 word 1" +
           see + "0"});
  // A changed send word makes the transfer come up 32 words short of its 256, so each fault run
  // covers words 224..255.
  cases.push_back(
      {"tile 1342 sends 32 words fewer", example("ring"),
       replaced(ring_programs, "0x7fe02001", "0x7be02001"), 3,
       "rejected: 3 fault runs (MuxChange: 1 run, 32 words; MissingWord: 1 run, 32 words; "
       "UnreceivedWord: 1 run, 32 words)",
       "3 fault runs (MuxChange: 1 run, 32 words; MissingWord: 1 run, 32 words; "
       "UnreceivedWord: 1 run, 32 words)\n"
       "  UnreceivedWord at tile 1342, cycle 304: transfer 11, words 224..255: expected "
       "nothing, got tile 1342 from 0x1380; instruction tile 1342 word 5\n"
       "  MuxChange at tile 0, cycle 337: transfer 11, receiver 0, words 224..255: expected "
       "tile 1342 control 0x4b9, got control 0x640; instruction tile 0 word 5\n"
       "  MissingWord at tile 122: transfer 0, receiver 122, words 224..255: expected tile 0 "
       "from 0x1380 at 0x40380 as Word32, got nothing" +
           see + "1342"});
  // Programs of fan_in verified against ring give 25 runs. Only the first ten are printed in full,
  // and the rest are summed as "and 15 more runs", so the rejection is checked only by its start
  // and that line.
  cases.push_back(
      {"another phase's programs", example("ring"), read_file(case_path("fan_in.programs.json")),
       3,
       "rejected: 25 fault runs (MuxChange: 1 run, 128 words; StrayWord: 12 runs, 1536 words; "
       "MissingWord: 12 runs, 2944 words)",
       ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(programs, c.programs);
    const ToolRun run = run_phase({"verify", c.phase, programs});
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find("\nverifier:              " + c.verdict + "\n"), std::string::npos)
        << run.out;
    const std::string rejects =
        "calden-phase: " + programs.string() + ": the verifier rejects the phase: ";
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    } else if (!c.rejection.empty()) {
      // A rejection exits with status 3, prints the verdict on standard output and the listed runs
      // on standard error.
      EXPECT_EQ(run.err, rejects + c.rejection + "\n");
    } else {
      EXPECT_TRUE(run.err.starts_with(rejects)) << run.err;
      EXPECT_NE(run.err.find("\n  and 15 more runs\n"), std::string::npos) << run.err;
    }

    // The JSON report holds every run the verifier listed, and the trace marks them.
    const fs::path trace = test_folder() / "verify.trace.json";
    const ToolRun json = run_phase({"verify", c.phase, programs, "--json", "--trace", trace});
    EXPECT_EQ(json.status, c.status);
    const Json report = Json::parse(json.out);
    EXPECT_EQ(report.at("delivered"), c.status == 0);
    std::size_t runs = 0;
    // Summing the runs of every fault count must give the length of "faults". So the JSON keeps
    // every run, even those the text folds into "and N more runs".
    for (const Json& count : report.at("fault_counts")) runs += count.at("runs").get<std::size_t>();
    EXPECT_EQ(report.at("faults").size(), runs);
    const Json trace_events = Json::parse(read_file(trace)).at("traceEvents");
    std::size_t marks = 0;
    // Each fault run must show up as exactly one trace event of category "fault".
    for (const Json& event : trace_events) {
      if (event.value("cat", "") == "fault") ++marks;
    }
    EXPECT_EQ(marks, runs);
  }
}

TEST(CaldenPhase, BadProgramsFilesNameTheLineColumnAndField) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // These files are checked against ring, and each message is the file path, line:column and a
  // field path. Words must be hexadecimal strings, so a bare number fails. A duplicate tile names
  // both entries. The error of a word that cannot be decoded quotes the decoder's error.
  const std::vector<Case> cases{
      {"syntax error", "{\"tiles\": [\n  {\"tile\": 0,, }\n]}",
       "2:14: invalid JSON: syntax error while parsing object key - unexpected ','; expected "
       "string literal"},
      {"not an object", "[]", "1:1: expected an object with a \"tiles\" array"},
      {"tiles not an array", R"({"tiles": {}})", "1:11: tiles: expected an array of tiles"},
      {"a chip of more tiles", R"({"tiles": [{"tile": 1472, "words": []}]})",
       "1:21: tiles[0].tile: expected a tile number from 0 to 1471, in decimal or as a \"0x\" "
       "string"},
      {"a tile twice",
       "{\"tiles\": [\n  {\"tile\": 3, \"words\": []},\n  {\"tile\": 3, \"words\": []}]}",
       "3:12: tiles[1].tile: tile 3 is listed twice (first as tiles[0])"},
      {"not hexadecimal", R"({"tiles": [{"tile": 0, "words": ["0x4g"]}]})",
       "1:34: tiles[0].words[0]: expected an instruction word: a 32-bit hexadecimal string, as "
       "\"0x41800003\""},
      {"wider than 32 bits", R"({"tiles": [{"tile": 0, "words": ["0x41800003", "0x100000000"]}]})",
       "1:48: tiles[0].words[1]: expected an instruction word: a 32-bit hexadecimal string, as "
       "\"0x41800003\""},
      {"a word as a number", R"({"tiles": [{"tile": 0, "words": [1]}]})",
       "1:34: tiles[0].words[0]: expected an instruction word: a 32-bit hexadecimal string, as "
       "\"0x41800003\""},
      {"no words", R"({"tiles": [{"tile": 0}]})", "1:12: tiles[0]: missing field \"words\""},
      {"negative horizon", R"({"event_cycles": -1, "tiles": []})",
       "1:18: event_cycles: expected a cycle count from 0 to 4294967295, in decimal or as a "
       "\"0x\" string"},
      {"unknown field", R"({"tiles": [{"tile": 0, "words": [], "cycles": 0}]})",
       "1:47: tiles[0].cycles: unknown field (a tile has \"tile\", \"event_cycles\" and "
       "\"words\")"},
      {"a program that cannot be decoded", R"({"tiles": [{"tile": 0, "words": ["0xffffffff"]}]})",
       "1:33: tiles[0].words: the program of tile 0 cannot be decoded "
       "(Schedule(\"truncated SENDPICP payload\"))"},
  };
  const fs::path file = test_folder() / "programs.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    const ToolRun run = run_phase({"verify", example("ring"), file});
    // A bad programs file fails with status 1, the same as a bad phase file, and prints nothing on
    // standard output.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "calden-phase: " + file.string() + ":" + c.message + "\n");
  }
}

/// Lanes of the SVG by tile, with each lane's intervals of one kind.
std::map<std::uint16_t, std::map<std::string, std::size_t>> svg_lanes(const XmlElement& svg,
                                                                      std::vector<int>& order) {
  // `order` collects tiles in document order, duplicates included, while the map keeps one entry
  // per tile. A tile drawn twice makes `order` longer than the map.
  std::map<std::uint16_t, std::map<std::string, std::size_t>> lanes;
  for (const XmlElement* lane : find_elements(svg, "g", "class", "lane")) {
    // data-tile is read with stoi, and at() throws when a lane lacks it.
    const auto tile = static_cast<std::uint16_t>(std::stoi(lane->attributes.at("data-tile")));
    order.push_back(tile);
    auto& counts = lanes[tile];
    for (const XmlElement& child : lane->children) {
      // Children are counted by class, such as "send" and "receive". Children without a class are
      // skipped.
      if (child.attributes.contains("class")) ++counts[child.attributes.at("class")];
    }
  }
  return lanes;
}

/// Decoded sends of a program that put payload on the bus.
std::size_t payload_sends(const std::optional<std::vector<Word>>& program) {
  if (!program) return 0;
  // Decoded with no base address, since only the operations matter here.
  const auto decoded = diagnostic::diagnose_plan_program(*program, std::nullopt);
  EXPECT_TRUE(decoded);
  std::size_t sends = 0;
  for (const diagnostic::DecodedPlanInstruction& instruction : decoded->instructions) {
    const auto* send = std::get_if<diagnostic::operation::Send>(&instruction.operation);
    // Only sends whose send_control is nonzero are counted.
    if (send != nullptr && send->send_control != std::uint8_t{0}) ++sends;
  }
  return sends;
}

TEST(CaldenPhase, SvgHasOneLanePerChosenTileAndOneIntervalPerDecodedSend) {
  const fs::path generated = test_folder() / "generated.json";
  // Standard output of generate is the phase file: 3000 multicast transfers from seed 3.
  write_file(generated,
             run_phase({"generate", "multicast", "--transfers", "3000", "--seed", "3"}).out);
  struct Case {
    std::string file;
    std::vector<std::string> tiles;
    /// Expected lanes, when the test knows them.
    std::optional<std::vector<int>> lanes;
    std::size_t lane_count;
  };
  // "1400,0-3,274,2" gives lanes in the order named, with the range expanded and the repeated 2
  // drawn once: 1400, 0, 1, 2, 3, 274.
  const std::vector<Case> cases{
      {example("multicast_mix"), {}, std::nullopt, 14},
      {example("multicast_mix"), {"--tiles", "1400,0-3,274,2"}, {{1400, 0, 1, 2, 3, 274}}, 6},
      {generated, {}, std::nullopt, 48},
  };

  const fs::path svg_path = test_folder() / "phase.svg";
  const fs::path programs_path = test_folder() / "programs.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> arguments{c.file, "--svg", svg_path, "--programs", programs_path};
    arguments.insert(arguments.end(), c.tiles.begin(), c.tiles.end());
    ASSERT_EQ(run_phase(arguments).status, 0);
    const auto svg = parse_xml(read_file(svg_path));
    ASSERT_TRUE(svg) << svg.error();
    EXPECT_EQ(svg->name, "svg");
    const PhasePrograms programs = programs_from_file(read_file(programs_path));
    // Half a pixel per cycle, from 1000 to 8000 pixels, between the labels
    // (72) and the right margin (24).
    const double plot = std::clamp(0.5 * double(programs.event_cycles), 1000.0, 8000.0);
    // Width is 96 plus the clamped plot. A horizon of 1200 cycles gives 600, clamped to 1000, so
    // the width is 1096. A horizon of 10000 cycles gives 5096.
    EXPECT_DOUBLE_EQ(std::stod(svg->attributes.at("width")), 96 + plot)
        << "horizon " << programs.event_cycles;
    if (c.file == generated) {
      EXPECT_GT(plot, 1000) << "the generated phase is long enough to widen the plot";
    }
    const auto requests = load_phase(c.file);
    ASSERT_TRUE(requests) << requests.error();
    // One count per tile, raised once for each request that lists the tile as a receiver. Each
    // should match one receive interval in the tile's lane.
    std::vector<std::size_t> receptions(t1472().tile_count());
    for (const TransferRequest& request : requests->requests) {
      for (const std::uint16_t receiver : request.receivers) ++receptions[receiver];
    }

    std::vector<int> order;
    const auto lanes = svg_lanes(*svg, order);
    EXPECT_EQ(order.size(), c.lane_count);
    EXPECT_EQ(lanes.size(), c.lane_count) << "a tile drawn twice";
    if (c.lanes) {
      EXPECT_EQ(order, *c.lanes);
    }
    for (const auto& [tile, counts] : lanes) {
      SCOPED_TRACE(tile);
      // A lane must belong to a tile with a program only when the lanes were not chosen with
      // --tiles.
      if (!c.lanes) {
        EXPECT_TRUE(programs.programs[tile]) << "a lane without a program";
      }
      // Kinds a lane never drew count as zero. at() is used because `counts` is const and
      // operator[] would insert.
      const auto count = [&](const char* kind) {
        return counts.contains(kind) ? counts.at(kind) : std::size_t{0};
      };
      EXPECT_EQ(count("send"), payload_sends(programs.programs[tile]));
      EXPECT_EQ(count("receive"), receptions[tile]);
    }
  }
}

/// The timeline calden-phase reads back from the phase file at `path`.
diagnostic::PhaseTimeline timeline_of(const tools::PhaseFile& file) {
  // Plans in-process with the same chip as the tool, so the expected timeline can be compared with
  // the trace the tool wrote.
  const auto plan = plan_phase(t1472(), file.requests);
  EXPECT_TRUE(plan);
  // A failed plan or timeline is recorded as a failure and yields an empty timeline. The caller
  // then fails on its comparisons.
  if (!plan) return {};
  auto timeline = diagnostic::phase_timeline(t1472(), plan->placed, plan->programs);
  EXPECT_TRUE(timeline);
  return timeline.value_or(diagnostic::PhaseTimeline{});
}

/// Events of a trace by phase and category, and the names of its threads.
struct TraceContents {
  // Counts keyed by the pair (ph, cat). thread_names maps each tid to the name its metadata event
  // gives.
  std::map<std::pair<std::string, std::string>, std::size_t> events;
  std::map<std::uint64_t, std::string> thread_names;
};

/// Checks the rules every trace event follows and gathers what the trace holds.
TraceContents read_trace(const Json& trace) {
  TraceContents contents;
  EXPECT_TRUE(trace.at("displayTimeUnit").is_string());
  EXPECT_NE(trace.at("otherData").at("time_unit").get<std::string>().find("one cycle"),
            std::string::npos);
  for (const Json& event : trace.at("traceEvents")) {
    SCOPED_TRACE(event.dump());
    const std::string phase = event.at("ph").get<std::string>();
    EXPECT_TRUE(event.at("pid").is_number_unsigned());
    EXPECT_TRUE(event.at("name").is_string());
    // Metadata events carry no timestamp and are not counted, and only those naming a thread are
    // kept.
    if (phase == "M") {
      if (event.at("name") == "thread_name") {
        contents.thread_names[event.at("tid").get<std::uint64_t>()] =
            event.at("args").at("name").get<std::string>();
      }
      continue;
    }
    EXPECT_TRUE(event.at("tid").is_number_unsigned());
    EXPECT_TRUE(event.at("ts").is_number_unsigned());
    // "X" events must carry a duration. Any other phase must be an instant "i" with thread scope
    // "t".
    if (phase == "X") {
      EXPECT_TRUE(event.at("dur").is_number_unsigned());
    } else {
      EXPECT_EQ(phase, "i");
      EXPECT_EQ(event.at("s"), "t");
    }
    // Every counted event must have a "cat"; at() throws otherwise.
    ++contents.events[{phase, event.at("cat").get<std::string>()}];
  }
  return contents;
}

TEST(CaldenPhase, TraceOfEachShippedPhaseFollowsTheFormatAndHoldsTheWholeTimeline) {
  const fs::path trace_path = test_folder() / "phase.trace.json";
  for (const std::string name : SHIPPED_PHASES) {
    SCOPED_TRACE(name);
    const ToolRun run = run_phase({example(name), "--trace", trace_path});
    ASSERT_EQ(run.status, 0) << run.err;
    // Parsing without exceptions turns a malformed trace into a discarded value, which the next
    // check reports.
    const Json trace = Json::parse(read_file(trace_path), nullptr, false);
    ASSERT_FALSE(trace.is_discarded());
    const TraceContents contents = read_trace(trace);

    const auto file = load_phase(example(name));
    ASSERT_TRUE(file) << file.error();
    const diagnostic::PhaseTimeline timeline = timeline_of(*file);
    std::map<std::pair<std::string, std::string>, std::size_t> expected;
    for (const diagnostic::TileTimeline& tile : timeline.tiles) {
      // Each timeline tile must have a thread named "tile N", whose tid is the tile number.
      EXPECT_EQ(contents.thread_names.at(tile.tile), "tile " + std::to_string(tile.tile));
      expected[{"X", "send"}] += tile.sends.size();
      expected[{"X", "mux"}] += tile.mux_windows.size();
      expected[{"X", "receive"}] += tile.receives.size();
      expected[{"i", "control"}] += tile.controls.size();
    }
    // Kinds with no events never appear as keys in the trace's map, so zero counts are dropped
    // before comparing.
    std::erase_if(expected, [](const auto& entry) { return entry.second == 0; });
    EXPECT_EQ(contents.events, expected);
  }
  ASSERT_EQ(run_phase({example("ring"), "--trace", trace_path}).status, 0);
  // Besides the structure, ring's trace must match its golden file byte for byte.
  expect_file_contents(read_file(trace_path), case_path("ring.trace.json"));
}

TEST(CaldenPhase, SlicesAndTitlesNumberTheRequestTheirPlacedTransferCarries) {
  // The planner splits wide multicasts of this phase (20 requests, 37 placed
  // transfers); a slice numbered by its placed transfer would name another
  // request's sender or receivers.
  const fs::path generated = test_folder() / "generated.json";
  write_file(generated,
             run_phase({"generate", "broadcast", "--transfers", "20", "--seed", "1"}).out);
  const fs::path trace_path = test_folder() / "phase.trace.json";
  const fs::path svg_path = test_folder() / "phase.svg";
  for (const std::string& file : {example("multicast_mix"), generated.string()}) {
    SCOPED_TRACE(file);
    const auto phase = load_phase(file);
    ASSERT_TRUE(phase) << phase.error();
    // "--tiles 0-1471" selects every tile number, so all the SVG's send titles are checked below.
    const ToolRun run = run_phase({file, "--trace", trace_path, "--svg", svg_path, "--tiles",
                                   "0-1471", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The summary counts requests, not the placed transfers the planner split them into.
    EXPECT_EQ(Json::parse(run.out).at("transfers"), phase->requests.size());

    const Json trace = Json::parse(read_file(trace_path));
    const TraceContents contents = read_trace(trace);
    for (const Json& event : trace.at("traceEvents")) {
      const std::string category = event.value("cat", "");
      if (category != "send" && category != "receive") continue;
      SCOPED_TRACE(event.dump());
      // "request" indexes the phase's requests, so it must be below their count.
      const auto request = event.at("args").at("request").get<std::size_t>();
      ASSERT_LT(request, phase->requests.size());
      const TransferRequest& carried = phase->requests[request];
      const std::string& thread = contents.thread_names.at(event.at("tid").get<std::uint64_t>());
      // Skips the five characters of "tile " to read the tile number from the thread name.
      const auto tile = static_cast<std::uint16_t>(std::stoi(thread.substr(5)));
      if (category == "send") {
        EXPECT_EQ(tile, carried.sender);
      } else {
        EXPECT_NE(std::find(carried.receivers.begin(), carried.receivers.end(), tile),
                  carried.receivers.end());
      }
    }

    // Titles read `send: transfer R, tile S -> ...`.
    static const std::regex send_title(R"(<title>send: transfer (\d+)(?: "[^"]*")?, tile (\d+) )");
    const std::string svg = read_file(svg_path);
    std::size_t titles = 0;
    for (auto match = std::sregex_iterator(svg.begin(), svg.end(), send_title);
         match != std::sregex_iterator(); ++match, ++titles) {
      const auto request = std::stoul((*match)[1]);
      ASSERT_LT(request, phase->requests.size());
      EXPECT_EQ(phase->requests[request].sender, std::stoul((*match)[2])) << match->str();
    }
    EXPECT_GT(titles, 0u);
  }
}

TEST(CaldenPhase, NamedTransfersWithOneDestinationShowTheirNamesEscaped) {
  const fs::path phase = test_folder() / "named.json";
  // The name holds <, &, > and quotes. The first transfer gives one "destination" for its two
  // receivers, and the second uses the "destinations" list.
  write_file(phase, R"({"format": 1, "transfers": [
    {"name": "weights <&> \"w\"", "sender": 0, "receivers": [274, 1286], "words": 3,
     "source": "0x50000", "destination": "0x60000"},
    {"sender": 46, "receivers": [274], "words": 40, "source": "0x51000",
     "destinations": ["0x61000"]}]})");
  const fs::path svg_path = test_folder() / "named.svg";
  const fs::path trace_path = test_folder() / "named.trace.json";
  const ToolRun run = run_phase({phase, "--svg", svg_path, "--trace", trace_path});
  ASSERT_EQ(run.status, 0) << run.err;

  // Well-formed only when every title is escaped.
  const std::string svg = read_file(svg_path);
  const auto tree = parse_xml(svg);
  ASSERT_TRUE(tree) << tree.error();
  // The name appears with &quot;, &lt;, &amp; and &gt;, and the arrow's '>' is escaped too.
  EXPECT_NE(svg.find("<title>send: transfer 0 &quot;weights &lt;&amp;&gt; &quot;w&quot;&quot;, "
                     "tile 0 -&gt; 274, 1286, 3 words"),
            std::string::npos);
  EXPECT_NE(svg.find("<title>receive: transfer 1, tile 46 -&gt; 274, 40 words"),
            std::string::npos);

  const Json trace = Json::parse(read_file(trace_path));
  std::size_t named_sends = 0;
  for (const Json& event : trace.at("traceEvents")) {
    if (event.value("cat", "") != "send" || event.at("args").at("request") != 0) continue;
    ++named_sends;
    EXPECT_EQ(event.at("name"), "weights <&> \"w\"");
    // The single destination is repeated once per receiver in the trace arguments.
    EXPECT_EQ(event.at("args").at("destination_addresses"), Json({"0x60000", "0x60000"}));
    EXPECT_EQ(event.at("args").at("receivers"), Json({274, 1286}));
  }
  // Request 0 must produce exactly one send event.
  EXPECT_EQ(named_sends, 1u);
}

TEST(CaldenPhase, GeneratedPhasesRoundTripThroughPlanningAndTheProgramsFile) {
  constexpr std::size_t TRANSFERS = 200;
  constexpr std::uint64_t SEED = 7;
  const fs::path phase_path = test_folder() / "phase.json";
  const fs::path programs_path = test_folder() / "programs.json";
  for (const workload::WorkloadClass workload : workload::ALL_WORKLOAD_CLASSES) {
    const std::string name(workload::workload_name(workload));
    SCOPED_TRACE(name);
    const ToolRun generated =
        run_phase({"generate", name, "--transfers", std::to_string(TRANSFERS), "--seed",
                   std::to_string(SEED)});
    ASSERT_EQ(generated.status, 0) << generated.err;

    const auto file = tools::read_phase_file(generated.out, "generated", t1472().tile_count());
    ASSERT_TRUE(file) << file.error();
    // Must equal the generator run in-process with the same class, seed and count.
    EXPECT_EQ(file->requests, workload::generate_workload(t1472(), workload, SEED, TRANSFERS));
    std::ostringstream rewritten;
    tools::write_phase_file(rewritten, *file);
    // Writing the parsed file back must reproduce generate's output byte for byte.
    EXPECT_EQ(rewritten.str(), generated.out);

    write_file(phase_path, generated.out);
    const ToolRun planned = run_phase({"plan", phase_path, "--programs", programs_path});
    ASSERT_EQ(planned.status, 0) << planned.err;
    const auto plan = plan_phase(t1472(), file->requests);
    ASSERT_TRUE(plan);
    // The programs from the plan command must equal those of planning in-process.
    EXPECT_EQ(programs_from_file(read_file(programs_path)), plan->programs);
  }
}

TEST(CaldenPhase, HelpExplainsEachCommandItsOptionsAndTheExitStatus) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<const char*> topics;
  };
  // A file followed by --help shows plan's help, like "plan --help". The top-level help must list
  // status 4 as "4  anything".
  const std::vector<Case> cases{
      {{"--help"},
       {"calden-phase", "plan", "verify", "generate", "--version", "Exit status", "4  anything"}},
      {{"-h"}, {"calden-phase", "plan", "generate"}},
      {{"plan", "--help"},
       {"--order", "{as-given,earliest-start,shortest}", "--effort", "{default,fast,thorough}",
        "--programs", "--listing", "--svg", "--tiles", "--trace", "--json", "\"transfers\"",
        "\"destination\"", "64-bit units"}},
      {{example("ring"), "--help"}, {"--trace", "\"transfers\""}},
      {{"verify", "--help"},
       {"PHASE", "PROGRAMS", "--listing", "--trace", "--json", "\"event_cycles\"",
        "32-bit"}},
      {{"generate", "--help"},
       {"CLASS",
        "{all-gather,all-to-all,broadcast,dense,halo,hot-senders,log-normal,multicast,paired,"
        "paired-mixed,small,transpose,uniform}",
        "--transfers", "--seed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ToolRun run = run_phase(c.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const char* topic : c.topics) {
      EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
    }
  }
  const ToolRun version = run_phase({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "calden-phase " CALDEN_TOOLS_VERSION "\n");
}

}  // namespace
}  // namespace calden::testing
