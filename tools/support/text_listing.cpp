// The text listing: an aligned table with one row per instruction. Counts
// print in decimal, field values and words in hexadecimal.
#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/listing.hpp"
#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using diagnostic::DecodedPlanInstruction;
using diagnostic::IncomingControl;
using diagnostic::IncomingControlStream;
using diagnostic::PlanProgramDiagnostic;
using diagnostic::SendEncoding;
namespace operation = diagnostic::operation;

// Every word cell is asked for exactly this many hex digits, while field_hex asks for at least 1.
// Word cells of equal length keep the words column tidy.
constexpr std::size_t WORD_HEX_DIGITS = 8;
constexpr std::string_view COLUMN_GAP = "  ";

/// A field value: 0x and its significant digits.
[[nodiscard]] std::string field_hex(std::uint32_t value) { return "0x" + hex_digits(value, 1); }

[[nodiscard]] std::string word_hex(Word word) { return hex_digits(word, WORD_HEX_DIGITS); }

// The switch has no default, so an enum value outside the named cases falls through to the
// "stream?" return below.
[[nodiscard]] std::string_view stream_name(IncomingControlStream stream) {
  switch (stream) {
    case IncomingControlStream::Pic:
      return "pic";
    case IncomingControlStream::Xpic:
      return "xpic";
  }
  return "stream?";
}

// Like stream_name, a value outside the four named encodings falls through to "encoding?".
[[nodiscard]] std::string_view encoding_name(SendEncoding encoding) {
  switch (encoding) {
    case SendEncoding::Explicit:
      return "explicit";
    case SendEncoding::Offset:
      return "offset";
    case SendEncoding::Pic:
      return "pic";
    case SendEncoding::PicPair:
      return "pic-pair";
  }
  return "encoding?";
}

/// `xpic=0x82`: the stream and the control value.
[[nodiscard]] std::string control_text(const IncomingControl& control) {
  return std::string(stream_name(control.stream)) + "=" + field_hex(control.value);
}

/// The operation column: a mnemonic and its fields as name=value.
class OperationText {
 public:
  // The caller passes the instruction's end cycle minus its start cycle. Only the Delay overload
  // prints it; every other overload ignores it.
  explicit OperationText(std::uint32_t cycles) : cycles_(cycles) {}

  std::string operator()(const operation::Delay&) const {
    return "delay cycles=" + std::to_string(cycles_);
  }
  std::string operator()(const IncomingControl& control) const {
    return "control " + control_text(control);
  }
  std::string operator()(const operation::Send& send) const {
    // For example, a Pic-encoded Send with 2 words, operand 5, no send_control and one Pic control
    // of 0x82 gives "send pic words=2 operand=0x5 send-control=none controls=[pic=0x82]".
    std::string text = "send " + std::string(encoding_name(send.encoding)) +
                       " words=" + std::to_string(send.words) +
                       " operand=" + field_hex(send.raw_operand) + " send-control=" +
                       (send.send_control ? std::to_string(*send.send_control) : "none") +
                       " controls=[";
    // The separator goes only between entries, so an empty control list prints "controls=[]".
    for (std::size_t i = 0; i < send.controls.size(); ++i) {
      if (i != 0) text += ", ";
      text += control_text(send.controls[i]);
    }
    return text + "]";
  }
  std::string operator()(const operation::Sync& sync) const {
    return "sync operand=" + field_hex(sync.operand);
  }
  std::string operator()(const operation::Return&) const { return "return"; }
  std::string operator()(const operation::Unknown& unknown) const {
    // word_hex adds no prefix, so 0x is written here. The word prints with the full word digit
    // count rather than only its significant digits.
    return "unknown word=0x" + word_hex(unknown.word);
  }

 private:
  std::uint32_t cycles_;
};

using Cells = std::vector<std::string>;

// Cells come in header order: the offset, the address (only when the instruction has one), the
// start..end cycle range, the raw words separated by spaces, and the operation text. The header
// chosen in write_text_listing must have the same number of columns.
[[nodiscard]] Cells instruction_cells(const DecodedPlanInstruction& instruction,
                                      std::span<const Word> raw_words) {
  Cells cells{std::to_string(instruction.word_offset)};
  if (instruction.address) cells.push_back("0x" + word_hex(*instruction.address));
  cells.push_back(std::to_string(instruction.start_cycle) + ".." +
                  std::to_string(instruction.end_cycle));
  std::string words_text;
  for (const Word word : raw_words) {
    if (!words_text.empty()) words_text += ' ';
    words_text += word_hex(word);
  }
  cells.push_back(std::move(words_text));
  // The decoder makes every end cycle its start plus the instruction's advance.
  const OperationText operation_text(instruction.end_cycle - instruction.start_cycle);
  // std::visit calls the OperationText overload for whichever alternative the operation holds.
  // Each alternative of the variant needs an overload, or this line does not compile.
  cells.push_back(std::visit(operation_text, instruction.operation));
  return cells;
}

/// Writes the rows with every column but the last padded to its widest
/// cell; the first column (the offset) is right-aligned.
void write_table(std::ostream& out, const std::vector<Cells>& rows) {
  // Widths grow to the longest row. Header and data rows can then differ in length without any
  // column lookup going out of range.
  std::vector<std::size_t> widths;
  for (const Cells& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  for (const Cells& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      const std::string& cell = row[column];
      // This never underflows, because widths[column] is the maximum over all rows and that
      // includes this cell.
      const std::size_t padding = widths[column] - cell.size();
      if (column != 0) line += COLUMN_GAP;
      // The first column is padded in front, which right-aligns it. With widths[0] = 6 from
      // "offset", the cell "12" gets four leading spaces.
      if (column == 0) line.append(padding, ' ');
      line += cell;
      // The last cell of a row gets no trailing padding, so lines carry no trailing spaces.
      if (column != 0 && column + 1 != row.size()) line.append(padding, ' ');
    }
    out << line << '\n';
  }
}

}  // namespace

void write_text_listing(std::ostream& out, const PlanProgramDiagnostic& diagnostic,
                        std::span<const Word> words) {
  // Either every instruction has an address (a base was given) or none has.
  const bool with_address =
      !diagnostic.instructions.empty() && diagnostic.instructions.front().address.has_value();
  std::vector<Cells> rows;
  rows.push_back(with_address ? Cells{"offset", "address", "cycles", "words", "operation"}
                              : Cells{"offset", "cycles", "words", "operation"});
  for (std::size_t index = 0; index < diagnostic.instructions.size(); ++index) {
    // The words column shows whatever span instruction_words returns for this index out of the
    // whole word list.
    rows.push_back(instruction_cells(diagnostic.instructions[index],
                                     instruction_words(diagnostic, index, words)));
  }
  write_table(out, rows);
  // The totals are the diagnostic's own counts, not sums over the rows printed above.
  out << "total: " << diagnostic.event_cycles << " cycles, " << diagnostic.row_words
      << " words\n";
}

}  // namespace calden::tools
