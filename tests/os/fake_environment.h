#pragma once
// An environment for tests: the variables they set, and a clock that runs a thousand times
// faster than real time and can be moved forward by hand, so that a wait of minutes takes
// a test a fraction of a second.

#include <map>
#include <mutex>
#include <string>

#include "os/environment.h"

namespace test_support {

class FakeClock final : public os::Clock {
 public:
  static constexpr int kSpeed = 1000;

  TimePoint Now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return start_ + skipped_ + (std::chrono::steady_clock::now() - start_) * kSpeed;
  }
  std::chrono::milliseconds RealWait(std::chrono::milliseconds wait) const override {
    return (wait + std::chrono::milliseconds(kSpeed - 1)) / kSpeed;
  }
  // Moves the clock forward at once.
  void Advance(std::chrono::steady_clock::duration by) {
    std::lock_guard<std::mutex> lock(mutex_);
    skipped_ += by;
  }

 private:
  mutable std::mutex mutex_;
  const TimePoint start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration skipped_{0};
};

class FakeEnvironment final : public os::Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> variables) : variables_(variables) {}

  std::string Variable(std::string_view name) const override {
    auto found = variables_.find(std::string(name));
    return found == variables_.end() ? "" : found->second;
  }
  const os::Clock& clock() const override { return clock_; }

  void Set(const std::string& name, const std::string& value) { variables_[name] = value; }
  FakeClock& fake_clock() { return clock_; }

 private:
  std::map<std::string, std::string> variables_;
  FakeClock clock_;
};

}  // namespace test_support
