#include "commands/jobs/livy_log_follower.h"

#include <cstddef>

namespace commands {
namespace {

constexpr const char* kOutMarker = "stdout: ";
constexpr const char* kErrMarker = "\nstderr: ";
constexpr const char* kDiagnosticsMarker = "\nYARN Diagnostics: ";

// The length of the longest end of `printed` that `section` starts with, in time linear in
// both (Knuth-Morris-Pratt over lines): a log of repeated lines stays cheap.
std::size_t LongestOverlap(const std::vector<std::string>& printed, const std::vector<std::string>& section) {
  if (section.empty()) return 0;
  // fallback[i]: the longest proper prefix of section[0..i] that also ends it.
  std::vector<std::size_t> fallback(section.size(), 0);
  for (std::size_t i = 1, k = 0; i < section.size(); ++i) {
    while (k > 0 && section[i] != section[k]) k = fallback[k - 1];
    if (section[i] == section[k]) ++k;
    fallback[i] = k;
  }
  std::size_t matched = 0;
  for (const std::string& line : printed) {
    while (matched > 0 && (matched == section.size() || line != section[matched])) matched = fallback[matched - 1];
    if (line == section[matched]) ++matched;
  }
  return matched;
}

}  // namespace

LivyLogSections SplitLivyLog(std::vector<std::string> log) {
  LivyLogSections sections;
  std::vector<std::string>* into = &sections.out;
  for (std::size_t i = 0; i < log.size(); ++i) {
    std::string& line = log[i];
    if (i == 0 && line == kOutMarker) continue;
    if (into == &sections.out && line == kErrMarker) {
      into = &sections.err;
    } else if (into != &sections.diagnostics && line == kDiagnosticsMarker) {
      into = &sections.diagnostics;
    } else {
      into->push_back(std::move(line));
    }
  }
  return sections;
}

SectionNews SectionFollower::Next(std::vector<std::string> section) {
  SectionNews news;
  std::size_t overlap = LongestOverlap(last_, section);
  news.lost = overlap == 0 && !last_.empty() && !section.empty() && section.size() >= last_.size();
  news.lines.assign(section.begin() + static_cast<std::ptrdiff_t>(overlap), section.end());
  last_ = std::move(section);
  return news;
}

}  // namespace commands
