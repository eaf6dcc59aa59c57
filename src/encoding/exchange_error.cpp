/*
 * Renders an ExchangeError as short debug text: the kind's name, followed by whatever payload that
 * kind carries, such as a tile number, a word count, a schedule message or cycle bounds. The
 * stream operator forwards to to_string, so both produce the same text.
 */
#include "calden/encoding/exchange_error.hpp"

#include <ostream>

namespace calden {

std::string to_string(const ExchangeError& error) {
  using Kind = ExchangeError::Kind;
  switch (error.kind()) {
    case Kind::Tile:
      return "Tile(" + std::to_string(error.tile_number()) + ")";
    case Kind::DuplicateTile:
      return "DuplicateTile";
    case Kind::Count:
      return "Count(" + std::to_string(error.word_count()) + ")";
    case Kind::ReceiverSet:
      return "ReceiverSet";
    case Kind::Schedule:
      return "Schedule(\"" + std::string(error.message()) + "\")";
    case Kind::PlanOffsetRange:
      return "PlanOffsetRange { cycles: " + std::to_string(error.cycles()) +
             ", maximum: " + std::to_string(error.maximum()) + " }";
    case Kind::Address:
      return "Address(" + std::to_string(error.byte_address()) + ")";
    case Kind::HostPacket:
      return "HostPacket";
  }
  // Reached only when kind() holds a value outside the listed cases, since every named case
  // returns.
  return "ExchangeError";
}

std::ostream& operator<<(std::ostream& out, const ExchangeError& error) {
  return out << to_string(error);
}

}  // namespace calden
