// The JSON listing: one object per instruction on a line of its own, keys in
// the order of the library's records, numbers in decimal, names of variants
// and streams as the library's debug rendering spells them.
#include <ostream>
#include <sstream>
#include <string>
#include <variant>

#include "support/json_layout.hpp"
#include "support/listing.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;
using diagnostic::DecodedPlanInstruction;
using diagnostic::IncomingControl;
using diagnostic::PlanProgramDiagnostic;
namespace operation = diagnostic::operation;

/// Instructions are objects inside the root's "instructions" array.
constexpr std::size_t INSTRUCTION_DEPTH = 2;

/// The library's debug rendering of `value`, as a JSON string.
template <class T>
Json name_of(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

Json optional_number(const auto& value) {
  return value ? Json(static_cast<std::uint32_t>(*value)) : Json(nullptr);
}

Json control_json(const IncomingControl& control) {
  return Json{{"stream", name_of(control.stream)}, {"value", control.value}};
}

/// The operation object: its "kind", then its fields in record order.
struct OperationJson {
  Json operator()(const operation::Delay&) const { return {{"kind", "Delay"}}; }
  Json operator()(const IncomingControl& control) const {
    Json json{{"kind", "IncomingControl"}};
    json.update(control_json(control));
    return json;
  }
  Json operator()(const operation::Send& send) const {
    Json controls = Json::array();
    for (const IncomingControl& control : send.controls) controls.push_back(control_json(control));
    return {{"kind", "Send"},
            {"encoding", name_of(send.encoding)},
            {"words", send.words},
            {"raw_operand", send.raw_operand},
            {"send_control", optional_number(send.send_control)},
            {"controls", std::move(controls)}};
  }
  Json operator()(const operation::Sync& sync) const {
    return {{"kind", "Sync"}, {"operand", static_cast<std::uint32_t>(sync.operand)}};
  }
  Json operator()(const operation::Return&) const { return {{"kind", "Return"}}; }
  Json operator()(const operation::Unknown& unknown) const {
    return {{"kind", "Unknown"}, {"word", unknown.word}};
  }
};

Json instruction_json(const DecodedPlanInstruction& instruction, std::span<const Word> raw_words) {
  return {{"word_offset", instruction.word_offset},
          {"address", optional_number(instruction.address)},
          {"start_cycle", instruction.start_cycle},
          {"end_cycle", instruction.end_cycle},
          {"raw_words", Json(std::vector<Word>(raw_words.begin(), raw_words.end()))},
          {"operation", std::visit(OperationJson{}, instruction.operation)}};
}

}  // namespace

void write_json_listing(std::ostream& out, const PlanProgramDiagnostic& diagnostic,
                        std::span<const Word> words) {
  Json instructions = Json::array();
  for (std::size_t index = 0; index < diagnostic.instructions.size(); ++index) {
    instructions.push_back(instruction_json(diagnostic.instructions[index],
                                            instruction_words(diagnostic, index, words)));
  }
  const Json listing{{"instructions", std::move(instructions)},
                     {"event_cycles", diagnostic.event_cycles},
                     {"row_words", diagnostic.row_words}};
  write_json(out, listing, INSTRUCTION_DEPTH);
}

}  // namespace calden::tools
