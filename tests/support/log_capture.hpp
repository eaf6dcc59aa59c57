// Captures the library's log events for the lifetime of the object.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calden/lib/log.hpp"

namespace calden::testing {

/// A captured event with owned text.
struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<log::Field> fields;
};

/// Installs a subscriber that records events at or above `max_level` for
/// targets equal to `target` (exactly); restores the previous subscriber on
/// destruction.
class LogCapture {
 public:
  explicit LogCapture(log::Level max_level, std::string target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<CapturedEvent> events() const;

 private:
  class Recorder;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<log::Subscriber> previous_;
};

}  // namespace calden::testing
