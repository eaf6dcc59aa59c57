// A small structured logging facility: events with a level, a target, a
// message and ordered named fields, delivered to one process-wide subscriber
// that the program installs. `enabled` is a cheap test, so the library
// formats nothing when nobody listens.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calden::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

[[nodiscard]] std::string_view level_name(Level level);

/// One named field; the value is already rendered as text (numbers in
/// decimal, lists and records in their debug form). Names are literals.
struct Field {
  std::string_view name;
  std::string value;

  friend bool operator==(const Field&, const Field&) = default;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::vector<Field> fields;
};

/// Receives the library's events. Implementations must be safe to call from
/// several threads at once.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  /// Whether events of `level` for `target` are wanted at all.
  [[nodiscard]] virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void event(const Event& event) = 0;
};

/// Installs the process-wide subscriber (nullptr removes it) and returns the
/// one it replaces.
std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber);

/// True when a subscriber is installed and wants events of `level` for
/// `target`. Costs one atomic load when no subscriber is installed.
[[nodiscard]] bool enabled(Level level, std::string_view target);

/// Delivers `event` to the subscriber, if one is installed and wants it.
void emit(const Event& event);

/// One line: `DEBUG calden: message field=value ...`.
[[nodiscard]] std::string format(const Event& event);

/// Writes every event at or above `max_level` in severity whose target is
/// `target` or lies under it (`target::...`) as one formatted line.
class StreamSubscriber final : public Subscriber {
 public:
  StreamSubscriber(std::ostream& out, Level max_level, std::string target);
  [[nodiscard]] bool enabled(Level level, std::string_view target) const override;
  void event(const Event& event) override;

 private:
  std::ostream& out_;
  Level max_level_;
  std::string target_;
};

}  // namespace calden::log
