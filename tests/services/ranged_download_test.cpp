/*
 * Checks that a large HDFS file read over several streams at once comes out byte for byte the same
 * as the file served. The first tests cover how a size is split and how the stream setting is
 * parsed. The others run HDFS::ReadFile against a scripted transport or a loopback TLS server, and
 * look at the queries sent, the bytes kept, the temporary files left and the trace. The logger is
 * shared by all threads, so a test that installs a Capture copies its text and puts a NullLogger
 * back before it ends.
 */
#include "services/ranged_download.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/fake_environment.h"
#include "rest/client.h"
#include "rest/loopback_server.h"
#include "services/webhdfs.h"
#include "services/webhdfs_file_transport.h"
#include "temp_dir.h"
#include "trace/logger.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using testing::Spoil;
using testing::WebHDFSFileTransport;

// The smallest size read in ranges: kMin - 1 bytes still come with one plain OPEN, kMin bytes with
// four ranges of 16777216.
constexpr int64_t kMin = kRangedDownloadMinSize;

// Bytes that repeat in no short period, so a range written at the wrong place shows.
const std::string& Pattern() {
  // Built once and kept until the program ends, because the transports hold only a view of these
  // bytes. The 3 extra bytes give sizes that four ranges cannot share evenly.
  static const std::string bytes = testing::PatternBytes(static_cast<size_t>(kMin + 3), 12345);
  return bytes;
}

// The remainder goes to the first ranges, one byte each: kMin + 3 over 4 gives three ranges of
// 16777217 bytes and a last one of 16777216. A file with fewer bytes than streams gets one range
// per byte, so 3 over 4 gives three ranges.
TEST(RangedDownloadTest, RangesCoverTheFileInOrderWithLengthsWithinAByte) {
  const std::pair<int64_t, int> cases[] = {{kMin, 4}, {kMin + 3, 4}, {kMin + 1, 3}, {10, 16}, {3, 4}, {7, 1}};
  for (const auto& [size, count] : cases) {
    auto ranges = SplitIntoRanges(size, count);
    // Must stop the test on failure: with no ranges, the iterators from minmax_element below could
    // not be dereferenced.
    ASSERT_EQ(ranges.size(), static_cast<size_t>(std::min<int64_t>(size, count))) << size << "/" << count;
    // Where the next range has to start. Comparing each offset with it rules out gaps, overlaps
    // and disorder, and its final value shows that the ranges end at the file's end.
    int64_t next = 0;
    auto [shortest, longest] = std::minmax_element(ranges.begin(), ranges.end(),
                                                   [](const auto& a, const auto& b) { return a.length < b.length; });
    for (const ByteRange& range : ranges) {
      EXPECT_EQ(range.offset, next) << size << "/" << count;
      next += range.length;
    }
    EXPECT_EQ(next, size) << size << "/" << count;
    EXPECT_LE(longest->length - shortest->length, 1) << size << "/" << count;
  }
  // The name gives the last byte inclusively: 16 + 8 - 1 = 23.
  EXPECT_EQ(RangeName({16, 8}), "bytes 16-23");
}

TEST(RangedDownloadTest, TheStreamSetting) {
  // A null value leaves the variable unset. Unset and empty both mean the default of 4, and a
  // leading plus sign is accepted.
  const std::pair<const char*, int> good[] = {{nullptr, 4}, {"", 4}, {"1", 1}, {"16", 16}, {"+7", 7}};
  for (const auto& [value, streams] : good) {
    test_support::FakeEnvironment environment;
    if (value) environment.Set("QUILLON_GET_STREAMS", value);
    auto read = DownloadStreamsFrom(environment);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, streams) << (value ? value : "unset");
  }
  // 0 and 17 lie just outside the limits, " 4" shows that blanks are not skipped, and 99999999999
  // does not fit a 32-bit int, so it must be refused rather than wrapped into range.
  for (const char* bad : {"abc", "0", "17", "-1", "4.5", " 4", "99999999999"}) {
    auto read = DownloadStreamsFrom(test_support::FakeEnvironment{{"QUILLON_GET_STREAMS", bad}});
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().message(),
              "QUILLON_GET_STREAMS must be a whole number from 1 to 16: \"" + std::string(bad) + "\"");
    EXPECT_EQ(read.error().kind(), util::ErrorKind::kUsage);
  }
}

// Trace lines from every thread of a download.
class Capture final : public trace::Printer {
 public:
  // Called from the download's threads as well as the test's, so a line and its newline are
  // appended under one lock and lines cannot mix.
  void Print(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(text).append("\n");
  }
  // Returns a copy made under the lock, which stays usable after the logger that owns this object
  // is replaced.
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// Gives each test a folder of its own for downloads, so that counting its entries shows whether a
// temporary file was left behind.
class RangedReadFileTest : public ::testing::Test {
 protected:
  // Reads /x with `streams` (the run's decided setting), into the test's own folder.
  util::Result<os::TempFile> Read(const std::shared_ptr<WebHDFSFileTransport>& transport,
                                  util::Result<int> streams = kDefaultDownloadStreams) {
    // The client lives only for this call; the TempFile handed back does not need it.
    rest::Client client(transport);
    // The setting goes in as a Result, so a bad value is reported by ReadFile itself and not by
    // the code that parsed it.
    return HDFS({"https://h:8443", "u", "p", std::move(streams), tmp_.path()}, client).ReadFile("/x");
  }
  // Opens the file anew by its path, which leaves the position of the download's own descriptor
  // alone for the lseek checks.
  static std::string Content(const os::TempFile& file) {
    std::ifstream in(file.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t FilesInTmp() const { return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_.path()), {})); }
  // Reads /x from `transport`, expecting the ranges to be dropped for one stream because `why`.
  void ExpectReadAgainOverOneStream(const std::shared_ptr<WebHDFSFileTransport>& transport, std::string_view content,
                                    const std::string& why) {
    auto capture = std::make_unique<Capture>();
    // The logger takes ownership of the capture, so this reference is good only until the next
    // SetLogger.
    Capture& trace = *capture;
    trace::SetLogger(std::move(capture));
    auto file = Read(transport);
    // Has to be copied before the NullLogger goes in, since that replaces the capture.
    std::string text = trace.text();
    trace::SetLogger(std::make_unique<trace::NullLogger>());
    ASSERT_TRUE(file) << why << ": " << file.error().message();
    EXPECT_TRUE(Content(*file) == content) << why;
    // The dropped ranges must leave no trace in the position either: it stands at the end, as
    // after a plain read.
    EXPECT_EQ(::lseek(file->fd(), 0, SEEK_CUR), static_cast<off_t>(content.size())) << why;
    auto opens = transport->opens();
    // Four ranges and the one whole read that replaces them.
    ASSERT_EQ(opens.size(), 5u) << why;
    // opens() keeps the order of arrival, so this shows that the whole read came after the ranges.
    // It carries no offset and so cannot meet the same fault.
    EXPECT_EQ(opens.back(), "?op=OPEN") << why;
    EXPECT_NE(text.find("Reading '/x' over one stream: the answer for bytes "), std::string::npos) << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
    // The one file is the result still held here; a second would be left over from the ranges.
    EXPECT_EQ(FilesInTmp(), 1u) << why;
  }

  test_support::TempDir tmp_;
};

TEST_F(RangedReadFileTest, LargeFilesComeInRangesThatAddUpToTheSameBytes) {
  struct {
    int64_t size;
    const char* streams;
    // Listed in file order and sorted before comparing. For kMin + 3 the second range's place is
    // 16777217, so it asks from 16777217 - 65536 = 16711681 for 16777217 + 65536 = 16842753 bytes.
    std::vector<std::string> opens;
  } cases[] = {
      {kMin - 1, nullptr, {"?op=OPEN"}},
      {kMin + 3, "1", {"?op=OPEN"}},
      // Each range after the first starts 64 KiB before its place, to overlap its neighbour.
      {kMin,
       nullptr,
       {"?length=16777216&offset=0&op=OPEN", "?length=16842752&offset=16711680&op=OPEN",
        "?length=16842752&offset=33488896&op=OPEN", "?length=16842752&offset=50266112&op=OPEN"}},
      {kMin + 3,
       nullptr,
       {"?length=16777217&offset=0&op=OPEN", "?length=16842753&offset=16711681&op=OPEN",
        "?length=16842753&offset=33488898&op=OPEN", "?length=16842752&offset=50266115&op=OPEN"}},
      {kMin + 1,
       "3",
       {"?length=22369622&offset=0&op=OPEN", "?length=22435158&offset=22304086&op=OPEN",
        "?length=22435157&offset=44673708&op=OPEN"}},
  };
  for (const auto& c : cases) {
    test_support::FakeEnvironment environment;
    if (c.streams) environment.Set("QUILLON_GET_STREAMS", c.streams);
    // Only a view into Pattern(), so the cases share one buffer of 64 MiB.
    std::string_view content(Pattern().data(), static_cast<size_t>(c.size));
    auto transport = std::make_shared<WebHDFSFileTransport>(content);
    auto file = Read(transport, DownloadStreamsFrom(environment));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(::lseek(file->fd(), 0, SEEK_CUR), c.size);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents on a mismatch.
    EXPECT_TRUE(Content(*file) == content) << c.size;
    auto opens = transport->opens();  // in whatever order the threads sent them
    std::vector<std::string> expected = c.opens;
    std::sort(opens.begin(), opens.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opens, expected) << c.size;
  }
}

// One range is spoilt and the others are healthy but slow. The spoilt range's error must become
// the download's error, and the rest must be stopped instead of read to their end.
TEST_F(RangedReadFileTest, AFailedRangeStopsTheOthersAndLeavesNothingBehind) {
  const std::string prefix = "Cannot read HDFS file '/x': ";
  constexpr int64_t kQuarter = kMin / 4;
  struct {
    // The place a range fills, not the offset it asks from. The range at kQuarter asks from
    // 16777216 - 65536 = 16711680, and the transport still finds it because its bytes cover the
    // place.
    int64_t offset;
    Spoil spoil;
    std::string error;
  } cases[] = {
      {kQuarter, Spoil::kShort, "the download of bytes 16711680-33554431 ended after 16842751 of its 16842752 bytes"},
      {3 * kQuarter, Spoil::kForbidden, "Permission denied"},
      {2 * kQuarter, Spoil::kCut, "connection reset by peer"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<WebHDFSFileTransport>(std::string_view(Pattern().data(), kMin));
    transport->SpoilRangeAt(c.offset, c.spoil);
    auto file = Read(transport);
    ASSERT_FALSE(file) << c.error;
    EXPECT_EQ(file.error().message(), prefix + c.error);
    // Read to their end, the three healthy ranges would deliver more than 3 * kQuarter, as two of
    // them also carry a 64 KiB overlap.
    EXPECT_LT(transport->delivered(), 3 * kQuarter) << c.error;  // the healthy ranges did not finish
    EXPECT_EQ(FilesInTmp(), 0u) << c.error;
  }
}

// Bytes that are not the range asked for are never kept: a server that serves ranges from
// elsewhere, or longer than asked, is read again over one stream, with a trace line saying why.
TEST_F(RangedReadFileTest, RangesTheServerDoesNotHonourAreReadAgainOverOneStream) {
  // Each case sets one of the two: a fault bends every range, a spoil only the one at the chosen
  // place.
  struct {
    std::optional<testing::RangeFault> fault;
    std::optional<Spoil> spoil;
    std::string why;
  } cases[] = {
      {testing::RangeFault::kFromStart, std::nullopt, "did not start at byte "},
      {testing::RangeFault::kEarly, std::nullopt, "did not start at byte "},
      {testing::RangeFault::kWhole, std::nullopt, "brought more than its "},
      {std::nullopt, Spoil::kLong, "the answer for bytes 16711681-33554433 brought more than its 16842753 bytes"},
  };
  std::string_view content(Pattern().data(), kMin + 3);
  for (const auto& c : cases) {
    auto transport = std::make_shared<WebHDFSFileTransport>(content);
    if (c.fault) transport->ServeRangesWith(*c.fault);
    // The second range's place: kMin + 3 bytes split in four give the first range 16777217 bytes,
    // one more than kMin / 4.
    if (c.spoil) transport->SpoilRangeAt(kMin / 4 + 1, *c.spoil);
    ExpectReadAgainOverOneStream(transport, content, c.why);
  }
  // Where the bytes before a range's place are the file's first bytes, or one byte over and
  // over, no overlap can show where a range came from: even a server that serves ranges
  // right is read again, rather than risk a wrong file.
  std::string zeros(static_cast<size_t>(kMin + 3), '\0');
  // Puts patterned bytes in the second MiB only. The file's start and the 64 KiB before each
  // range's place stay zero, so the overlap matches even when a range comes from the start; yet
  // keeping such a range would repeat the pattern and fail the content check.
  zeros.replace(1 << 20, 1 << 20, Pattern().substr(0, 1 << 20));
  for (bool honoured : {false, true}) {
    auto transport = std::make_shared<WebHDFSFileTransport>(zeros);
    if (!honoured) transport->ServeRangesWith(testing::RangeFault::kFromStart);
    ExpectReadAgainOverOneStream(transport, zeros,
                                 "cannot be told from bytes of another place: the file repeats there");
  }
}

// The setting's own message comes back without the "Cannot read HDFS file" prefix, and no content
// is asked for.
TEST_F(RangedReadFileTest, ABadStreamSettingFailsBeforeAnyRequest) {
  auto transport = std::make_shared<WebHDFSFileTransport>(std::string_view(Pattern().data(), kMin));
  auto file = Read(transport, DownloadStreamsFrom(test_support::FakeEnvironment{{"QUILLON_GET_STREAMS", "0"}}));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "QUILLON_GET_STREAMS must be a whole number from 1 to 16: \"0\"");
  EXPECT_TRUE(transport->opens().empty());
  EXPECT_EQ(FilesInTmp(), 0u);
}

// Over HTTP and TLS as a gateway serves it: each range follows its own redirect to the
// data path with the credentials, and the trace shows every range's requests without them.
TEST_F(RangedReadFileTest, EachRangeFollowsItsRedirectAndTheTraceHidesTheCredentials) {
  std::string_view content(Pattern().data(), kMin + 3);
  resttest::LoopbackTls tls;
  resttest::LoopbackServer server({}, &tls);
  // Plays three parts by target: the status read, the gateway's redirect, and the data path that
  // serves the bytes asked for.
  server.SetHandler([&](const resttest::RecordedRequest& request) {
    const std::string& target = request.target;
    if (target.find("op=GETFILESTATUS") != std::string::npos)
      return resttest::CannedResponse{.body = R"({"FileStatus": {"type": "FILE", "length": )" +
                                              std::to_string(content.size()) + "}}"};
    size_t query = target.find('?');
    // The query is carried over to the data path, since that is where offset and length are read.
    if (target.rfind("/gateway/default/webhdfs/v1/", 0) == 0)
      return resttest::CannedResponse{.status = 307,
                                      .reason = "Temporary Redirect",
                                      .headers = {{"Location", server.Url("/data" + target.substr(query))}}};
    auto number = [&](const std::string& name) {
      // stoull stops at the first character that is no digit, so "offset=50266115&op=OPEN" gives
      // 50266115.
      return std::stoull(target.substr(target.find(name + "=", query) + name.size() + 1));
    };
    return resttest::CannedResponse{.body = std::string(content.substr(number("offset"), number("length")))};
  });
  auto capture = std::make_unique<Capture>();
  Capture& trace = *capture;
  trace::SetLogger(std::move(capture));
  rest::Client client(rest::Client::Options{.trace = true, .exchange = tls.Settings()});
  auto file = HDFS({server.Url(""), "u", "p", kDefaultDownloadStreams, tmp_.path()}, client).ReadFile("/x");
  std::string text = trace.text();
  trace::SetLogger(std::make_unique<trace::NullLogger>());  // ends `trace`
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(Content(*file) == content);

  auto requests = server.requests();
  int data_requests = 0;
  for (const auto& request : requests) {
    // Covers the status read, the gateway requests and the redirected ones alike.
    EXPECT_EQ(request.Header("Authorization"), "Basic dTpw") << request.target;
    data_requests += request.target.rfind("/data?", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(data_requests, 4);
  // The first and the last range stand for the four.
  for (const char* range : {"length=16777217&offset=0&op=OPEN", "length=16842752&offset=50266115&op=OPEN"}) {
    auto asked = [&](const auto& request) { return request.target.find(range) != std::string::npos; };
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), asked), 2) << range;  // the OPEN and its redirect
  }
  EXPECT_NE(text.find("offset=50266115"), std::string::npos) << text.substr(0, 2000);
  // The header's name must be in the trace; otherwise the missing value checked next would prove
  // nothing.
  EXPECT_NE(text.find("Authorization: "), std::string::npos) << text.substr(0, 2000);
  EXPECT_EQ(text.find("dTpw"), std::string::npos);
}

}  // namespace
}  // namespace services
