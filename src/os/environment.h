#pragma once
// The run's environment behind one seam: its variables and its clock. The process's own is
// read here and nowhere else; a run decides what the variables say once, at its start, and
// passes the decided values down. Tests hand in a fake with the variables they need and a
// clock they drive, so that no test changes the process's environment and no wait of theirs
// takes the time a user would wait.

#include <chrono>
#include <string>
#include <string_view>

namespace os {

// Monotonic time, and how long a wait on it takes in real time.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // The real time a wait of `wait` on this clock blocks for: `wait` itself for the real
  // clock, less for a test's clock that runs faster.
  virtual std::chrono::milliseconds RealWait(std::chrono::milliseconds wait) const = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; empty when it is not set.
  virtual std::string Variable(std::string_view name) const = 0;
  virtual const Clock& clock() const = 0;
};

// The process's environment and the steady clock.
const Environment& ProcessEnvironment();

}  // namespace os
