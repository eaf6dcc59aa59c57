/*
 * Records log events for a test. LogCapture installs a Recorder as the log subscriber and puts the
 * earlier subscriber back on destruction. The Recorder copies each accepted event into owned
 * strings under a mutex.
 */
#include "support/log_capture.hpp"

namespace calden::testing {

class LogCapture::Recorder final : public log::Subscriber {
 public:
  Recorder(log::Level max_level, std::string target)
      : max_level_(max_level), target_(std::move(target)) {}

  bool enabled(log::Level level, std::string_view target) const override {
    // Accepts only levels that compare <= max_level_, and only when the target equals target_
    // exactly.
    return level <= max_level_ && target == target_;
  }

  void event(const log::Event& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event.level, std::string(event.target), std::string(event.message),
                       event.fields});
  }

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  log::Level max_level_;
  std::string target_;
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

// recorder_ is declared before previous_, so it already exists when set_subscriber receives it.
LogCapture::LogCapture(log::Level max_level, std::string target)
    : recorder_(std::make_shared<Recorder>(max_level, std::move(target))),
      previous_(log::set_subscriber(recorder_)) {}

LogCapture::~LogCapture() { log::set_subscriber(previous_); }

std::vector<CapturedEvent> LogCapture::events() const { return recorder_->events(); }

}  // namespace calden::testing
