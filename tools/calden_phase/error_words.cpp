/*
 * Turns an ExchangeError into a sentence chosen by its kind, reading the detail that kind carries
 * through the matching accessor. The error's own rendering is then appended in parentheses.
 */
#include "error_words.hpp"

#include "support/numbers.hpp"

namespace calden::tools {
namespace {

std::string description(const ExchangeError& error) {
  switch (error.kind()) {
    case ExchangeError::Kind::Tile:
      return "tile " + std::to_string(error.tile_number()) + " is not on the chip";
    case ExchangeError::Kind::DuplicateTile:
      return "a tile is named twice among the sender and the receivers";
    case ExchangeError::Kind::Count:
      return std::to_string(error.word_count()) + " words is not a count a transfer can move";
    case ExchangeError::Kind::ReceiverSet:
      return "the receivers are not a set one transfer can reach (none, or not whole pairs "
             "for paired64)";
    case ExchangeError::Kind::Schedule:
      return "its schedule cannot be built: " + std::string(error.message());
    case ExchangeError::Kind::PlanOffsetRange:
      return "it would start " + std::to_string(error.cycles()) +
             " cycles into the phase, beyond the " + std::to_string(error.maximum()) +
             " a program can reach";
    case ExchangeError::Kind::Address:
      return "byte address 0x" + hex_digits(error.byte_address(), 1) +
             " cannot be used (not aligned, or beyond the tile's memory)";
    case ExchangeError::Kind::HostPacket:
      return "a host packet is malformed";
  }
  // This line is reached only for a kind value outside the listed enumerators, since every case
  // returns.
  return "an unknown error";
}

}  // namespace

std::string error_in_words(const ExchangeError& error) {
  // The description has no trailing punctuation, so the parenthesised to_string text follows it
  // directly.
  return description(error) + " (" + to_string(error) + ")";
}

}  // namespace calden::tools
