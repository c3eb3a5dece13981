#pragma once
// The process-wide trace logger: silent unless tracing is switched on (VELMORA_TRACE).
// Every Print writes its text at once and adds a line feed when the text lacks one.
// Printers are safe to use from several threads.

#include <memory>
#include <string>
#include <string_view>

namespace trace {

class Printer {
 public:
  virtual ~Printer() = default;
  virtual void Print(std::string_view text) = 0;
  // False for the silent printer, so callers can skip building costly dumps.
  virtual bool Enabled() const { return true; }
};

// Discards everything.
class NullLogger final : public Printer {
 public:
  void Print(std::string_view) override {}
  bool Enabled() const override { return false; }
};

// The current process-wide printer; a NullLogger until SetLogger replaces it.
Printer& Logger();
void SetLogger(std::unique_ptr<Printer> printer);

// "" or "false" (any case): silent; "true" (any case): standard error; anything else
// is a file path opened for appending (0666 when created). A file that cannot be opened
// falls back to standard error after a translated message saying why.
std::unique_ptr<Printer> NewLogger(const std::string& setting);
std::unique_ptr<Printer> NewStdLogger();
std::unique_ptr<Printer> NewFileLogger(const std::string& path);

}  // namespace trace
