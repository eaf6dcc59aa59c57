#include "trace_faults.hpp"

#include <sstream>

#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;

Json fabric_word(const std::optional<diagnostic::FabricWord>& word) {
  if (!word) return nullptr;
  return {{"source_tile", word->source_tile}, {"address", "0x" + hex_digits(word->address, 1)}};
}

template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::vector<TraceMark> fault_marks(const diagnostic::PhaseVerification& verification) {
  std::vector<TraceMark> marks;
  if (!verification.first_fault) return marks;
  const diagnostic::PhaseFault& fault = *verification.first_fault;
  std::ostringstream kind;
  kind << fault.kind;
  marks.push_back({fault.tile,
                   fault.cycle,
                   kind.str(),
                   {{"kind", kind.str()},
                    {"tile", fault.tile},
                    {"cycle", fault.cycle},
                    {"request", optional_value(fault.transfer)},
                    {"word", optional_value(fault.word)},
                    {"expected", fabric_word(fault.expected)},
                    {"actual", fabric_word(fault.actual)},
                    {"faults_in_phase", verification.fault_count}}});
  return marks;
}

}  // namespace calden::tools
