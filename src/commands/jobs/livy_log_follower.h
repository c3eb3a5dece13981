#pragma once
// What is new in a Livy batch's log since the last read. Livy keeps only the last lines of
// a job's standard output and of its standard error (200 of each unless configured), and
// its log is those two sections and YARN's diagnostics, each after a marker line: reading
// it from an offset repeats or skips lines once a section is full. So each read is matched
// against the end of the previous one instead: the lines after the longest overlap are the
// new ones. Memory stays within one read of the log, whatever the job prints.

#include <string>
#include <vector>

namespace commands {

// The sections of a Livy batch log, without their markers.
struct LivyLogSections {
  std::vector<std::string> out;          // after "stdout: "
  std::vector<std::string> err;          // after "\nstderr: "
  std::vector<std::string> diagnostics;  // after "\nYARN Diagnostics: "
};
// Lines before the first marker count as standard output; a marker out of order (a line
// that reads like one inside another section) is an ordinary line.
LivyLogSections SplitLivyLog(std::vector<std::string> log);

// The new lines of one section of the log.
struct SectionNews {
  // The section rolled past everything printed before: some lines between the two reads
  // were never seen.
  bool lost = false;
  std::vector<std::string> lines;
};

// Follows one section from read to read.
class SectionFollower {
 public:
  // The lines of `section` after its longest overlap with the end of what was printed,
  // which then ends with `section`. No overlap while the section is at least as long as
  // before means it rolled past the last read (Livy drops lines from its start only);
  // a shorter section with no overlap was replaced, and is all new.
  SectionNews Next(std::vector<std::string> section);

 private:
  std::vector<std::string> last_;  // the section as last read: the end of what was printed
};

}  // namespace commands
