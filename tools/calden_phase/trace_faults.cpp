#include "trace_faults.hpp"

#include <sstream>

#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json address(const std::optional<std::uint32_t>& byte_address) {
  return byte_address ? Json("0x" + hex_digits(*byte_address, 1)) : Json(nullptr);
}

template <class T>
std::string text_of(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

Json fault_value(const std::optional<diagnostic::FaultValue>& value) {
  if (!value) return nullptr;
  return {{"sender", optional_value(value->sender)},
          {"source_address", address(value->source_address)},
          {"destination_address", address(value->destination_address)},
          {"width", value->width ? Json(text_of(*value->width)) : Json(nullptr)},
          {"control", address(value->control)}};
}

Json instruction(const std::optional<diagnostic::ProgramWord>& word) {
  if (!word) return nullptr;
  return {{"tile", word->tile}, {"word_offset", word->word_offset}};
}

}  // namespace

std::vector<TraceMark> fault_marks(const diagnostic::PhaseVerification& verification) {
  std::vector<TraceMark> marks;
  marks.reserve(verification.faults.size());
  for (const diagnostic::PhaseFaultRun& run : verification.faults) {
    const std::string kind = text_of(run.kind);
    // A run without a cycle (a word never sent) is marked where the phase begins.
    marks.push_back({run.tile,
                     run.first_cycle.value_or(0),
                     kind,
                     {{"kind", kind},
                      {"tile", run.tile},
                      {"request", optional_value(run.request)},
                      {"receiver", optional_value(run.receiver)},
                      {"first_word", optional_value(run.first_word)},
                      {"last_word", optional_value(run.last_word)},
                      {"words", run.words},
                      {"first_cycle", optional_value(run.first_cycle)},
                      {"expected", fault_value(run.expected)},
                      {"actual", fault_value(run.actual)},
                      {"instruction", instruction(run.instruction)},
                      {"unlisted_runs_in_phase", verification.unlisted_runs}}});
  }
  return marks;
}

}  // namespace calden::tools
