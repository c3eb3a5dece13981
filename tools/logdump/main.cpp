// quillon-logdump: decodes an aggregated log file already on disk (one application's
// container logs from one node) into one file per container log, with the same reader
// that spark-logs uses on the files it downloads.
//
//   quillon-logdump FILE [OUTDIR]
//
// The file may be a TFile or an IFile (Hadoop 3's indexed format), told apart by content
// (see tfile::ParseLogFileForLogs: the application is not known here). An IFile writer's
// "FILE-checksum" beside FILE limits the read to the uploads that finished.
//
// Writes "<container>_<log file>.log" into OUTDIR (default: the current folder, made when
// missing) and prints one line per file: container, file name, size in bytes. A log named
// twice in a container is one log, its parts joined; a name that another log already has
// once made safe gets ".2" (.3, ...) before ".log", and one too long for the file system is
// shortened (see os::OutputNames). Exit status 0 on success, 1 when the file cannot be
// decoded or written, 2 for wrong arguments.

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "os/environment.h"
#include "os/files.h"
#include "os/output_names.h"
#include "os/temp_directory.h"
#include "terminal/display_text.h"
#include "tfile/aggregated_log.h"
#include "tfile/checksum_file.h"
#include "tfile/log_file.h"
#include "tfile/log_parts.h"
#include "trace/logger.h"
#include "util/text.h"

namespace {

// The reader's progress is not shown; what the user must know goes to standard error.
class QuietObserver final : public tfile::ParseObserver {
 public:
  void RecordStarted(int64_t) override {}
  void LogStarted(std::string_view, int64_t) override {}
  void LogBytes(std::string_view) override {}
  void LogFinished() override {}
  void LogCutShort(const tfile::LogValue& log, int64_t length, int64_t kept) override {
    fmt::print(stderr, "quillon-logdump: warning: log {} of container {} ends after {} of its {} bytes\n",
               log.LogFileName, log.Key, kept, length);
  }
  void CloseFailed(std::string_view file_name) override {
    fmt::print(stderr, "quillon-logdump: unable to close log {}\n", file_name);
  }
};

// The valid length an IFile writer's "<FILE>-checksum" beside the file gives, if there is one.
util::Result<tfile::LogFileFacts> FactsBeside(const std::string& input) {
  tfile::LogFileFacts facts;
  const std::string checksum = input + "-checksum";
  std::ifstream in(checksum, std::ios::binary);
  if (!in) return facts;
  // The file holds a name and a length: anything larger is not such a file.
  std::string content(64 * 1024, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  const std::string name = input.substr(input.find_last_of('/') + 1);
  auto length = tfile::ValidLengthFromChecksum(content, name);
  if (!length) return length.error().Wrapped(checksum + ": ");
  facts.valid_length = *length;
  return facts;
}

int Fail(const std::string& message) {
  fmt::print(stderr, "quillon-logdump: {}\n", message);
  return 1;
}

util::Result<void> Dump(const std::string& input, const std::string& out_dir) {
  QN_TRY_ASSIGN(os::ScopedFd fd, os::OpenForReading(input));
  QN_TRY(os::MakeDirectories(out_dir, 0755));
  // Beside the outputs, so that each one arrives by a rename.
  QN_TRY_ASSIGN(os::TempDirectory extracted, os::TempDirectory::Create(out_dir, ".quillon-logdump-"));
  QuietObserver observer;
  QN_TRY_ASSIGN(tfile::LogFileFacts facts, FactsBeside(input));
  QN_TRY_ASSIGN(tfile::TFileContents contents, tfile::ParseLogFileForLogs(fd.get(), extracted.path(), observer, facts));
  std::vector<tfile::LogValue> extracted_logs;
  for (const tfile::TFileBlock& block : contents.Blocks)
    extracted_logs.insert(extracted_logs.end(), block.Logs.begin(), block.Logs.end());
  QN_TRY_ASSIGN(std::vector<tfile::LogValue> logs, tfile::JoinLogParts(extracted_logs));
  std::vector<std::string> stems;
  for (const tfile::LogValue& log : logs)
    stems.push_back(os::SafeNamePart(log.Key) + "_" + os::SafeNamePart(log.LogFileName));
  std::vector<std::string> names = os::OutputNames(out_dir).Assign(stems, ".log");
  const mode_t mask = os::FileCreationMask();
  for (size_t i = 0; i < logs.size(); ++i) {
    const std::string path = out_dir + "/" + names[i];
    struct stat info {};
    ::stat(logs[i].LogContentPath.c_str(), &info);
    QN_TRY(os::MoveFileOut(logs[i].LogContentPath, path, os::ReplacingFileMode(path, mask)));
    // Names come from the file: on a terminal their control characters show escaped.
    fmt::print("{}\t{}\t{}\n", terminal::ForDisplay(logs[i].Key), terminal::ForDisplay(names[i]), info.st_size);
  }
  return util::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2 || argc > 3 || std::string_view(argv[1]).empty()) {
      fmt::print(stderr, "usage: quillon-logdump FILE [OUTDIR]\n");
      return 2;
    }
    trace::SetLogger(trace::NewLogger(os::ProcessEnvironment().Variable("VELMORA_TRACE")));
    auto dumped = Dump(argv[1], argc == 3 ? argv[2] : ".");
    return dumped ? 0 : Fail(dumped.error().message());
  } catch (const std::exception& e) {  // out of memory, mostly: still a clear message
    std::fputs("quillon-logdump: ", stderr);
    std::fputs(e.what(), stderr);
    std::fputs("\n", stderr);
    return 1;
  }
}
