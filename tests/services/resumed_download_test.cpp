// Downloads whose stream breaks off go on from the first missing byte, over one stream, in
// ranges, and for a single range; and stop where going on could piece a wrong file together.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/fake_environment.h"
#include "rest/client.h"
#include "services/webhdfs.h"
#include "services/webhdfs_file_transport.h"
#include "temp_dir.h"
#include "trace_capture.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using testing::WebHDFSFileTransport;

// The smallest size read in ranges; the tests that want a single stream use 1 << 20 bytes.
constexpr int64_t kLarge = kRangedDownloadMinSize;

// Bytes that repeat in no short period, so bytes written at the wrong place show.
const std::string& Pattern() {
  // Kept until the program ends, as the transports only view these bytes.
  static const std::string bytes = testing::PatternBytes(static_cast<size_t>(kLarge), 777);
  return bytes;
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Joins a scripted server, a client with a set number of retries and a trace capture. The waits
// between attempts use the fake clock.
class ResumedDownloadTest : public ::testing::Test {
 protected:
  // A client that retries `retries` times, waiting on the fake clock.
  rest::Client ClientOf(const std::shared_ptr<WebHDFSFileTransport>& server, int retries = 3) {
    // The client keeps a pointer to the fixture's clock, so it must not outlive the test.
    return rest::Client(server, nullptr, rest::RetrySettings{retries, &environment_.clock(), 7});
  }
  util::Result<os::TempFile> Read(const std::shared_ptr<WebHDFSFileTransport>& server, int retries = 3) {
    rest::Client client = ClientOf(server, retries);
    return HDFS({"https://h:8443", "u", "p", kDefaultDownloadStreams, tmp_.path()}, client).ReadFile("/x");
  }
  std::string Traced() const {
    std::string text;
    // A newline after each line keeps a search from matching across two of them.
    for (const std::string& line : trace_.lines()) text += line + "\n";
    return text;
  }
  size_t FilesInTmp() const { return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_.path()), {})); }

  test_support::FakeEnvironment environment_;
  test_support::TempDir tmp_;
  test_support::TraceCapture trace_;
};

TEST_F(ResumedDownloadTest, ABrokenStreamGoesOnFromTheFirstMissingByte) {
  struct {
    const char* name;
    int64_t size;
    // The first byte that does not arrive, so the next request must start exactly here. For one
    // stream it asks for the rest: 1048576 - 300001 = 748575 bytes.
    int64_t break_at;
    std::vector<std::string> opens;  // sorted
  } cases[] = {
      {"one stream", 1 << 20, 300001, {"?length=748575&offset=300001&op=OPEN", "?op=OPEN"}},
      // The third range starts 64 KiB before its place at 33488896.
      {"in ranges",
       kLarge,
       40000000,
       {"?length=10331648&offset=40000000&op=OPEN", "?length=16777216&offset=0&op=OPEN",
        "?length=16842752&offset=16711680&op=OPEN", "?length=16842752&offset=33488896&op=OPEN",
        "?length=16842752&offset=50266112&op=OPEN"}},
  };
  for (const auto& c : cases) {
    std::string_view content(Pattern().data(), static_cast<size_t>(c.size));
    auto server = std::make_shared<WebHDFSFileTransport>(content);
    // A break is used up when it happens, so the request that goes on from this byte is served to
    // its end.
    server->BreakAt({c.break_at});
    auto file = Read(server);
    ASSERT_TRUE(file) << c.name << ": " << file.error().message();
    EXPECT_TRUE(Content(file->path()) == content) << c.name;
    auto opens = server->opens();
    // The ranges' threads send in no fixed order.
    std::sort(opens.begin(), opens.end());
    EXPECT_EQ(opens, c.opens) << c.name;
    EXPECT_NE(Traced().find(": GET https://h:8443/gateway/default/webhdfs/v1/x?"), std::string::npos) << Traced();
    EXPECT_NE(Traced().find(" after connection reset by peer, to go on from byte " + std::to_string(c.break_at)),
              std::string::npos)
        << Traced();
  }
}

// Calls ReadRange directly, so no overlap is asked for. The range covers bytes 1000 to 5999: after
// the break at 3000 there are 3000 bytes to go, and after the one at 4000 there are 2000.
TEST_F(ResumedDownloadTest, ARangeGoesOnWithinItsOwnBytes) {
  std::string_view content(Pattern().data(), 1 << 20);
  auto server = std::make_shared<WebHDFSFileTransport>(content);
  server->BreakAt({3000, 4000});
  rest::Client client = ClientOf(server);
  HDFS hdfs({"https://h:8443", "u", "p", kDefaultDownloadStreams, tmp_.path()}, client);
  auto file = os::TempFile::Create(tmp_.path(), "copy");
  ASSERT_TRUE(file);
  // The pair {1 << 20, 1} equals the length and modificationTime the transport reports for the
  // file, so the file counts as unchanged when the download goes on.
  auto honoured = hdfs.ReadRange("/x", {1000, 5000}, {1 << 20, 1}, *file);
  ASSERT_TRUE(honoured) << honoured.error().message();
  EXPECT_TRUE(*honoured);
  // Compared unsorted: one range sends its requests one after another.
  EXPECT_EQ(server->opens(),
            (std::vector<std::string>{"?length=5000&offset=1000&op=OPEN", "?length=3000&offset=3000&op=OPEN",
                                      "?length=2000&offset=4000&op=OPEN"}));
  // The bytes land at their own offset in the file, not at its start. Taking everything from 1000
  // on also shows that nothing was written past the range.
  EXPECT_EQ(Content(file->path()).substr(1000), content.substr(1000, 5000));
}

// Where going on is not allowed or could not give the file, the download fails as a single
// attempt would, and leaves nothing behind.
TEST_F(ResumedDownloadTest, WhereItCannotGoOnTheDownloadFails) {
  const std::string prefix = "Cannot read HDFS file '/x': ";
  struct {
    const char* name;
    int retries;
    // With breaks at 1, 2, 3 and 4 each attempt brings one more byte and then drops. The first
    // attempt and three retries make four opens, and the fourth break is the failure.
    std::vector<int64_t> breaks;
    // The server reports another modificationTime after the break. That is noticed before a second
    // OPEN is sent, hence one open in that case.
    bool changed;
    // The first read has no offset and is not affected. The second asks for 748575 bytes from
    // 300001 and gets all 1048576, which must not be appended to what is already there.
    bool ranges_ignored;
    std::string error;
    size_t opens;
  } cases[] = {
      {"no retries", 0, {300001}, false, false, "connection reset by peer", 1},
      {"more breaks than retries", 3, {1, 2, 3, 4}, false, false, "connection reset by peer", 4},
      {"a file changed since", 3, {300001}, true, false, "the file changed while it was read", 1},
      {"a server that sends the whole file again",
       3,
       {300001},
       false,
       true,
       "the answer for bytes 300001-1048575 brought more than its 748575 bytes",
       2},
  };
  std::string_view content(Pattern().data(), 1 << 20);
  for (const auto& c : cases) {
    auto server = std::make_shared<WebHDFSFileTransport>(content);
    server->BreakAt(c.breaks, c.changed);
    if (c.ranges_ignored) server->ServeRangesWith(testing::RangeFault::kWhole);
    auto file = Read(server, c.retries);
    ASSERT_FALSE(file) << c.name;
    // A failure after retries reads the same as one without them: only the last cause is named.
    EXPECT_EQ(file.error().message(), prefix + c.error) << c.name;
    EXPECT_EQ(server->opens().size(), c.opens) << c.name;
    EXPECT_EQ(FilesInTmp(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace services
