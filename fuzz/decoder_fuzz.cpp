// Decoder and validator on arbitrary words, and the assembly of schedules
// built field by field: decoding agrees with the advance count, and every
// program a consistent schedule assembles into passes its own validation.
#include "fuzz_support.hpp"

namespace {

using namespace calden;
namespace diag = calden::diagnostic;

// Decodes the program, with word addresses when a base is given, and counts its advance
// independently. It then checks that the decoder lays instructions end to end: no gaps in words or
// cycles, and every word is consumed.
void check_decoding(std::span<const Word> program, std::optional<std::uint32_t> base) {
  const auto decoded = diag::diagnose_plan_program(program, base);
  const auto cycles = plan_event_cycles(program);
  // A decode failure while the advance count succeeds is not examined further. Only when both fail
  // must the error be one of the three listed schedule errors.
  if (!decoded) {
    // The advance count only fails on overflow, which the decoder reports too.
    if (!cycles) {
      FUZZ_CHECK(decoded.error() == ExchangeError::schedule("diagnostic event horizon overflow") ||
                 decoded.error() == ExchangeError::schedule("truncated SENDPICP payload") ||
                 decoded.error() == ExchangeError::schedule("diagnostic row address overflow"));
    }
    return;
  }
  // On success the decoder's horizon must equal the independent count, and its row word total must
  // equal the program length.
  FUZZ_CHECK(cycles && *cycles == decoded->event_cycles);
  FUZZ_CHECK(decoded->row_words == program.size());
  std::uint32_t offset = 0;
  std::uint32_t cycle = 0;
  // Each instruction starts where the previous one ended, in both words and cycles. For example,
  // with base 0x100 an instruction at offset 3 has address 0x10c, and if it is a send-control pair
  // the next one must sit at offset 5.
  for (const auto& instruction : decoded->instructions) {
    FUZZ_CHECK(instruction.word_offset == offset);
    FUZZ_CHECK(instruction.start_cycle == cycle);
    FUZZ_CHECK(instruction.end_cycle - instruction.start_cycle ==
               instruction_advance(program[offset]));
    // Addresses appear exactly when a base is given, at 4 bytes per word.
    FUZZ_CHECK(instruction.address.has_value() == base.has_value());
    if (base) FUZZ_CHECK(*instruction.address == *base + 4 * offset);
    cycle = instruction.end_cycle;
    // A send-control pair also consumes its payload word, so its instruction covers two words.
    offset += is_send_control_pair(program[offset]) ? 2 : 1;
  }
  // After the walk, no trailing word is left undecoded and the last end cycle is the reported
  // horizon.
  FUZZ_CHECK(offset == program.size());
  FUZZ_CHECK(cycle == decoded->event_cycles);
}

// Derives the receive kind from the word's own bits. For pic delays, bit 18 selects Format over
// Pointer. Otherwise bit 13 marks paired, and low 13 bits equal to TILE_MUX_EXCHANGE mark neutral.
ReceiveEventKind kind_of(Word instruction) {
  if (is_pic_delay(instruction)) {
    return (instruction >> 18) & 1 ? ReceiveEventKind::Format : ReceiveEventKind::Pointer;
  }
  const bool paired = (instruction >> 13) & 1;
  if ((instruction & 0x1fff) == TILE_MUX_EXCHANGE) {
    return paired ? ReceiveEventKind::PairedNeutral : ReceiveEventKind::OrdinaryNeutral;
  }
  return paired ? ReceiveEventKind::PairedSource : ReceiveEventKind::OrdinarySource;
}

/// A schedule whose messages and controls say what they carry: each
/// message's window is its row's payload at some offset, each event's kind
/// matches its word. Arbitrary fields otherwise.
TileProgramSchedule schedule(FuzzedDataProvider& data, bool consistent) {
  // Builds up to three sender rows. In consistent mode they are laid out back to back; otherwise
  // start and end are arbitrary and end may precede start.
  std::vector<ScheduledSenderRow> senders(data.ConsumeIntegralInRange<std::size_t>(0, 3));
  std::uint32_t cursor = 0;
  for (ScheduledSenderRow& sender : senders) {
    sender.row = fuzz::row(data);
    const auto timing = sender_row_timing(sender.row, 0);
    // Rows whose timing cannot be read fall to arbitrary cycles even in consistent mode.
    if (consistent && timing) {
      // A send with send control 0 carries nothing out of the tile.
      for (Word& w : sender.row) {
        if (is_send(w)) {
          // Only the first send is touched: a control of 0 becomes 1, and its other bits are kept.
          if ((w & 7) == 0) w |= 1;
          break;
        }
      }
      // Gaps of 0..300 cycles separate rows, and each row keeps its own duration. For example,
      // cursor 0, gap 10 and duration 25 give start 10, end 35 and cursor 35.
      cursor += data.ConsumeIntegralInRange<std::uint32_t>(0, 300);
      sender.start_cycles = cursor;
      sender.end_cycles = cursor + (timing->end_cycles - timing->start_cycles);
      cursor = sender.end_cycles;
    } else {
      sender.start_cycles = fuzz::cycles(data);
      sender.end_cycles = fuzz::cycles(data);
    }
  }
  std::vector<ReceiveEvent> events(data.ConsumeIntegralInRange<std::size_t>(0, 12));
  for (ReceiveEvent& event : events) {
    // Consistent events may fall up to 400 cycles after the last sender.
    event.cycles = consistent ? data.ConsumeIntegralInRange<std::uint32_t>(0, cursor + 400)
                              : fuzz::cycles(data);
    event.instruction = data.ConsumeBool() ? delay_pic(0, data.ConsumeIntegral<std::uint32_t>(),
                                                       data.ConsumeIntegral<std::uint32_t>())
                                           : delay_xpic(0, data.ConsumeIntegral<std::uint32_t>(),
                                                        data.ConsumeIntegral<std::uint32_t>());
    // Inconsistent events take any of the six kind values 0..5, whatever their word says.
    event.kind = consistent ? kind_of(event.instruction)
                            : static_cast<ReceiveEventKind>(
                                  data.ConsumeIntegralInRange<std::uint8_t>(0, 5));
  }
  // In consistent mode the horizon is never before the last sender's end.
  const std::uint32_t horizon = consistent
                                    ? cursor + data.ConsumeIntegralInRange<std::uint32_t>(0, 600)
                                    : fuzz::cycles(data);
  std::optional<ReceiveStream> stream;
  // The receive stream keeps arbitrary cycles even in consistent mode.
  if (data.ConsumeBool()) {
    stream = ReceiveStream{data.ConsumeBool() ? ReceiveMode::Paired64 : ReceiveMode::Ordinary,
                           fuzz::cycles(data), fuzz::cycles(data), std::nullopt};
  }
  return {std::move(senders), std::move(events), horizon, stream};
}

}  // namespace

// All fields come from one provider in a fixed order, so reordering these calls changes which
// bytes feed which field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool consistent = data.ConsumeBool();
  const TileProgramSchedule tile = schedule(data, consistent);
  const std::optional<std::uint32_t> base =
      data.ConsumeBool() ? std::optional(fuzz::cycles(data)) : std::nullopt;
  // The program of up to 48 words is unrelated to the schedule, so validation mostly exercises its
  // rejection paths.
  const std::vector<Word> program = fuzz::words(data, 48);

  check_decoding(program, base);

  // The validator re-decodes the program and never changes the schedule.
  const auto validated = diag::validate_tile_program(0, tile, program);
  // Any success must equal a plain decode without a base and report the schedule's own horizon.
  if (validated) {
    FUZZ_CHECK(validated->event_cycles == tile.event_cycles());
    FUZZ_CHECK(*validated == *diag::diagnose_plan_program(program, std::nullopt));
  }

  // Finishing may fail on inconsistent schedules; nothing further is checked then.
  const auto assembled = tile.finish();
  if (!assembled) return 0;
  FUZZ_CHECK(!assembled->empty() && assembled->back() == RETURN_INSTRUCTION);
  FUZZ_CHECK(plan_event_cycles(*assembled) == tile.event_cycles());
  check_decoding(*assembled, base);
  const auto own = diag::validate_tile_program(0, tile, *assembled);
  // Only consistent schedules must validate against their own assembly; arbitrary ones may still
  // be rejected.
  if (consistent) FUZZ_CHECK(own.has_value());
  return 0;
}
