#include "phase_summary.hpp"

#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_layout.hpp"
#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;

/// Decimals of the horizon-to-lower-bound ratio and of times.
constexpr int RATIO_DECIMALS = 3;
constexpr int TIME_DECIMALS = 1;
/// The summary object's members each on a line; nested ones inline.
constexpr std::size_t SUMMARY_DEPTH = 1;

[[nodiscard]] std::string_view order_name(PlacementOrder order) {
  switch (order) {
    case PlacementOrder::EarliestStart:
      return "earliest-start";
    case PlacementOrder::AsGiven:
      return "as-given";
    case PlacementOrder::Shortest:
      return "shortest";
  }
  return "order?";
}

[[nodiscard]] std::string fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

/// `value` rounded to `decimals`, so that JSON prints it short.
[[nodiscard]] double rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

[[nodiscard]] std::optional<double> ratio(const PhaseSummary& summary) {
  if (summary.lower_bound_cycles == 0) return std::nullopt;
  return double(summary.horizon_cycles) / double(summary.lower_bound_cycles);
}

[[nodiscard]] std::string fabric_word(const diagnostic::FaultValue& value) {
  std::string text = value.sender ? "tile " + std::to_string(*value.sender) : "no tile";
  if (value.destination_address) text += " at 0x" + hex_digits(*value.destination_address, 1);
  if (value.control) text += " control " + std::to_string(*value.control);
  return text;
}

[[nodiscard]] std::string verdict(const PhaseSummary& summary) {
  if (summary.fault) return "rejected: " + *summary.fault;
  return "every word delivered (" + std::to_string(summary.receivers) + " receivers)";
}

}  // namespace

PhaseSummary summarize(std::string file, PlacementOrder order, std::size_t transfers,
                       const PhasePlan& plan, const diagnostic::PhaseVerification& verification) {
  PhaseSummary summary;
  summary.file = std::move(file);
  summary.order = order;
  summary.transfers = transfers;
  for (const auto& program : plan.programs.programs) {
    if (!program) continue;
    ++summary.tiles_with_program;
    summary.program_words += program->size();
  }
  summary.horizon_cycles = plan.horizon_cycles;
  summary.lower_bound_cycles = plan.lower_bound_cycles;
  summary.receivers = verification.deliveries.size();
  if (!verification.faults.empty()) summary.fault = describe_fault(verification.faults.front());
  return summary;
}

std::string describe_fault(const diagnostic::PhaseFaultRun& fault) {
  std::ostringstream text;
  text << fault.kind << " at tile " << fault.tile;
  if (fault.first_cycle) text << ", cycle " << *fault.first_cycle;
  if (fault.request) text << ", transfer " << *fault.request;
  if (fault.first_word) text << ", word " << *fault.first_word;
  if (fault.expected || fault.actual) {
    text << ": expected " << (fault.expected ? fabric_word(*fault.expected) : "nothing") << ", got "
         << (fault.actual ? fabric_word(*fault.actual) : "nothing");
  }
  return text.str();
}

void write_text_summary(std::ostream& out, const PhaseSummary& summary) {
  const auto ratio_text = ratio(summary);
  out << "phase file:            " << summary.file << '\n'
      << "order:                 " << order_name(summary.order) << '\n'
      << "transfers:             " << summary.transfers << '\n'
      << "tiles with a program:  " << summary.tiles_with_program << '\n'
      << "program words:         " << summary.program_words << '\n'
      << "horizon:               " << summary.horizon_cycles << " cycles\n"
      << "lower bound:           " << summary.lower_bound_cycles << " cycles\n"
      << "horizon / lower bound: " << (ratio_text ? fixed(*ratio_text, RATIO_DECIMALS) : "-")
      << '\n'
      << "verifier:              " << verdict(summary) << '\n'
      << "time:                  "
      << fixed(summary.plan_milliseconds + summary.verify_milliseconds, TIME_DECIMALS)
      << " ms (plan " << fixed(summary.plan_milliseconds, TIME_DECIMALS) << " ms, verify "
      << fixed(summary.verify_milliseconds, TIME_DECIMALS) << " ms)\n";
}

void write_json_summary(std::ostream& out, const PhaseSummary& summary) {
  const auto ratio_value = ratio(summary);
  const Json json{{"file", summary.file},
                  {"order", order_name(summary.order)},
                  {"transfers", summary.transfers},
                  {"tiles_with_program", summary.tiles_with_program},
                  {"program_words", summary.program_words},
                  {"horizon_cycles", summary.horizon_cycles},
                  {"lower_bound_cycles", summary.lower_bound_cycles},
                  {"horizon_to_lower_bound",
                   ratio_value ? Json(rounded(*ratio_value, RATIO_DECIMALS)) : Json(nullptr)},
                  {"delivered", !summary.fault},
                  {"receivers", summary.receivers},
                  {"first_fault", summary.fault ? Json(*summary.fault) : Json(nullptr)},
                  {"time_ms",
                   {{"plan", rounded(summary.plan_milliseconds, TIME_DECIMALS)},
                    {"verify", rounded(summary.verify_milliseconds, TIME_DECIMALS)}}}};
  write_json(out, json, SUMMARY_DEPTH);
}

}  // namespace calden::tools
