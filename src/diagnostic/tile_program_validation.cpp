/*
 * Checks that an encoded tile program does what its phase schedule asks. validate decodes the
 * words into the validator's reusable listing, compares the horizon and rejects unrecognised
 * words. It then collects the controls the program applies and the intervals during which it
 * sends, and compares them with the schedule. Controls must match exactly in canonical order, each
 * scheduled message must be covered by back-to-back sends from its start to its end, and every
 * send must lie inside the message windows. Member vectors are cleared, not freed, between calls,
 * and a debug log shows where the control lists first differ.
 */
#include "calden/diagnostic/tile_program_validation.hpp"

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>

#include "calden/encoding/instruction_words.hpp"
#include "calden/lib/log.hpp"
#include "diagnostic/control_key.hpp"
#include "diagnostic/program_decoding.hpp"
#include "diagnostic/tile_program_validator.hpp"

namespace calden::diagnostic {
namespace {

constexpr std::string_view LOG_TARGET = "calden::diagnostic";

using ControlEntry = TileProgramValidator::ControlEntry;
using SendInterval = TileProgramValidator::SendInterval;

/// Order key (cycle, stream, value): it covers the whole entry, so sorting
/// by it gives one canonical order.
bool control_before(const ControlEntry& a, const ControlEntry& b) {
  // The stream key puts PIC before XPIC at the same cycle, and the value then breaks ties: (7,
  // Pic, 9) sorts before (7, Xpic, 1).
  return std::tuple(a.cycles, control_key(a.control)) < std::tuple(b.cycles, control_key(b.control));
}

std::ostream& operator<<(std::ostream& out, const ControlEntry& entry) {
  return out << '(' << entry.cycles << ", " << entry.control << ')';
}

std::string render_entry(std::span<const ControlEntry> entries, std::size_t index) {
  std::ostringstream out;
  // An index past the end means one list is a prefix of the other, which is printed as None.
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
  // The end is clamped to this list, since the window is sized by the longer of the two lists.
  for (std::size_t i = start; i < std::min(end, entries.size()); ++i) {
    if (i != start) out << ", ";
    out << entries[i];
  }
  out << ']';
  return out.str();
}

IncomingControl expected_control(const ReceiveEvent& event) {
  // The schedule's event carries the raw instruction, and the control is extracted with the same
  // delay-word layouts the decoder uses, so both sides hold comparable values.
  if (is_xpic(event.kind)) {
    return {IncomingControlStream::Xpic, layout::xpic_delay::CONTROL.get(event.instruction)};
  }
  return {IncomingControlStream::Pic, layout::pic_delay::CONTROL.get(event.instruction)};
}

/// Sorts `entries` into the canonical order, which they are usually in already.
void sort_controls(std::vector<ControlEntry>& entries) {
  // Checking first skips the sort in the common case where the entries are already in order.
  if (!std::is_sorted(entries.begin(), entries.end(), control_before)) {
    std::sort(entries.begin(), entries.end(), control_before);
  }
}

void report_control_mismatch(std::size_t tile, std::span<const ControlEntry> actual,
                             std::span<const ControlEntry> expected) {
  // All rendering below is skipped unless debug output is enabled for this target.
  if (!log::enabled(log::Level::Debug, LOG_TARGET)) return;
  // This is the index of the first differing entry, or the shorter list's length if one list is a
  // prefix of the other.
  const auto first_mismatch = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
      actual.begin());
  // The window takes up to three entries before the mismatch and three after it: a mismatch at 5
  // shows entries 2 through 8.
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
    // Sends ending at or before the message start cannot take part in covering it.
    return send.end <= sender.start_cycles;
  });
  // The first remaining send must start exactly at the message start: one starting later leaves a
  // gap, and one starting earlier overlaps the start.
  if (it == sends.end() || it->start >= sender.end_cycles || it->start != sender.start_cycles) {
    return false;
  }
  std::uint32_t covered_to = it->end;
  for (++it; it != sends.end() && it->start < sender.end_cycles; ++it) {
    // Each following send must begin where the last one ended: a message from 10 to 20 is covered
    // by sends 10-14 and 14-20, but not by 10-14 and 15-20.
    if (it->start != covered_to) return false;
    covered_to = it->end;
  }
  // The run must stop exactly at the message end, neither short of it nor past it.
  return covered_to == sender.end_cycles;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> control_key(const IncomingControl& control) {
  // Pic ranks 0 and Xpic 1, so PIC controls sort first at equal cycles.
  return {control.stream == IncomingControlStream::Pic ? 0u : 1u, control.value};
}

void TileProgramValidator::collect() {
  actual_.clear();
  sends_.clear();
  // An instruction applies at most two controls and sends at most once.
  actual_.reserve(2 * diagnostic_.instructions.size());
  sends_.reserve(diagnostic_.instructions.size());
  for (const DecodedPlanInstruction& instruction : diagnostic_.instructions) {
    if (const auto* control = std::get_if<IncomingControl>(&instruction.operation)) {
      // A timed control takes effect when its interval ends.
      actual_.push_back({instruction.end_cycle, *control});
    } else if (const auto* send = std::get_if<operation::Send>(&instruction.operation)) {
      // A control fused into a send takes effect the cycle after it starts.
      for (const IncomingControl& carried : send->controls) {
        actual_.push_back({instruction.start_cycle + 1, carried});
      }
      // An absent send control (SENDPIC) is not 0 and counts as a send; only an explicit 0 sends
      // nothing.
      if (send->send_control != std::optional<std::uint8_t>(0)) {
        sends_.push_back({instruction.start_cycle, instruction.end_cycle});
      }
    }
  }
  // Sorting makes the comparison with the schedule independent of program order within a cycle.
  sort_controls(actual_);
}

void TileProgramValidator::collect_expected(const TileProgramSchedule& schedule) {
  expected_.clear();
  expected_.reserve(schedule.receive_events().size());
  for (const ReceiveEvent& event : schedule.receive_events()) {
    expected_.push_back({event.cycles, expected_control(event)});
  }
  sort_controls(expected_);
}

bool TileProgramValidator::sends_inside_messages(std::span<const ScheduledSenderRow> senders) {
  reach_.clear();
  reach_.reserve(senders.size());
  for (const ScheduledSenderRow& sender : senders) {
    reach_.emplace_back(sender.start_cycles, sender.end_cycles);
  }
  // Windows are sorted by start, then by end.
  if (!std::is_sorted(reach_.begin(), reach_.end())) std::sort(reach_.begin(), reach_.end());
  for (std::size_t i = 1; i < reach_.size(); ++i) {
    // This builds a running maximum, so each entry's end becomes the furthest end of any window
    // starting at or before it: windows (0,10) and (5,8) become (0,10) and (5,10).
    reach_[i].second = std::max(reach_[i].second, reach_[i - 1].second);
  }
  return std::all_of(sends_.begin(), sends_.end(), [&](const SendInterval& send) {
    // Finds the last window starting at or before the send. In the example above, a send from 6 to
    // 9 finds (5,10) and passes, since 10 >= 9. A send starting before every window fails because
    // no window precedes it.
    const auto after = std::partition_point(reach_.begin(), reach_.end(), [&](const auto& window) {
      return window.first <= send.start;
    });
    return after != reach_.begin() && std::prev(after)->second >= send.end;
  });
}

Status TileProgramValidator::validate(std::size_t tile, const TileProgramSchedule& schedule,
                                      std::span<const Word> words) {
  if (Status decoded = decode_plan_program_into(words, std::nullopt, diagnostic_); !decoded) {
    // Decoding errors pass through unchanged.
    return decoded;
  }
  // The horizon is checked first, so a program of the wrong length fails here even if its controls
  // match.
  if (diagnostic_.event_cycles != schedule.event_cycles()) {
    return fail(ExchangeError::schedule("encoded tile horizon mismatch"));
  }
  const bool unknown = std::any_of(
      diagnostic_.instructions.begin(), diagnostic_.instructions.end(),
      [](const DecodedPlanInstruction& i) {
        return std::holds_alternative<operation::Unknown>(i.operation);
      });
  if (unknown) return fail(ExchangeError::schedule("unknown encoded exchange instruction"));

  // collect reads diagnostic_, so it must follow a successful decode.
  collect();
  collect_expected(schedule);
  // Vector equality requires the same length and the same cycle and control at each position.
  if (actual_ != expected_) {
    report_control_mismatch(tile, actual_, expected_);
    return fail(ExchangeError::schedule("encoded incoming-control mismatch"));
  }
  // Sends are in program order, which is also cycle order because each instruction starts where
  // the previous one ended; message_covered relies on this.
  for (const ScheduledSenderRow& sender : schedule.senders()) {
    if (!message_covered(sender, sends_)) {
      return fail(ExchangeError::schedule("encoded sender interval mismatch"));
    }
  }
  // Coverage alone still allows extra sends outside any message; this check rejects them.
  if (!sends_inside_messages(schedule.senders())) {
    return fail(ExchangeError::schedule("unexpected encoded outgoing interval"));
  }
  return {};
}

Result<PlanProgramDiagnostic> validate_tile_program(std::size_t tile,
                                                    const TileProgramSchedule& schedule,
                                                    std::span<const Word> words) {
  TileProgramValidator validator;
  if (Status valid = validator.validate(tile, schedule, words); !valid) {
    return fail(valid.error());
  }
  // Moves the listing out of the local validator, which is discarded afterwards.
  return std::move(validator.diagnostic());
}

}  // namespace calden::diagnostic
