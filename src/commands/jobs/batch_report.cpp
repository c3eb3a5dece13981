#include "commands/jobs/batch_report.h"

#include <fmt/format.h>

#include "rest/client.h"
#include "style/color.h"
#include "terminal/display_text.h"

namespace commands {
namespace {

// A server's value in quotes.
std::string Quoted(const std::string& value) {
  return fmt::format("'{}'", style::EntityNameColor(terminal::ForDisplay(value)));
}

}  // namespace

std::string StateLine(const std::string& state) { return "State " + Quoted(state); }

void PrintBatch(terminal::UI& ui, const services::Batch& batch, bool with_log) {
  ui.Say("App ID " + Quoted(batch.appId));
  ui.Say(StateLine(batch.state));
  for (const auto& [key, value] : batch.appInfo)
    ui.Say("App Info " + Quoted(key) + " = " + Quoted(services::AppInfoText(value)));
  if (!with_log) return;
  std::string lines;
  for (size_t i = 0; i < batch.log.size(); ++i) lines += (i > 0 ? "\n" : "") + batch.log[i];
  ui.Say("Log lines " + Quoted(lines));
}

util::Error ServerCallFailed(const util::Error& error, Resource resource, const std::string& gap) {
  bool unknown_job = resource == Resource::kJob && error.kind() == util::ErrorKind::kNotFound;
  if (error.kind() == util::ErrorKind::kUnauthorized || unknown_job) return error;
  // An error answer that Livy explained in a record without a message is still an error
  // answer: its status and body are all there is to show.
  std::string text = error.status_code() != 0 && error.message().empty()
                         ? rest::ErrorResponse(error.status_code(), error.body()).message()
                         : error.message();
  return util::Error::Quoting("Server call failed. " + gap + "'", text, "'", error.kind());
}

}  // namespace commands
