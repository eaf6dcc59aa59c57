// ExchangeError: the one error type of the library. A small value with a
// kind and a payload; Schedule errors carry a static message, never owned.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace calden {

class ExchangeError {
 public:
  enum class Kind : std::uint8_t {
    Tile,
    DuplicateTile,
    Count,
    ReceiverSet,
    Schedule,
    PlanOffsetRange,
    Address,
    HostPacket,
  };

  [[nodiscard]] static constexpr ExchangeError tile(std::uint16_t tile) {
    return {Kind::Tile, tile, 0, {}};
  }
  [[nodiscard]] static constexpr ExchangeError duplicate_tile() {
    return {Kind::DuplicateTile, 0, 0, {}};
  }
  [[nodiscard]] static constexpr ExchangeError count(std::uint32_t count) {
    return {Kind::Count, count, 0, {}};
  }
  [[nodiscard]] static constexpr ExchangeError receiver_set() {
    return {Kind::ReceiverSet, 0, 0, {}};
  }
  /// `message` must be a string literal (static storage); it is not copied.
  [[nodiscard]] static constexpr ExchangeError schedule(std::string_view message) {
    return {Kind::Schedule, 0, 0, message};
  }
  [[nodiscard]] static constexpr ExchangeError plan_offset_range(std::uint32_t cycles,
                                                                 std::uint32_t maximum) {
    return {Kind::PlanOffsetRange, cycles, maximum, {}};
  }
  [[nodiscard]] static constexpr ExchangeError address(std::uint32_t byte_address) {
    return {Kind::Address, byte_address, 0, {}};
  }
  [[nodiscard]] static constexpr ExchangeError host_packet() {
    return {Kind::HostPacket, 0, 0, {}};
  }

  [[nodiscard]] constexpr Kind kind() const { return kind_; }
  /// Payload of Tile.
  [[nodiscard]] constexpr std::uint16_t tile_number() const {
    return static_cast<std::uint16_t>(first_);
  }
  /// Payload of Count.
  [[nodiscard]] constexpr std::uint32_t word_count() const { return first_; }
  /// Payload of Schedule.
  [[nodiscard]] constexpr std::string_view message() const { return message_; }
  /// Payload of PlanOffsetRange.
  [[nodiscard]] constexpr std::uint32_t cycles() const { return first_; }
  [[nodiscard]] constexpr std::uint32_t maximum() const { return second_; }
  /// Payload of Address.
  [[nodiscard]] constexpr std::uint32_t byte_address() const { return first_; }

  /// Same kind and equal payloads; Schedule messages compare by text.
  friend constexpr bool operator==(const ExchangeError&, const ExchangeError&) = default;

 private:
  constexpr ExchangeError(Kind kind, std::uint32_t first, std::uint32_t second,
                          std::string_view message)
      : kind_(kind), first_(first), second_(second), message_(message) {}

  Kind kind_;
  std::uint32_t first_;
  std::uint32_t second_;
  std::string_view message_;
};

/// Debug text: `Tile(5)`, `Schedule("send control")`,
/// `PlanOffsetRange { cycles: 1, maximum: 2 }`, ...
[[nodiscard]] std::string to_string(const ExchangeError& error);
std::ostream& operator<<(std::ostream& out, const ExchangeError& error);

}  // namespace calden
