/*
 * Reads an aggregated log file in parts through a fake WebHDFS server and checks which byte ranges
 * were asked for, what was extracted and what was left on disk. A PartialRead holds the served
 * bytes, the server and the folders of one run; calling it performs IndexedNodeFile::Read and, if
 * that yields parts, extracts them. The result has three outcomes that the tests keep apart: the
 * contents, an empty optional for a file that must be read whole, and an error. Most expected
 * offsets follow from the layout of one real file of 1228 bytes.
 */
#include "commands/logs/indexed_node_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rest/client.h"
#include "services/webhdfs_file_transport.h"
#include "temp_dir.h"
#include "tfile/silent_observer.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using services::testing::RangeFault;
using services::testing::Spoil;
using services::testing::WebHDFSFileTransport;

// Both ids are recorded in the real file. Reading it in parts depends on the application id, as a
// different one makes the read give up.
constexpr const char* kApplication = "application_123456_0001";
constexpr const char* kContainer = "container_123456_0001_01_000001";

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps the bytes as they are, which the offsets below rely on. A file that cannot
  // be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A real IFile of one cycle: the identifier, "\n" at 32, test2's stream at 33 and test1's at
// 83 (50 bytes each), the index at 133, its length at 1192, the identifier at 1196.
std::string RealFile() {
  // Without the variable the result is empty, which the first test turns into a message that says
  // what to set.
  const char* root = std::getenv("QUILLON_TEST_DATA");
  return root == nullptr ? "" : ReadFile(fs::path(root) / "aggregated-logs" / "localhost_9999_1517727668513");
}

// Small sizes, so that a file of 1228 bytes is read in several parts.
constexpr PartialReadSizes kSmall{64, 0};

// The order of the members matters: extract is built from tmp, and server from content, after the
// constructor has moved the served bytes there.
struct PartialRead {
  test_support::TempDir tmp;
  fs::path extract = tmp.path() / "extract";
  std::string content;
  std::shared_ptr<WebHDFSFileTransport> server;

  explicit PartialRead(std::string served)
      : content(std::move(served)), server(std::make_shared<WebHDFSFileTransport>(content)) {
    fs::create_directory(extract);
  }

  // An error of either step is passed on by QN_TRY_ASSIGN. `size` is the length the caller claims
  // for the file, which the tests can set apart from the number of bytes served.
  util::Result<std::optional<tfile::TFileContents>> operator()(int64_t size, const tfile::LogFileFacts& facts,
                                                               const tfile::ContainerFilter& wanted) {
    rest::Client client(server);
    services::HDFS hdfs({"https://h:8443", "u", "p", 4, tmp.path().string()}, client);
    QN_TRY_ASSIGN(auto parts, IndexedNodeFile::Read(hdfs, "/logs/node", {size, 0}, facts, wanted, tmp.path().string(),
                                                    "F: ", kSmall));
    // Not an error: the file has to be read whole, and nothing is extracted here.
    if (!parts) return std::optional<tfile::TFileContents>();
    test_support::SilentObserver silent;
    QN_TRY_ASSIGN(tfile::TFileContents contents, parts->Extract(extract.string(), silent));
    return std::optional(std::move(contents));
  }
  // What is left in the temporary folder besides the extracted logs.
  size_t Leftovers() const { return static_cast<size_t>(std::distance(fs::directory_iterator(tmp.path()), {})) - 1; }
};

// The two extremes of the container filter: one accepts each container, the other refuses each.
auto Any = [](std::string_view) { return true; };
auto None = [](std::string_view) { return false; };

TEST(IndexedNodeFile, ReadsTheEndsAndIndexThenOnlyTheWantedStreams) {
  const std::string file = RealFile();
  ASSERT_FALSE(file.empty()) << "QUILLON_TEST_DATA names the tests' data folder (ctest sets it)";
  const auto size = static_cast<int64_t>(file.size());
  struct Case {
    const char* name;
    tfile::ContainerFilter wanted;
    std::vector<std::string> opens;
    size_t logs;
  };
  // The last 64 of 1228 bytes start at 1164 and hold the index length and the closing identifier.
  // The 32 bytes at 0 are the opening identifier. The index runs from 133 to 1192, but the tail
  // already covers it from 1164 on, so 1164 - 133 = 1031 bytes remain to be read.
  const std::vector<std::string> index_reads{"?length=64&offset=1164&op=OPEN", "?length=32&offset=0&op=OPEN",
                                             "?length=1031&offset=133&op=OPEN"};
  std::vector<std::string> with_streams = index_reads;
  with_streams.emplace_back("?length=100&offset=33&op=OPEN");  // both streams, side by side, in one read
  // With no container wanted the reads stop after the index: the same three requests and no logs.
  for (const Case& c : {Case{"all", Any, with_streams, 2}, Case{"none", None, index_reads, 0}}) {
    SCOPED_TRACE(c.name);
    PartialRead read(file);
    auto contents = read(size, {kApplication, {}}, c.wanted);
    ASSERT_TRUE(contents) << contents.error().message();
    ASSERT_TRUE(*contents);
    EXPECT_EQ(read.server->opens(), c.opens);
    ASSERT_EQ((*contents)->Blocks.at(0).Logs.size(), c.logs);
    for (const tfile::LogValue& log : (*contents)->Blocks[0].Logs) {
      EXPECT_EQ(log.Key, kContainer);
      EXPECT_EQ(ReadFile(log.LogContentPath), fmt::format("Hello {} in {}!", kContainer, log.LogFileName));
    }
    // Checked while the contents are still held: the downloaded parts are gone by then, and the
    // extracted logs do not count.
    EXPECT_EQ(read.Leftovers(), 0u);
  }
}

TEST(IndexedNodeFile, ReadsNothingPastTheValidLength) {
  const std::string file = RealFile();
  PartialRead read(file + std::string(500, 'x'));
  // The claimed size is 1728, but the facts give 1228 as the valid length. The tail is therefore
  // read at 1228 - 64 = 1164 and not at 1664, where only the filler would be found.
  auto contents = read(static_cast<int64_t>(file.size()) + 500, {kApplication, static_cast<int64_t>(file.size())}, Any);
  ASSERT_TRUE(contents) << contents.error().message();
  ASSERT_TRUE(*contents);
  EXPECT_EQ((*contents)->Blocks.at(0).Logs.size(), 2u);
  EXPECT_EQ(read.server->opens().at(0), "?length=64&offset=1164&op=OPEN");
}

TEST(IndexedNodeFile, LeavesToTheWholeReadWhatItCannotReadInParts) {
  const std::string file = RealFile();
  const auto size = static_cast<int64_t>(file.size());
  struct Case {
    const char* name;
    std::string content;
    // No value means a server that answers ranges as asked.
    std::optional<RangeFault> fault;
    tfile::LogFileFacts facts;
  };
  for (const Case& c : {
           // 1100 + 128 = 1228 bytes, the size of the real file, because one `size` is passed for
           // each case.
           Case{"not an IFile (a TFile ends with its magic)",
                std::string(1100, 't') + std::string(128, 'm'),
                std::nullopt,
                {kApplication, {}}},
           Case{"another application's IFile", file, std::nullopt, {"application_123456_0002", {}}},
           Case{"no application to check the identifier against", file, std::nullopt, {}},
           Case{"a server that sends the whole file for a range", file, RangeFault::kWhole, {kApplication, {}}},
           Case{"a server that sends a range from the file's start", file, RangeFault::kFromStart, {kApplication, {}}},
       }) {
    SCOPED_TRACE(c.name);
    PartialRead read(c.content);
    if (c.fault) read.server->ServeRangesWith(*c.fault);
    auto contents = read(size, c.facts, Any);
    ASSERT_TRUE(contents) << contents.error().message();
    // Success without contents tells the caller to read the whole file instead. At most one
    // request may be spent on finding that out.
    EXPECT_FALSE(*contents);
    EXPECT_LE(read.server->opens().size(), 1u);
    EXPECT_EQ(read.Leftovers(), 0u);
  }
}

TEST(IndexedNodeFile, AFailedOrShortRangeFailsTheRead) {
  const std::string file = RealFile();
  for (Spoil spoil : {Spoil::kForbidden, Spoil::kShort, Spoil::kCut}) {
    SCOPED_TRACE(static_cast<int>(spoil));
    PartialRead read(file);
    // Offset 33 is where the container streams start, so the tail, the identifier and the index
    // arrive intact first. A failure this late is an error, not the empty result that would send
    // the caller to the whole read.
    read.server->SpoilRangeAt(33, spoil, false);
    auto contents = read(static_cast<int64_t>(file.size()), {kApplication, {}}, Any);
    ASSERT_FALSE(contents);
    // The message opens with the "F: " that was handed to Read, followed by the path of the file.
    EXPECT_TRUE(contents.error().message().starts_with("F: Cannot read HDFS file '/logs/node': "))
        << contents.error().message();
    EXPECT_EQ(read.Leftovers(), 0u);
  }
}

}  // namespace
}  // namespace commands
