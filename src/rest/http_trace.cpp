#include "rest/http_trace.h"

#include <fmt/format.h>

#include <ctime>

#include "i18n/i18n.h"
#include "terminal/color.h"
#include "trace/logger.h"
#include "trace/sanitizer.h"

namespace rest {

std::string Rfc3339(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return fmt::format("{}{}{:02}:{:02}", stamp, sign, offset / 3600, offset % 3600 / 60);
}

void TraceRequest(std::chrono::system_clock::time_point start, std::string_view head, std::string_view body,
                  HiddenBody hidden) {
  std::string dump(head);
  if (hidden == HiddenBody::kNone) dump.append(body);
  trace::Printer& logger = trace::Logger();
  logger.Print(fmt::format("\n{} [{}]\n{}\n", terminal::HeaderColor(i18n::T("REQUEST:")), Rfc3339(start),
                           trace::Sanitize(dump)));
  if (hidden == HiddenBody::kMultipart) logger.Print(kMultipartHidden);
  if (hidden == HiddenBody::kStreamed) logger.Print(kStreamedHidden);
}

void TraceResponse(std::chrono::steady_clock::time_point start, std::string_view head, std::string_view body,
                   bool streamed) {
  std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  std::string dump(head);
  if (!streamed) dump.append(body);
  trace::Printer& logger = trace::Logger();
  logger.Print(fmt::format("\n{} [{}] {} {:.0f}ms\n{}\n", terminal::HeaderColor(i18n::T("RESPONSE:")),
                           Rfc3339(std::chrono::system_clock::now()),
                           terminal::HeaderColor(i18n::T("Elapsed:")), elapsed.count(),
                           trace::Sanitize(dump)));
  if (streamed) logger.Print(kStreamedHidden);
}

void TraceResponseError(std::string_view error) {
  trace::Logger().Print(
      i18n::T("An error occurred while dumping response:\n{{.Error}}\n", {{"Error", std::string(error)}}));
}

}  // namespace rest
