/*
 * Runs the HDFS calls against scripted answers and checks the requests sent, the values read from
 * the answers and the error texts. WebHDFSTest and UploadTest talk to a loopback TLS server, which
 * records real requests and can redirect them. WebHDFSListingTest uses a fake transport, because
 * it has to choose the size of the pieces in which a body arrives and where it is cut. Handlers
 * tell the steps of an operation apart by the request's target, so the order of their tests
 * matters.
 */
#include "services/webhdfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "os/fake_environment.h"
#include "rest/fake_transport.h"
#include "rest/loopback_server.h"
#include "temp_dir.h"
#include "util/json_parse.h"

namespace services {
namespace {

using resttest::CannedResponse;
using resttest::LoopbackServer;
using resttest::RecordedRequest;

// The length of 5 matches the body "hello" that the download test serves.
const char* kFileStatus = R"({"FileStatus": {"type": "FILE", "length": 5, "pathSuffix": "", "permission": "644"}})";
const char* kDirStatus = R"({"FileStatus": {"type": "DIRECTORY", "length": 0}})";

// The answer's own message is "secret detail", while the expected errors hold only the text chosen
// from the exception's name, so a message that leaked through would fail the tests.
std::string RemoteException(const std::string& name) {
  return R"({"RemoteException": {"exception": ")" + name + R"(", "javaClassName": "x", "message": "secret detail"}})";
}

// The members' order matters: the server takes a pointer to tls_ and the client is built from it,
// so tls_ has to be constructed before both and destroyed after them.
class WebHDFSTest : public ::testing::Test {
 protected:
  // Downloads are made in the test's own folder.
  HDFS Client() { return HDFS({server_.Url(""), "u", "p", services::kDefaultDownloadStreams, tmp_.path()}, client_); }
  void Answer(std::function<CannedResponse(const RecordedRequest&)> handler) { server_.SetHandler(std::move(handler)); }
  size_t FilesInTmp() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(tmp_.path()), {}));
  }

  test_support::TempDir tmp_;
  resttest::LoopbackTls tls_;  // redirects are followed over https only
  LoopbackServer server_{{}, &tls_};
  rest::Client client_ = tls_.Client();
};

TEST_F(WebHDFSTest, RequestsAreFormEncodedSortedAndPathEscaped) {
  // One body serves all three calls: Rename and Delete read "boolean", HomeDir reads "Path".
  Answer([](const RecordedRequest&) { return CannedResponse{.body = R"({"boolean": true, "Path": "/user/u"})"}; });
  auto hdfs = Client();
  EXPECT_TRUE(*hdfs.Rename("/a b/c", "/d/e f"));
  EXPECT_TRUE(*hdfs.Delete("/f", false));
  EXPECT_EQ(*hdfs.HomeDir(), "/user/u");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "PUT");
  // A blank becomes %20 in the path but + in the query, and a slash stays in the path but becomes
  // %2F in the query. The parameters come in the order of their names.
  EXPECT_EQ(requests[0].target, "/gateway/default/webhdfs/v1/a%20b/c?destination=%2Fd%2Fe+f&op=RENAME");
  EXPECT_EQ(requests[1].target, "/gateway/default/webhdfs/v1/f?op=DELETE&recursive=false");
  // Without a path the target ends at v1, with no slash after it.
  EXPECT_EQ(requests[2].target, "/gateway/default/webhdfs/v1?op=GETHOMEDIRECTORY");
  EXPECT_EQ(requests[2].Header("Authorization"), "Basic dTpw");
}

// A path is the user's path: its dot segments reach the server as typed, not resolved here.
TEST_F(WebHDFSTest, DotSegmentsOfAPathGoOutAsTyped) {
  Answer([](const RecordedRequest&) { return CannedResponse{.body = R"({"boolean": true})"}; });
  EXPECT_TRUE(*Client().Delete("/user/u/keep/sub/..", true));
  ASSERT_EQ(server_.requests().size(), 1u);
  // Resolved on this side, the path would have become /user/u/keep, a different target for a
  // recursive delete.
  EXPECT_EQ(server_.requests()[0].target, "/gateway/default/webhdfs/v1/user/u/keep/sub/..?op=DELETE&recursive=true");
}

// A 200 answer is not enough: when the member an operation reads is missing, that is an error
// naming the member, not an empty listing or a false result.
TEST_F(WebHDFSTest, SuccessAnswersWithoutTheRecordAreRefused) {
  Answer([](const RecordedRequest&) { return CannedResponse{.body = "{}"}; });
  auto hdfs = Client();
  // Generic because the calls return different Result types. A success gives the word "success",
  // which matches no expected text and so fails the check.
  auto reason = [](const auto& result) { return result ? std::string("success") : result.error().message(); };
  const std::pair<std::string, std::string> cases[] = {
      {reason(hdfs.ReadDir("/d")), R"(the answer holds no "FileStatuses")"},
      {reason(hdfs.HomeDir()), R"(the answer holds no "Path")"},
      {reason(hdfs.Status("/x")), R"(the answer holds no "FileStatus")"},
      {reason(hdfs.Mkdir("/d")), R"(the answer holds no "boolean")"},
      {reason(hdfs.Delete("/d", false)), R"(the answer holds no "boolean")"},
      {reason(hdfs.Rename("/a", "/b")), R"(the answer holds no "boolean")"},
  };
  for (const auto& [error, expected] : cases) EXPECT_NE(error.find(expected), std::string::npos) << error;

  // One level further in: "FileStatuses" is there but its list is not, so the error has to name
  // the inner member.
  Answer([](const RecordedRequest&) { return CannedResponse{.body = R"({"FileStatuses": {}})"}; });
  EXPECT_NE(reason(hdfs.ReadDir("/d")).find(R"(the answer holds no "FileStatus")"), std::string::npos);
}

// An exception the client knows by name becomes a short reason. An answer without a remote
// exception is quoted with its status code and body, be it HTML or JSON.
TEST_F(WebHDFSTest, FailuresNameTheOperationAndTheReason) {
  struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {404, RemoteException("FileNotFoundException"), "Cannot get HDFS status '/x': File not found"},
      {403, RemoteException("accesscontrolexception"), "Cannot get HDFS status '/x': Unknown"},
      {401, "<html>no</html>",
       "Cannot get HDFS status '/x': Error response from server. Status code: 401; message: <html>no</html>"},
      {500, R"({"error": "boom"})",
       "Cannot get HDFS status '/x': Error response from server. Status code: 500; message: {\"error\": \"boom\"}"},
  };
  for (const auto& c : cases) {
    // Captures the case by reference, which holds because the handler is replaced in each round
    // before it is asked again.
    Answer([&c](const RecordedRequest&) { return CannedResponse{.status = c.status, .reason = "X", .body = c.body}; });
    auto status = Client().Status("/x");
    ASSERT_FALSE(status) << c.status;
    EXPECT_EQ(status.error().message(), c.error);
  }
}

// Names without an entry, the empty one included, give "Unknown".
TEST_F(WebHDFSTest, ExceptionReasons) {
  EXPECT_EQ(parseException("SecurityException"), "Unauthorized");
  EXPECT_EQ(parseException("PathIsNotEmptyDirectoryException"), "Directory is not empty");
  EXPECT_EQ(parseException("FileAlreadyExistsException"), "File already exists");
  EXPECT_EQ(parseException(""), "Unknown");
  EXPECT_EQ(parseException("Other"), "Unknown");
}

TEST_F(WebHDFSTest, ReadFileFollowsTheRedirectAndHandsOverTheFile) {
  // The redirect's target has neither GETFILESTATUS nor op=OPEN, so the third request falls
  // through to the content. That answer is chunked and so comes without a Content-Length.
  Answer([this](const RecordedRequest& request) {
    if (request.target.find("GETFILESTATUS") != std::string::npos) return CannedResponse{.body = kFileStatus};
    if (request.target.find("op=OPEN") != std::string::npos)
      return CannedResponse{.status = 307, .reason = "Redirect", .headers = {{"Location", server_.Url("/data/x")}}};
    return CannedResponse{.body = "hello", .chunked = true};
  });
  auto file = Client().ReadFile("/x");
  ASSERT_TRUE(file) << file.error().message();
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(std::filesystem::path(file->path()).filename().string().rfind("tempfile", 0), 0u);
  // The descriptor is handed over positioned after the 5 bytes, so a reader that uses it has to
  // seek back first.
  EXPECT_EQ(::lseek(file->fd(), 0, SEEK_CUR), 5);
  EXPECT_EQ(server_.requests().back().Header("Authorization"), "Basic dTpw");  // same origin keeps credentials
}

TEST_F(WebHDFSTest, ReadFileLeavesNothingBehindOnFailure) {
  // Each request gets a directory's status, so the read must end there, before any content is
  // asked for.
  Answer([](const RecordedRequest&) { return CannedResponse{.body = kDirStatus}; });
  auto dir = Client().ReadFile("/d");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "Cannot read HDFS file '/d': path is a directory");
  EXPECT_EQ(FilesInTmp(), 0u);

  // Here the status succeeds and the OPEN is refused, so the failure comes later in the download
  // than in the first half.
  Answer([](const RecordedRequest& request) {
    if (request.target.find("GETFILESTATUS") != std::string::npos) return CannedResponse{.body = kFileStatus};
    return CannedResponse{.status = 403, .reason = "Forbidden", .body = RemoteException("AccessControlException")};
  });
  auto denied = Client().ReadFile("/x");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "Cannot read HDFS file '/x': Permission denied");
  EXPECT_EQ(FilesInTmp(), 0u);
}

// On Linux /proc/self/task has one entry for each thread of the process.
size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Reads listings from a fake transport in pieces of a chosen size, to show that neither values nor
// errors depend on where the pieces end.
class WebHDFSListingTest : public ::testing::Test {
 protected:
  // ReadDir of `answer`, its body handed over in pieces of `chunk` bytes.
  util::Result<HDFSListing> List(rest::testing::Answer answer, size_t chunk) {
    auto fake = std::make_shared<rest::testing::FakeTransport>();
    answer.chunk_size = chunk;
    fake->Then(std::move(answer));
    rest::Client client(fake);
    // Names no download folder, as a listing makes no file.
    return HDFS({"https://h", "u", "p"}, client).ReadDir("/d");
  }
  // A listing of one entry with one member.
  static std::string Entry(const std::string& name, const std::string& value) {
    return R"({"FileStatuses": {"FileStatus": [{")" + name + R"(": )" + value + "}]}}";
  }
};

TEST_F(WebHDFSListingTest, MembersUpToTheirBoundAndTheLastBlanksAreRead) {
  // A name of exactly the greatest length is still read; one byte more is refused in
  // FailuresKeepTheirTexts.
  const std::string name(kMaxListingText, 'n');
  // The 4096 blanks after the JSON value are accepted here, while 5000 of them count as an answer
  // that goes on.
  auto entries = List(rest::testing::Answer::Json(200, Entry("pathSuffix", '"' + name + '"') + std::string(4096, ' ')),
                      4096);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(entries->Entries.at(0).PathSuffix, name);
}

TEST_F(WebHDFSListingTest, ChunksOfAnySizeGiveTheSameEntries) {
  // Members in any case and order, unknown and nested members skipped, a null entry.
  const std::string body = R"({"FileStatuses": {"FileStatus": [
      {"accessTime": 1, "blockSize": 2, "childrenNum": 0, "fileId": 9, "group": "g", "length": 12,
       "modificationTime": 1520341391000, "owner": "o", "pathSuffix": "a \u00e9\"b", "permission": "644",
       "replication": 3, "storagePolicy": 0, "type": "FILE", "extra": {"FileStatus": [{"length": 5}]}},
      {"TYPE": "DIRECTORY", "pathsuffix": "sub", "length": 18446744073709551615, "type": "DIRECTORY",
       "Owner": "x", "owner": "exact", "Owner": "case"},
      null],
      "FileStatusX": [[1]]}, "more": [{"FileStatuses": 1}]})";
  using Row = std::tuple<std::string, HDFSOwnership, int64_t, int64_t, int64_t, bool>;
  // The length 18446744073709551615 is 2^64 - 1, which read as a signed 64-bit number is -1.
  // "owner" in its exact spelling wins over "Owner" both before and after it. The null entry keeps
  // its place as an entry of defaults, and the list nested in "extra" adds none.
  const std::vector<Row> expected = {
      {"a \u00e9\"b", {"o", "g", "644"}, 12, 1520341391000, 3, false},
      {"sub", {"exact", "", ""}, -1, 0, 0, true},
      {},
  };
  for (size_t chunk : {1, 2, 3, 7, 4096}) {
    auto entries = List(rest::testing::Answer::Json(200, body), chunk);
    ASSERT_TRUE(entries) << chunk << ": " << entries.error().message();
    // Stops the test before the loop below indexes Entries by the expected count.
    ASSERT_EQ(entries->Entries.size(), expected.size()) << chunk;
    for (size_t i = 0; i < expected.size(); ++i) {
      const HDFSListingEntry& got = entries->Entries[i];
      EXPECT_EQ(Row(got.PathSuffix, *got.Ownership, got.Length, got.ModificationTime, got.Replication, got.Directory),
                expected[i])
          << chunk << " entry " << i;
    }
  }
}

// A listing cut short is read again from its start, on the retries' one budget; spent, the
// cut is the failure.
TEST_F(WebHDFSListingTest, AListingCutShortIsReadAgain) {
  using rest::testing::Answer;
  // Breaks off after a complete entry, so a reader that kept what it had would hold "a" already
  // when the second answer starts.
  Answer cut = Answer::Json(200, R"({"FileStatuses": {"FileStatus": [{"pathSuffix": "a"},)");
  cut.cut = "transfer closed with 981 bytes remaining";
  const Answer whole = Answer::Json(200,
                                    R"({"FileStatuses": {"FileStatus": [{"pathSuffix": "a"}, {"pathSuffix": "b"}]}})");
  test_support::FakeEnvironment environment;
  // One retry is enough to reach the second answer; with none, the cut itself is reported.
  for (int retries : {1, 0}) {
    // A new transport for each round, so the scripted answers and the request count start afresh.
    auto fake = std::make_shared<rest::testing::FakeTransport>();
    fake->Then(cut).Then(whole);
    rest::Client client(fake, nullptr, rest::RetrySettings{retries, &environment.clock(), 7});
    auto listing = HDFS({"https://h", "u", "p"}, client).ReadDir("/d");
    if (retries == 0) {
      ASSERT_FALSE(listing);
      EXPECT_EQ(listing.error().message(), "Cannot read HDFS directory '/d': transfer closed with 981 bytes remaining");
      // The second answer was ready but was not asked for.
      EXPECT_EQ(fake->requests().size(), 1u);
      continue;
    }
    ASSERT_TRUE(listing) << listing.error().message();
    // Two entries and not three: the "a" from the cut answer was dropped before the listing was
    // read again.
    ASSERT_EQ(listing->Entries.size(), 2u);
    EXPECT_EQ(listing->Entries[1].PathSuffix, "b");
    EXPECT_EQ(fake->requests().size(), 2u);
  }
}

// Each fault must give one exact text, whatever the size of the pieces. A body that is no listing
// is reported with its status and content type, a remote exception by its reason, and a broken
// transfer by the transport's own words.
TEST_F(WebHDFSListingTest, FailuresKeepTheirTexts) {
  using rest::testing::Answer;
  const std::string prefix = "Cannot read HDFS directory '/d': ";
  const std::string unexpected = prefix + "Unexpected answer from server. Status code: 200; content type: ";
  // Complete up to the inner object but never closed. The transfer itself ends normally, so this
  // is a JSON error and not a broken connection.
  const std::string truncated = R"({"FileStatuses": {"FileStatus": [{"length": 1})";
  // Also incomplete, but here the transport reports the cut, and that has to win over the
  // complaint that the JSON is unfinished.
  auto cut = Answer::Json(200, R"({"FileStatuses": {"FileStatus": [)");
  cut.cut = "transfer closed with 981 bytes remaining";
  // The nesting sits in the unknown member "x", which shows that skipped values are held to the
  // limit of 512 levels too. The same 600 brackets at the top fail earlier, because an array is no
  // listing.
  const std::string deep = R"({"FileStatuses": {"x": )" + std::string(600, '[') + std::string(600, ']') + "}}";
  const std::string listing = R"({"FileStatuses": {"FileStatus": []}})";
  // The cases go from missing members through wrong types, nesting, trailing text and size limits
  // to refused and broken answers. The limits are tested one byte over: 4097 for a name or owner,
  // and 1048577 for a skipped text or a number. The text expected for the truncated body comes
  // from ParseFirstJsonValue, so both readers must describe that fault alike.
  const std::pair<Answer, std::string> cases[] = {
      {Answer::Json(200, "{}"), unexpected + R"(application/json; the answer holds no "FileStatuses")"},
      {Answer::Json(200, "null"), unexpected + R"(application/json; the answer holds no "FileStatuses")"},
      {Answer::Json(200, R"({"FileStatuses": null})"),
       unexpected + R"(application/json; the answer holds no "FileStatuses")"},
      {Answer::Json(200, R"({"FileStatuses": {}})"),
       unexpected + R"(application/json; the answer holds no "FileStatus")"},
      {Answer::Json(200, "[1]"), unexpected + "application/json; cannot read array as listing"},
      {Answer::Json(200, R"({"FileStatuses": "x"})"),
       unexpected + "application/json; cannot read string as FileStatuses"},
      {Answer::Json(200, R"({"FileStatuses": {"FileStatus": {}}})"),
       unexpected + "application/json; cannot read member 'FileStatus' of FileStatuses: expected a list"},
      {Answer::Json(200, R"({"FileStatuses": {"FileStatus": [7]}})"),
       unexpected + "application/json; cannot read number as FileStatus"},
      {Answer::Json(200, R"({"FileStatuses": {"FileStatus": [{"length": "5"}]}})"),
       unexpected + "application/json; cannot read member 'length' of FileStatus: expected an integer"},
      {Answer::Json(200, R"({"FileStatuses": {"FileStatus": [{"blockSize": [1]}]}})"),
       unexpected + "application/json; cannot read member 'blockSize' of FileStatus: expected an integer"},
      {Answer::Json(200, R"({"FileStatuses": {"FileStatus": [{"owner": {}}]}})"),
       unexpected + "application/json; cannot read member 'owner' of FileStatus: expected a text"},
      {Answer::Json(200, deep), unexpected + "application/json; JSON nested deeper than 512 levels"},
      // The read ends at the first fault, whatever would follow it.
      {Answer::Json(200, std::string(600, '[') + std::string(600, ']')),
       unexpected + "application/json; cannot read array as listing"},
      {Answer::Json(200, "[1"), unexpected + "application/json; cannot read array as listing"},
      {Answer::Json(200, R"({"FileStatuses": {"FileStatus": [{"length": "5"}, x)"),
       unexpected + "application/json; cannot read member 'length' of FileStatus: expected an integer"},
      {Answer::Json(200, listing + " x"), unexpected + "application/json; the answer goes on after its JSON value"},
      {Answer::Json(200, listing + std::string(5000, ' ')),
       unexpected + "application/json; the answer goes on after its JSON value"},
      // Bounds on what one member holds.
      {Answer::Json(200, Entry("pathSuffix", '"' + std::string(4097, 'n') + '"')),
       unexpected + "application/json; cannot read member 'pathSuffix' of FileStatus: longer than 4096 bytes"},
      {Answer::Json(200, Entry("owner", '"' + std::string(4097, 'o') + '"')),
       unexpected + "application/json; cannot read member 'owner' of FileStatus: longer than 4096 bytes"},
      {Answer::Json(200, Entry("symlink", '"' + std::string((1 << 20) + 1, 's') + '"')),
       unexpected + "application/json; a JSON string longer than 1048576 bytes"},
      {Answer::Json(200, Entry("length", std::string((1 << 20) + 1, '9'))),
       unexpected + "application/json; a JSON number longer than 1048576 bytes"},
      {Answer::Json(200, truncated),
       unexpected + "application/json; the answer is " + util::ParseFirstJsonValue(truncated).error().message()},
      {Answer::Html(200, "<html>Sign in</html>"),
       unexpected + "text/html; the answer is not JSON: invalid value at line 1, column 1"},
      {Answer::Json(200, " \n "), unexpected + "application/json; empty response body"},
      {Answer::Json(404, RemoteException("FileNotFoundException")), prefix + "File not found"},
      {Answer::Html(401, "<html>no</html>"),
       prefix + "Error response from server. Status code: 401; message: <html>no</html>"},
      {cut, prefix + "transfer closed with 981 bytes remaining"},
  };
  // Counted before the first read, so that a thread left running by any failed listing shows at
  // the end.
  size_t threads = ThreadCount();
  for (const auto& [answer, error] : cases) {
    // Pieces of one byte put a boundary at every place where a fault can lie.
    for (size_t chunk : {1, 4096}) {
      auto entries = List(answer, chunk);
      ASSERT_FALSE(entries) << error;
      EXPECT_EQ(entries.error().message(), error) << chunk;
    }
  }
  // Failed reads must have ended any thread they started by the time ReadDir returns.
  EXPECT_EQ(ThreadCount(), threads);
}

// Adds a local file to the loopback fixture, as uploads read from an open descriptor.
class UploadTest : public WebHDFSTest {
 protected:
  // The caller owns the descriptor and closes it. A second call in the same test overwrites the
  // same local.txt.
  int LocalFile(const std::string& content) {
    std::string path = (tmp_.path() / "local.txt").string();
    FILE* out = std::fopen(path.c_str(), "w");
    std::fputs(content.c_str(), out);
    std::fclose(out);
    return ::open(path.c_str(), O_RDONLY);
  }
};

// The first request carries no data and only learns where to send it; the second goes to the
// address in the Location header with the content.
TEST_F(UploadTest, TwoStepCreateStreamsTheFileChunked) {
  Answer([this](const RecordedRequest& request) {
    // The data address carries op=CREATE as well, so its path has to be excluded or the redirect
    // would lead back to itself. The Location is relative and is resolved against the server.
    if (request.target.find("op=CREATE") != std::string::npos && request.target.find("/data") == std::string::npos)
      return CannedResponse{.status = 307, .reason = "Redirect", .headers = {{"Location", "/data/f?op=CREATE"}}};
    return CannedResponse{
        .status = 201, .reason = "Created", .headers = {{"Location", "/gateway/default/webhdfs/v1/f"}}};
  });
  int fd = LocalFile("0123456789");
  ::lseek(fd, 2, SEEK_SET);
  // The upload starts at the descriptor's position and not at the file's start: from 2 on,
  // "0123456789" gives "23456789".
  auto url = Client().WriteFile("/f", fd, "local.txt");
  ::close(fd);
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "/f");  // the stored file's HDFS path, without the gateway's prefix
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Neither a body nor a content type goes out before the redirect is known.
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(requests[0].Header("Content-Type").has_value());
  EXPECT_EQ(requests[1].target, "/data/f?op=CREATE");
  EXPECT_EQ(requests[1].body, "23456789");
  // The body is sent in chunks, without its length being announced first.
  EXPECT_TRUE(requests[1].chunked);
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic dTpw");
}

// An upload goes on only after a redirect it may follow. A 201 on the first step is therefore a
// failure too, since no data has been sent by then.
TEST_F(UploadTest, RefusalsSendNoData) {
  struct {
    CannedResponse first;
    std::string error;
  } cases[] = {
      {{.status = 201, .reason = "Created"},
       "Cannot write HDFS file 'local.txt': Create failed: Error response from server. Status code: 201; message: "},
      {{.status = 307, .reason = "Redirect", .headers = {{"Location", "https://elsewhere.example.com/data"}}},
       "Cannot write HDFS file 'local.txt': redirect to another origin refused"},
      {{.status = 307, .reason = "Redirect"},
       "Cannot write HDFS file 'local.txt': http: no Location header in response"},
  };
  for (const auto& c : cases) {
    // Each case has its own server, so the request count below belongs to that case alone. It is
    // declared outside the call because the handler refers to c.
    LoopbackServer server([&c](const RecordedRequest&) { return c.first; });
    int fd = LocalFile("data");
    auto url = HDFS({server.Url(""), "u", "p"}, client_).WriteFile("/f", fd, "local.txt");
    ::close(fd);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message(), c.error);
    // The first request is the only one: no content was sent to this server, not even for the 201.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The first step gets its redirect as usual, so the refusal arrives in answer to the data and must
// still be turned into its reason.
TEST_F(UploadTest, AnExistingFileIsRefusedByTheDataNode) {
  Answer([](const RecordedRequest& request) {
    // Tests for the prefix /data, which only the redirected request has.
    if (request.target.rfind("/data", 0) != 0)
      return CannedResponse{.status = 307, .reason = "Redirect", .headers = {{"Location", "/data/f"}}};
    return CannedResponse{.status = 403, .reason = "Forbidden", .body = RemoteException("FileAlreadyExistsException")};
  });
  int fd = LocalFile("data");
  // The third argument is the name used in the error; the target path /f does not appear there.
  auto url = Client().WriteFile("/f", fd, "job.py");
  ::close(fd);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "Cannot write HDFS file 'job.py': File already exists");
}

// A gateway that refuses the login answers without a remote exception: its answer is the reason.
TEST_F(UploadTest, TransfersRefusedWithoutAnExceptionShowTheAnswer) {
  // Refuses everything, so each operation fails at its first request.
  Answer([](const RecordedRequest&) {
    return CannedResponse{.status = 401, .reason = "Unauthorized", .body = "<html>no</html>"};
  });
  const std::string answer = "Error response from server. Status code: 401; message: <html>no</html>";
  int fd = LocalFile("data");
  auto written = Client().WriteFile("/f", fd, "local.txt");
  ::close(fd);
  ASSERT_FALSE(written);
  // Only the upload puts "Create failed: " before the answer, to mark the step before any data;
  // the download quotes the answer directly.
  EXPECT_EQ(written.error().message(), "Cannot write HDFS file 'local.txt': Create failed: " + answer);
  auto read = Client().ReadFile("/x");  // refused at its file status, before any content
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Cannot read HDFS file '/x': " + answer);
}

}  // namespace
}  // namespace services
