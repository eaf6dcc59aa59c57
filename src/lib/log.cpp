/*
 * Routes log events to one process-wide subscriber: set_subscriber swaps it in under a mutex and
 * hands back the one it replaced, while enabled and emit each take a shared copy, so a swap during
 * an event keeps the old subscriber alive until that call ends.
 */
#include "calden/lib/log.hpp"

#include <atomic>
#include <mutex>
#include <ostream>

namespace calden::log {
namespace {

struct Registry {
  std::atomic<bool> installed{false};
  std::mutex mutex;
  std::shared_ptr<Subscriber> subscriber;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::shared_ptr<Subscriber> current() {
  Registry& r = registry();
  // The acquire load pairs with the release store in set_subscriber, so calls skip the mutex while
  // nothing is installed.
  if (!r.installed.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(r.mutex);
  return r.subscriber;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "UNKNOWN";
}

std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Installing null clears the flag, which turns logging off.
  r.installed.store(subscriber != nullptr, std::memory_order_release);
  r.subscriber.swap(subscriber);
  return subscriber;
}

bool enabled(Level level, std::string_view target) {
  const auto subscriber = current();
  return subscriber && subscriber->enabled(level, target);
}

void emit(const Event& event) {
  const auto subscriber = current();
  if (subscriber && subscriber->enabled(event.level, event.target)) subscriber->event(event);
}

std::string format(const Event& event) {
  std::string line;
  line += level_name(event.level);
  line += ' ';
  line += event.target;
  line += ": ";
  line += event.message;
  for (const Field& field : event.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  return line;
}

StreamSubscriber::StreamSubscriber(std::ostream& out, Level max_level, std::string target)
    : out_(out), max_level_(max_level), target_(std::move(target)) {}

bool StreamSubscriber::enabled(Level level, std::string_view target) const {
  if (level > max_level_) return false;
  // Matches only at a path boundary: with target_ "a::b", "a::b::c" passes but "a::bc" does not.
  if (!target.starts_with(target_)) return false;
  const std::string_view rest = target.substr(target_.size());
  return rest.empty() || rest.starts_with("::");
}

void StreamSubscriber::event(const Event& event) {
  // Shared by every StreamSubscriber, so concurrent lines never interleave; formatting runs before
  // the lock.
  static std::mutex write_mutex;
  const std::string line = format(event);
  std::lock_guard lock(write_mutex);
  out_ << line << '\n';
}

}  // namespace calden::log
