#pragma once
// Collects what the code under test writes to the trace logger, for as long as it lives.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trace/logger.h"

namespace test_support {

class TraceCapture {
 public:
  TraceCapture() { trace::SetLogger(std::make_unique<Lines>(lines_)); }
  ~TraceCapture() { trace::SetLogger(std::make_unique<trace::NullLogger>()); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  class Lines final : public trace::Printer {
   public:
    explicit Lines(std::vector<std::string>& lines) : lines_(lines) {}
    void Print(std::string_view text) override { lines_.emplace_back(text); }

   private:
    std::vector<std::string>& lines_;
  };

  std::vector<std::string> lines_;
};

}  // namespace test_support
