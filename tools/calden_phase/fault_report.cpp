/*
 * Renders a phase verification's fault runs for people and as JSON. describe_fault builds one line
 * per run from whichever optional fields are set, and fault_counts_text sums the runs by kind.
 * write_rejection prints that summary, at most SHOWN_FAULT_RUNS runs, a count of the rest and a
 * listing command for the first run's tile. fault_run_json and add_faults_json write the same data
 * as ordered JSON, with null for each absent field.
 */
#include "fault_report.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "support/numbers.hpp"

namespace calden::tools {
namespace {

using Json = nlohmann::ordered_json;
using diagnostic::FaultValue;
using diagnostic::PhaseFaultRun;

// Uses the type's operator<<, so fault kinds and widths appear as their stream rendering in both
// the text and the JSON.
template <class T>
std::string text_of(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string hex(std::uint32_t value) { return "0x" + hex_digits(value, 1); }

Json optional_hex(const std::optional<std::uint32_t>& value) {
  return value ? Json(hex(*value)) : Json(nullptr);
}

/// The transfer's name, empty when it has none or the run names no request.
std::string_view name_of(const PhaseFaultRun& run, std::span<const std::string> names) {
  // An index past the end of names yields no name instead of reading out of range, so callers may
  // pass fewer names than there are transfers.
  if (!run.request || *run.request >= names.size()) return {};
  return names[*run.request];
}

/// `tile 0 from 0x1000 at 0x40000 as Word32 control 0x82`, `nothing` when empty.
std::string value_text(const std::optional<FaultValue>& value) {
  if (!value) return "nothing";
  std::string text;
  const auto part = [&text](const std::string& piece) {
    text += (text.empty() ? "" : " ") + piece;
  };
  if (value->sender) part("tile " + std::to_string(*value->sender));
  if (value->source_address) part("from " + hex(*value->source_address));
  if (value->destination_address) part("at " + hex(*value->destination_address));
  if (value->width) part("as " + text_of(*value->width));
  if (value->control) part("control " + hex(*value->control));
  // A value whose fields are all absent also prints as "nothing", the same as no value at all.
  return text.empty() ? "nothing" : text;
}

Json value_json(const std::optional<FaultValue>& value) {
  if (!value) return nullptr;
  return {{"sender", optional_value(value->sender)},
          {"source_address", optional_hex(value->source_address)},
          {"destination_address", optional_hex(value->destination_address)},
          {"width", value->width ? Json(text_of(*value->width)) : Json(nullptr)},
          {"control", optional_hex(value->control)}};
}

/// `1 run`, `2 words`.
std::string counted(std::size_t count, std::string_view noun) {
  // Adds "s" for every count except 1, so 0 gives "0 runs".
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::size_t total_runs(const diagnostic::PhaseVerification& verification) {
  std::size_t runs = 0;
  for (const diagnostic::FaultKindCount& count : verification.counts) runs += count.runs;
  // The summed counts may be lower than the listed runs plus the unlisted ones. Taking the larger
  // keeps the total at least faults.size(), which the subtraction in write_rejection relies on.
  return std::max(runs, verification.faults.size() + verification.unlisted_runs);
}

}  // namespace

std::string describe_fault(const PhaseFaultRun& run, std::span<const std::string> names) {
  std::string text = text_of(run.kind) + " at tile " + std::to_string(run.tile);
  if (run.first_cycle) text += ", cycle " + std::to_string(*run.first_cycle);
  std::string where;
  const auto part = [&where](const std::string& piece) {
    where += (where.empty() ? "" : ", ") + piece;
  };
  if (run.request) {
    const std::string_view name = name_of(run, names);
    part("transfer " + std::to_string(*run.request) +
         (name.empty() ? "" : " \"" + std::string(name) + "\""));
  }
  if (run.receiver) part("receiver " + std::to_string(*run.receiver));
  // A single word is shown when there is no last word or the last equals the first; first 3 and
  // last 7 give "words 3..7". With no first word, only a nonzero word count is shown.
  if (run.first_word && (!run.last_word || *run.last_word == *run.first_word)) {
    part("word " + std::to_string(*run.first_word));
  } else if (run.first_word) {
    part("words " + std::to_string(*run.first_word) + ".." + std::to_string(*run.last_word));
  } else if (run.words > 0) {
    part(counted(run.words, "word"));
  }
  if (!where.empty()) text += ": " + where;
  // When only one of expected and actual is set, the other prints as "nothing".
  if (run.expected || run.actual) {
    text += ": expected " + value_text(run.expected) + ", got " + value_text(run.actual);
  }
  if (run.instruction) {
    text += "; instruction tile " + std::to_string(run.instruction->tile) + " word " +
            std::to_string(run.instruction->word_offset);
  }
  return text;
}

std::string fault_counts_text(const diagnostic::PhaseVerification& verification) {
  std::string kinds;
  for (const diagnostic::FaultKindCount& count : verification.counts) {
    kinds += (kinds.empty() ? "" : "; ") + text_of(count.kind) + ": " +
             counted(count.runs, "run") + ", " + counted(count.words, "word");
  }
  return counted(total_runs(verification), "fault run") +
         (kinds.empty() ? "" : " (" + kinds + ")");
}

void write_rejection(std::ostream& out, const diagnostic::PhaseVerification& verification,
                     std::span<const std::string> names, std::string_view listing_command) {
  out << fault_counts_text(verification) << '\n';
  const std::size_t shown = std::min(verification.faults.size(), SHOWN_FAULT_RUNS);
  for (std::size_t index = 0; index < shown; ++index) {
    out << "  " << describe_fault(verification.faults[index], names) << '\n';
  }
  // total_runs is at least faults.size(), which is at least shown, so more cannot wrap below zero.
  // With 12 runs in total and 5 shown, this prints "and 7 more runs".
  if (const std::size_t more = total_runs(verification) - shown; more > 0) {
    out << "  and " << counted(more, "more run") << '\n';
  }
  if (verification.faults.empty()) return;
  const PhaseFaultRun& first = verification.faults.front();
  // Prefers the tile of the instruction linked to the first fault, and falls back on the tile
  // where that fault was seen.
  const std::uint16_t tile = first.instruction ? first.instruction->tile : first.tile;
  out << "  see: " << listing_command << " --listing " << tile << '\n';
}

Json fault_run_json(const PhaseFaultRun& run, std::span<const std::string> names) {
  const std::string_view name = name_of(run, names);
  return {{"kind", text_of(run.kind)},
          {"tile", run.tile},
          {"request", optional_value(run.request)},
          {"name", name.empty() ? Json(nullptr) : Json(name)},
          {"receiver", optional_value(run.receiver)},
          {"first_word", optional_value(run.first_word)},
          {"last_word", optional_value(run.last_word)},
          {"words", run.words},
          {"first_cycle", optional_value(run.first_cycle)},
          {"expected", value_json(run.expected)},
          {"actual", value_json(run.actual)},
          {"instruction", run.instruction ? Json{{"tile", run.instruction->tile},
                                                 {"word_offset", run.instruction->word_offset}}
                                          : Json(nullptr)}};
}

void add_faults_json(Json& summary, const diagnostic::PhaseVerification& verification,
                     std::span<const std::string> names) {
  Json faults = Json::array();
  for (const PhaseFaultRun& run : verification.faults) {
    faults.push_back(fault_run_json(run, names));
  }
  Json counts = Json::array();
  for (const diagnostic::FaultKindCount& count : verification.counts) {
    // Carries the same per-kind runs and words as fault_counts_text, but as numbers instead of
    // pluralised text.
    counts.push_back({{"kind", text_of(count.kind)}, {"runs", count.runs}, {"words", count.words}});
  }
  summary["faults"] = std::move(faults);
  summary["unlisted_runs"] = verification.unlisted_runs;
  summary["fault_counts"] = std::move(counts);
}

}  // namespace calden::tools
