/*
 * Builds a PhaseSummary from a set of programs and a verification, then prints it either as
 * aligned text or as ordered JSON. summarize fills in the counts from the programs and copies the
 * verification's faults, runs and counts. It leaves programs_file and plan unset. Both writers
 * print the same facts in the same order, adding the order, lower bound, ratio and times only when
 * plan is present. Ratios use three decimals and times one: fixed-width strings in the text,
 * rounded doubles in the JSON.
 */
#include "phase_summary.hpp"

#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fault_report.hpp"
#include "support/json_layout.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;

/// Decimals of the horizon-to-lower-bound ratio and of times.
constexpr int RATIO_DECIMALS = 3;
constexpr int TIME_DECIMALS = 1;
/// The summary object's members each on a line, and each of its fault runs;
/// deeper ones inline.
constexpr std::size_t SUMMARY_DEPTH = 2;

[[nodiscard]] std::string_view order_name(PlacementOrder order) {
  switch (order) {
    case PlacementOrder::EarliestStart:
      return "earliest-start";
    case PlacementOrder::AsGiven:
      return "as-given";
    case PlacementOrder::Shortest:
      return "shortest";
  }
  // Reached only for a value outside the three enumerators, since each named one returns above.
  return "order?";
}

// Trailing zeros are kept: fixed(1.2, 3) gives "1.200", so every ratio and time in the text has
// the same number of decimals.
[[nodiscard]] std::string fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

/// `value` rounded to `decimals`, so that JSON prints it short.
[[nodiscard]] double rounded(double value, int decimals) {
  // Example: 1.23456 with 3 decimals scales to 1234.56, rounds to 1235 and divides back to 1.235.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

[[nodiscard]] std::optional<double> ratio(const PhaseSummary& summary) {
  // No ratio without planner figures, and none for a zero lower bound, which would divide by zero;
  // the text then prints "-" and the JSON null. Example: 1200 event cycles over a 1000-cycle bound
  // gives 1.200 in the text and 1.2 in JSON.
  if (!summary.plan || summary.plan->lower_bound_cycles == 0) return std::nullopt;
  return double(summary.event_cycles) / double(summary.plan->lower_bound_cycles);
}

[[nodiscard]] std::string verdict(const PhaseSummary& summary) {
  if (!summary.verification.delivered()) {
    return "rejected: " + fault_counts_text(summary.verification);
  }
  return "every word delivered (" + std::to_string(summary.receivers) + " receivers)";
}

}  // namespace

PhaseSummary summarize(std::string file, std::span<const std::string> names,
                       const PhasePrograms& programs,
                       const diagnostic::PhaseVerification& verification) {
  PhaseSummary summary;
  summary.file = std::move(file);
  summary.transfers = names.size();
  // A tile without a program is an empty optional and is skipped; only set programs count as
  // tiles, and their sizes add up to program_words.
  for (const auto& program : programs.programs) {
    if (!program) continue;
    ++summary.tiles_with_program;
    summary.program_words += program->size();
  }
  summary.event_cycles = programs.event_cycles;
  // Each delivery is one followed receiver, so their count becomes receivers; the deliveries
  // themselves are not copied into the summary.
  summary.receivers = verification.deliveries.size();
  summary.verification.faults = verification.faults;
  summary.verification.unlisted_runs = verification.unlisted_runs;
  summary.verification.counts = verification.counts;
  // Copied so that the summary outlives the caller's span; the JSON writer uses them to name the
  // fault runs.
  summary.names.assign(names.begin(), names.end());
  return summary;
}

void write_text_summary(std::ostream& out, const PhaseSummary& summary) {
  out << "phase file:            " << summary.file << '\n';
  if (summary.programs_file) out << "programs file:         " << *summary.programs_file << '\n';
  if (summary.plan) out << "order:                 " << order_name(summary.plan->order) << '\n';
  out << "transfers:             " << summary.transfers << '\n'
      << "tiles with a program:  " << summary.tiles_with_program << '\n'
      << "program words:         " << summary.program_words << '\n'
      << "horizon:               " << summary.event_cycles << " cycles\n";
  if (summary.plan) {
    const auto ratio_text = ratio(summary);
    out << "lower bound:           " << summary.plan->lower_bound_cycles << " cycles\n"
        << "horizon / lower bound: " << (ratio_text ? fixed(*ratio_text, RATIO_DECIMALS) : "-")
        << '\n';
  }
  out << "verifier:              " << verdict(summary) << '\n';
  // The total is the sum of both phases: 12.34 ms of planning and 5.66 ms of verifying print as
  // "18.0 ms (plan 12.3 ms, verify 5.7 ms)".
  if (summary.plan) {
    const PlanFigures& plan = *summary.plan;
    out << "time:                  "
        << fixed(plan.plan_milliseconds + plan.verify_milliseconds, TIME_DECIMALS)
        << " ms (plan " << fixed(plan.plan_milliseconds, TIME_DECIMALS) << " ms, verify "
        << fixed(plan.verify_milliseconds, TIME_DECIMALS) << " ms)\n";
  }
}

void write_json_summary(std::ostream& out, const PhaseSummary& summary) {
  // ordered_json keeps members in insertion order, so the JSON lists its fields in the same order
  // as the text lines.
  Json json{{"file", summary.file}};
  if (summary.programs_file) json["programs_file"] = *summary.programs_file;
  if (summary.plan) json["order"] = order_name(summary.plan->order);
  json["transfers"] = summary.transfers;
  json["tiles_with_program"] = summary.tiles_with_program;
  json["program_words"] = summary.program_words;
  json["event_cycles"] = summary.event_cycles;
  if (summary.plan) {
    const auto ratio_value = ratio(summary);
    json["lower_bound_cycles"] = summary.plan->lower_bound_cycles;
    json["horizon_to_lower_bound"] =
        ratio_value ? Json(rounded(*ratio_value, RATIO_DECIMALS)) : Json(nullptr);
  }
  json["delivered"] = summary.verification.delivered();
  json["receivers"] = summary.receivers;
  // The verification's fault members go between receivers and time_ms, with the transfers' names
  // used to label the runs.
  add_faults_json(json, summary.verification, summary.names);
  if (summary.plan) {
    json["time_ms"] = {{"plan", rounded(summary.plan->plan_milliseconds, TIME_DECIMALS)},
                       {"verify", rounded(summary.plan->verify_milliseconds, TIME_DECIMALS)}};
  }
  write_json(out, json, SUMMARY_DEPTH);
}

}  // namespace calden::tools
