// The JSON listing: one object per instruction on a line of its own, keys in
// a fixed order, numbers in decimal. Every string written is a name of the
// library (variant, encoding, stream), so none needs escaping.
#include <ostream>
#include <string_view>
#include <variant>

#include "listing.hpp"

namespace calden::dis {
namespace {

using diagnostic::DecodedPlanInstruction;
using diagnostic::IncomingControl;
using diagnostic::PlanProgramDiagnostic;
namespace operation = diagnostic::operation;

/// Writes `value` as a JSON string through its debug rendering.
template <class T>
void write_name(std::ostream& out, const T& value) {
  out << '"' << value << '"';
}

/// The fields of a control, without braces: `"stream": "Xpic", "value": 130`.
void write_control_fields(std::ostream& out, const IncomingControl& control) {
  out << "\"stream\": ";
  write_name(out, control.stream);
  out << ", \"value\": " << control.value;
}

/// Writes the operation object: its "kind", then its fields in the order of
/// the library's record.
class OperationJson {
 public:
  explicit OperationJson(std::ostream& out) : out_(out) {}

  void operator()(const operation::Delay&) const { out_ << "{\"kind\": \"Delay\"}"; }
  void operator()(const IncomingControl& control) const {
    out_ << "{\"kind\": \"IncomingControl\", ";
    write_control_fields(out_, control);
    out_ << '}';
  }
  void operator()(const operation::Send& send) const {
    out_ << "{\"kind\": \"Send\", \"encoding\": ";
    write_name(out_, send.encoding);
    out_ << ", \"words\": " << send.words << ", \"raw_operand\": " << send.raw_operand
         << ", \"send_control\": ";
    if (send.send_control) {
      out_ << static_cast<unsigned>(*send.send_control);
    } else {
      out_ << "null";
    }
    out_ << ", \"controls\": [";
    for (std::size_t i = 0; i < send.controls.size(); ++i) {
      if (i != 0) out_ << ", ";
      out_ << '{';
      write_control_fields(out_, send.controls[i]);
      out_ << '}';
    }
    out_ << "]}";
  }
  void operator()(const operation::Sync& sync) const {
    out_ << "{\"kind\": \"Sync\", \"operand\": " << static_cast<unsigned>(sync.operand) << '}';
  }
  void operator()(const operation::Return&) const { out_ << "{\"kind\": \"Return\"}"; }
  void operator()(const operation::Unknown& unknown) const {
    out_ << "{\"kind\": \"Unknown\", \"word\": " << unknown.word << '}';
  }

 private:
  std::ostream& out_;
};

void write_instruction(std::ostream& out, const DecodedPlanInstruction& instruction,
                       std::span<const Word> raw_words) {
  out << "{\"word_offset\": " << instruction.word_offset << ", \"address\": ";
  if (instruction.address) {
    out << *instruction.address;
  } else {
    out << "null";
  }
  out << ", \"start_cycle\": " << instruction.start_cycle
      << ", \"end_cycle\": " << instruction.end_cycle << ", \"raw_words\": [";
  for (std::size_t i = 0; i < raw_words.size(); ++i) {
    if (i != 0) out << ", ";
    out << raw_words[i];
  }
  out << "], \"operation\": ";
  std::visit(OperationJson(out), instruction.operation);
  out << '}';
}

}  // namespace

void write_json_listing(std::ostream& out, const PlanProgramDiagnostic& diagnostic,
                        std::span<const Word> words) {
  out << "{\n  \"instructions\": [";
  for (std::size_t index = 0; index < diagnostic.instructions.size(); ++index) {
    out << (index == 0 ? "\n    " : ",\n    ");
    write_instruction(out, diagnostic.instructions[index],
                      instruction_words(diagnostic, index, words));
  }
  if (!diagnostic.instructions.empty()) out << "\n  ";
  out << "],\n  \"event_cycles\": " << diagnostic.event_cycles
      << ",\n  \"row_words\": " << diagnostic.row_words << "\n}\n";
}

}  // namespace calden::dis
