#include "calden/diagnostic/tile_program_validation.hpp"

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>

#include "calden/encoding/instruction_words.hpp"
#include "calden/lib/log.hpp"

namespace calden::diagnostic {
namespace {

constexpr std::string_view LOG_TARGET = "calden::diagnostic";

/// A control applied at one cycle.
struct ControlEntry {
  std::uint32_t cycles;
  IncomingControl control;

  friend bool operator==(const ControlEntry&, const ControlEntry&) = default;
};

/// Order key (cycle, stream, value): it covers the whole entry, so sorting
/// by it gives one canonical order.
bool control_before(const ControlEntry& a, const ControlEntry& b) {
  return std::tuple(a.cycles, control_key(a.control)) < std::tuple(b.cycles, control_key(b.control));
}

/// An outgoing send interval of the program.
struct SendInterval {
  std::uint32_t start;
  std::uint32_t end;
};

std::ostream& operator<<(std::ostream& out, const ControlEntry& entry) {
  return out << '(' << entry.cycles << ", " << entry.control << ')';
}

std::string render_entry(std::span<const ControlEntry> entries, std::size_t index) {
  std::ostringstream out;
  if (index < entries.size()) {
    out << "Some(" << entries[index] << ')';
  } else {
    out << "None";
  }
  return out.str();
}

std::string render_window(std::span<const ControlEntry> entries, std::size_t start,
                          std::size_t end) {
  std::ostringstream out;
  out << '[';
  for (std::size_t i = start; i < std::min(end, entries.size()); ++i) {
    if (i != start) out << ", ";
    out << entries[i];
  }
  out << ']';
  return out.str();
}

IncomingControl expected_control(const ReceiveEvent& event) {
  if (is_xpic(event.kind)) {
    return {IncomingControlStream::Xpic, layout::xpic_delay::CONTROL.get(event.instruction)};
  }
  return {IncomingControlStream::Pic, layout::pic_delay::CONTROL.get(event.instruction)};
}

/// The controls each instruction applies and the outgoing intervals it sends.
void collect(const PlanProgramDiagnostic& diagnostic, std::vector<ControlEntry>& controls,
             std::vector<SendInterval>& sends) {
  // An instruction applies at most two controls and sends at most once.
  controls.reserve(2 * diagnostic.instructions.size());
  sends.reserve(diagnostic.instructions.size());
  for (const DecodedPlanInstruction& instruction : diagnostic.instructions) {
    if (const auto* control = std::get_if<IncomingControl>(&instruction.operation)) {
      // A timed control takes effect when its interval ends.
      controls.push_back({instruction.end_cycle, *control});
    } else if (const auto* send = std::get_if<operation::Send>(&instruction.operation)) {
      // A control fused into a send takes effect the cycle after it starts.
      for (const IncomingControl& carried : send->controls) {
        controls.push_back({instruction.start_cycle + 1, carried});
      }
      if (send->send_control != std::optional<std::uint8_t>(0)) {
        sends.push_back({instruction.start_cycle, instruction.end_cycle});
      }
    }
  }
}

void report_control_mismatch(std::size_t tile, std::span<const ControlEntry> actual,
                             std::span<const ControlEntry> expected) {
  if (!log::enabled(log::Level::Debug, LOG_TARGET)) return;
  const auto first_mismatch = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
      actual.begin());
  const std::size_t window_start = first_mismatch >= 3 ? first_mismatch - 3 : 0;
  const std::size_t window_end =
      std::min(first_mismatch + 4, std::max(actual.size(), expected.size()));
  log::emit({log::Level::Debug,
             LOG_TARGET,
             "encoded incoming controls differ from the phase schedule",
             {{"tile", std::to_string(tile)},
              {"first_mismatch", std::to_string(first_mismatch)},
              {"actual_len", std::to_string(actual.size())},
              {"expected_len", std::to_string(expected.size())},
              {"actual", render_entry(actual, first_mismatch)},
              {"expected", render_entry(expected, first_mismatch)},
              {"actual_window", render_window(actual, window_start, window_end)},
              {"expected_window", render_window(expected, window_start, window_end)}}});
}

/// Each message is sent by a gap-free run of sends from its start to its end.
bool message_covered(const ScheduledSenderRow& sender, std::span<const SendInterval> sends) {
  // Sends are in program order, so in cycle order: skip those ending first.
  auto it = std::partition_point(sends.begin(), sends.end(), [&](const SendInterval& send) {
    return send.end <= sender.start_cycles;
  });
  if (it == sends.end() || it->start >= sender.end_cycles || it->start != sender.start_cycles) {
    return false;
  }
  std::uint32_t covered_to = it->end;
  for (++it; it != sends.end() && it->start < sender.end_cycles; ++it) {
    if (it->start != covered_to) return false;
    covered_to = it->end;
  }
  return covered_to == sender.end_cycles;
}

/// Whether every send lies inside some message window.
bool sends_inside_messages(std::span<const ScheduledSenderRow> senders,
                           std::span<const SendInterval> sends) {
  // Windows by start, with the furthest end reached by any window so far.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reach;
  reach.reserve(senders.size());
  for (const ScheduledSenderRow& sender : senders) {
    reach.emplace_back(sender.start_cycles, sender.end_cycles);
  }
  std::sort(reach.begin(), reach.end());
  for (std::size_t i = 1; i < reach.size(); ++i) {
    reach[i].second = std::max(reach[i].second, reach[i - 1].second);
  }
  return std::all_of(sends.begin(), sends.end(), [&](const SendInterval& send) {
    const auto after = std::partition_point(reach.begin(), reach.end(), [&](const auto& window) {
      return window.first <= send.start;
    });
    return after != reach.begin() && std::prev(after)->second >= send.end;
  });
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> control_key(const IncomingControl& control) {
  return {control.stream == IncomingControlStream::Pic ? 0u : 1u, control.value};
}

Result<PlanProgramDiagnostic> validate_tile_program(std::size_t tile,
                                                    const TileProgramSchedule& schedule,
                                                    std::span<const Word> words) {
  auto diagnostic = diagnose_plan_program(words, std::nullopt);
  if (!diagnostic) return fail(diagnostic.error());
  if (diagnostic->event_cycles != schedule.event_cycles()) {
    return fail(ExchangeError::schedule("encoded tile horizon mismatch"));
  }
  const bool unknown = std::any_of(
      diagnostic->instructions.begin(), diagnostic->instructions.end(),
      [](const DecodedPlanInstruction& i) {
        return std::holds_alternative<operation::Unknown>(i.operation);
      });
  if (unknown) return fail(ExchangeError::schedule("unknown encoded exchange instruction"));

  std::vector<ControlEntry> actual;
  std::vector<SendInterval> sends;
  collect(*diagnostic, actual, sends);
  std::sort(actual.begin(), actual.end(), control_before);

  std::vector<ControlEntry> expected;
  expected.reserve(schedule.receive_events().size());
  for (const ReceiveEvent& event : schedule.receive_events()) {
    expected.push_back({event.cycles, expected_control(event)});
  }
  std::sort(expected.begin(), expected.end(), control_before);

  if (actual != expected) {
    report_control_mismatch(tile, actual, expected);
    return fail(ExchangeError::schedule("encoded incoming-control mismatch"));
  }
  for (const ScheduledSenderRow& sender : schedule.senders()) {
    if (!message_covered(sender, sends)) {
      return fail(ExchangeError::schedule("encoded sender interval mismatch"));
    }
  }
  if (!sends_inside_messages(schedule.senders(), sends)) {
    return fail(ExchangeError::schedule("unexpected encoded outgoing interval"));
  }
  return diagnostic;
}

}  // namespace calden::diagnostic
