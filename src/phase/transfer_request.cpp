/*
 * Formats transfer widths and requests as debug text. A width prints by name, and a request prints
 * as a record of its fields, with receivers and destination addresses as lists.
 */
#include "calden/phase/transfer_request.hpp"

#include <ostream>

#include "lib/debug_text.hpp"

namespace calden {

std::ostream& operator<<(std::ostream& out, TransferWidth width) {
  switch (width) {
    case TransferWidth::Word32:
      return out << "Word32";
    case TransferWidth::Paired64:
      return out << "Paired64";
  }
  // Reached only for a value outside the two named widths, which then prints as its integer value.
  return out << "TransferWidth(" << static_cast<int>(width) << ')';
}

std::ostream& operator<<(std::ostream& out, const TransferRequest& request) {
  debug_text::Record(out, "TransferRequest")
      .field("sender", request.sender)
      .list<std::uint16_t>("receivers", request.receivers)
      .field("words", request.words)
      .field("source_address", request.source_address)
      .list<std::uint32_t>("destination_addresses", request.destination_addresses)
      .field("width", request.width);
  return out;
}

}  // namespace calden
