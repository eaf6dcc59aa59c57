/*
 * Tests the global log dispatch: events reach only the installed subscriber, and enabled answers
 * false when none is installed. LogCapture installs itself for a level and target and restores the
 * previous subscriber when destroyed, format renders an event on one line, and StreamSubscriber
 * takes its target and targets nested under it with "::". Tests that change the global subscriber
 * restore it, by RAII or by hand, so later tests see the state they started with.
 */
#include "calden/lib/log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "support/log_capture.hpp"

namespace calden {
namespace {

/// Removes any installed subscriber for the test and restores it afterwards.
class NoSubscriber {
 public:
  // set_subscriber returns the subscriber it replaces, which is kept so the destructor can
  // reinstall it.
  NoSubscriber() : previous_(log::set_subscriber(nullptr)) {}
  ~NoSubscriber() { log::set_subscriber(previous_); }
  // Copying is deleted so the previous subscriber is restored only once.
  NoSubscriber(const NoSubscriber&) = delete;
  NoSubscriber& operator=(const NoSubscriber&) = delete;

 private:
  std::shared_ptr<log::Subscriber> previous_;
};

log::Event sample_event(log::Level level, std::string_view target) {
  return {level, target, "assembled point-to-point exchange",
          {{"sender_logical", "0"}, {"receiver_logical", "1286"}, {"count", "3"}}};
}

TEST(Log, NothingIsEnabledWithoutSubscriber) {
  const NoSubscriber none;
  EXPECT_FALSE(log::enabled(log::Level::Error, "calden"));
  EXPECT_FALSE(log::enabled(log::Level::Debug, "calden"));
  log::emit(sample_event(log::Level::Debug, "calden"));  // delivered nowhere, harmless
}

TEST(Log, CaptureReceivesEventsWithFieldsInOrder) {
  const testing::LogCapture capture(log::Level::Debug, "calden");
  EXPECT_TRUE(log::enabled(log::Level::Debug, "calden"));
  EXPECT_TRUE(log::enabled(log::Level::Error, "calden"));
  // Trace is finer than the capture's Debug, so it is off; the capture also refuses the nested
  // target calden::diagnostic, which a StreamSubscriber for the same target takes below.
  EXPECT_FALSE(log::enabled(log::Level::Trace, "calden"));
  EXPECT_FALSE(log::enabled(log::Level::Debug, "calden::diagnostic"));

  log::emit(sample_event(log::Level::Debug, "calden"));
  log::emit(sample_event(log::Level::Trace, "calden"));               // level not wanted
  log::emit(sample_event(log::Level::Debug, "calden::diagnostic"));   // target not wanted

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Debug);
  EXPECT_EQ(events[0].target, "calden");
  EXPECT_EQ(events[0].message, "assembled point-to-point exchange");
  const std::vector<log::Field> expected{
      {"sender_logical", "0"}, {"receiver_logical", "1286"}, {"count", "3"}};
  EXPECT_EQ(events[0].fields, expected);
}

TEST(Log, CaptureRestoresThePreviousSubscriber) {
  const NoSubscriber none;
  {
    const testing::LogCapture capture(log::Level::Debug, "calden");
    EXPECT_TRUE(log::enabled(log::Level::Debug, "calden"));
  }
  // Once the capture's scope ends, the null subscriber installed by NoSubscriber is back.
  EXPECT_FALSE(log::enabled(log::Level::Debug, "calden"));
}

TEST(Log, FormatWritesLevelTargetMessageAndFields) {
  EXPECT_EQ(log::format(sample_event(log::Level::Debug, "calden")),
            "DEBUG calden: assembled point-to-point exchange sender_logical=0 "
            "receiver_logical=1286 count=3");
  EXPECT_EQ(log::level_name(log::Level::Error), "ERROR");
  EXPECT_EQ(log::level_name(log::Level::Warn), "WARN");
  EXPECT_EQ(log::level_name(log::Level::Info), "INFO");
  EXPECT_EQ(log::level_name(log::Level::Trace), "TRACE");
}

TEST(Log, StreamSubscriberWritesEventsOfItsTargetAndBelow) {
  std::ostringstream out;
  const auto subscriber =
      std::make_shared<log::StreamSubscriber>(out, log::Level::Debug, "calden");
  EXPECT_TRUE(subscriber->enabled(log::Level::Debug, "calden"));
  EXPECT_TRUE(subscriber->enabled(log::Level::Debug, "calden::diagnostic"));
  // caldenx shares the prefix but is neither calden nor nested under calden::, so it is refused.
  EXPECT_FALSE(subscriber->enabled(log::Level::Debug, "caldenx"));
  EXPECT_FALSE(subscriber->enabled(log::Level::Debug, "other"));
  EXPECT_FALSE(subscriber->enabled(log::Level::Trace, "calden"));

  const auto previous = log::set_subscriber(subscriber);
  log::emit(sample_event(log::Level::Debug, "calden"));
  log::emit(sample_event(log::Level::Debug, "caldenx"));
  // Restoring before reading the stream keeps later events out of it; only the calden event was
  // written, with a trailing newline.
  log::set_subscriber(previous);
  EXPECT_EQ(out.str(),
            "DEBUG calden: assembled point-to-point exchange sender_logical=0 "
            "receiver_logical=1286 count=3\n");
}

}  // namespace
}  // namespace calden
