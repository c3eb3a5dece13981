#pragma once
// What the user sees while an aggregated log file is decoded: a line per record and per
// log, a progress bar while a log is extracted, and a warning for a log that was cut short.

#include <optional>

#include "terminal/progress_writer.h"
#include "terminal/ui.h"
#include "tfile/aggregated_log.h"

namespace commands {

class LogParseProgress final : public tfile::ParseObserver {
 public:
  explicit LogParseProgress(terminal::UI& ui) : ui_(ui) {}

  void RecordStarted(int64_t index) override;
  void LogStarted(std::string_view file_name, int64_t length) override;
  void LogBytes(std::string_view chunk) override;
  void LogFinished() override;
  void LogCutShort(const tfile::LogValue& log, int64_t length, int64_t kept) override;
  void CloseFailed(std::string_view file_name) override;

 private:
  static constexpr int kBarWidth = 40;

  terminal::UI& ui_;
  std::optional<terminal::ProgressWriter> bar_;
};

}  // namespace commands
