#include "rest/client.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "rest/loopback_server.h"
#include "style/color.h"
#include "trace/logger.h"

namespace rest {
namespace {

using resttest::CannedResponse;
using resttest::LoopbackServer;
using resttest::RecordedRequest;

struct Named {
  std::string name;
};
void from_json(const nlohmann::json& j, Named& n) { j.at("name").get_to(n.name); }

struct ServerError {
  std::string message;
};
void from_json(const nlohmann::json& j, ServerError& e) { e.message = j.value("message", ""); }

CannedResponse Json(int status, std::string body) { return CannedResponse{status, "Status", {}, std::move(body)}; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file of `size` bytes in a fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rest_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name, const std::string& content) const {
    std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string path() const { return path_; }

 private:
  std::string path_;
};

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(ClientTest, SendsJsonAndDefaultHeadersAndNoneOfItsOwn) {
  LoopbackServer server;
  Client client;
  client.DefaultHeader.Add("X-Default", "theirs");
  client.DefaultHeader.Add("X-Other", "o");

  Reply reply = client.Do(GetRequest(server.Url("/a")).Set("x-default", "mine"));
  ASSERT_TRUE(reply.ok()) << reply.error->message();
  std::string big = Pattern(2 << 20);  // large enough for libcurl to want "Expect: 100-continue"
  reply = client.Do(PostRequest(server.Url("/b")).Body(big));
  ASSERT_TRUE(reply.ok()) << reply.error->message();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& get = requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.Header("Accept"), "application/json");
  EXPECT_EQ(get.Header("Content-Type"), "application/json");
  EXPECT_EQ(get.Header("X-Default"), "mine");
  EXPECT_EQ(get.Header("X-Other"), "o");
  EXPECT_FALSE(get.Header("Content-Length"));
  const RecordedRequest& post = requests[1];
  EXPECT_EQ(post.body, big);
  EXPECT_EQ(post.Header("Content-Length"), std::to_string(big.size()));
  EXPECT_FALSE(post.Header("Expect"));
  // One connection served both.
  EXPECT_EQ(server.connection_count(), 1);
}

TEST(ClientTest, PathsGoOnTheWireAsBuilt) {
  LoopbackServer server;
  Client client;
  const char* paths[] = {"/webhdfs/v1/../../x?op=OPEN", "/a/./b/", "/a/%2E%2E/b", "/a%20b/c"};
  for (const char* path : paths) {
    Reply reply = client.Do(GetRequest(server.Url(path)));
    ASSERT_TRUE(reply.ok()) << path << ": " << reply.error->message();
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(paths));
  for (std::size_t i = 0; i < std::size(paths); ++i) EXPECT_EQ(requests[i].target, paths[i]);
}

TEST(ClientTest, CallsFromSeveralThreadsShareThePool) {
  LoopbackServer server(
      [](const RecordedRequest& request) { return Json(200, "{\"name\":\"" + request.target.substr(1) + "\"}"); });
  Client client;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string id = std::to_string(t * 100 + i);
        Named named;
        Reply reply = client.Do(GetRequest(server.Url("/" + id)), DecodeInto(named));
        if (reply.ok() && named.name == id) ++answered;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, 100);
  // Each handle keeps its connection: never more connections than threads.
  EXPECT_LE(server.connection_count(), 4);
}

// An error answer of megabytes is quoted by its start, saying how much was left out; the
// error keeps the whole body for the record decoders.
TEST(ClientTest, ALongErrorBodyIsQuotedByItsStart) {
  std::string body = "\xc3\xa9" + std::string(100000, 'x');  // a two-byte character first
  util::Error error = ErrorResponse(500, body);
  EXPECT_EQ(error.message(), "Error response from server. Status code: 500; message: " + body.substr(0, 512) + "... (" +
                                 std::to_string(body.size() - 512) + " more bytes left out)");
  EXPECT_EQ(error.body(), body);
  // Byte 512 falls inside a character: the cut goes before the character.
  std::string split = "x" + std::string(510, 'y') + "\xc3\xa9" + std::string(100, 'z');
  EXPECT_EQ(ErrorResponse(500, split).message(), "Error response from server. Status code: 500; message: x" +
                                                     std::string(510, 'y') + "... (102 more bytes left out)");
  EXPECT_EQ(ErrorResponse(404, "short").message(), "Error response from server. Status code: 404; message: short");
}

TEST(ClientTest, AnswersFollowTheSuccessAndErrorRules) {
  using util::ErrorKind;
  struct Case {
    const char* name;
    CannedResponse answer;
    bool error_record;
    std::optional<ErrorKind> kind;
    std::string message;  // the failure text, or "" for "any"
    std::string decoded;  // what the success or error record got
  };
  const std::string deep(100000, '[');
  CannedResponse html{200, "OK", {{"Content-Type", "text/html"}}, "<html>"};
  const Case cases[] = {
      {"first JSON value", Json(200, "{\"name\":\"a\"}\n{\"name\":\"b\"}"), true, std::nullopt, "", "a"},
      {"empty success body", Json(201, " \n"), true, ErrorKind::kCorruptData,
       "Unexpected answer from server. Status code: 201; content type: none; empty response body", ""},
      {"success body that is not JSON", html, true, ErrorKind::kCorruptData,
       "Unexpected answer from server. Status code: 200; content type: text/html; the answer is not JSON: invalid "
       "value "
       "at line 1, column 1",
       ""},
      {"record refuses the value", Json(200, "{\"name\":5}"), true, ErrorKind::kCorruptData,
       "Unexpected answer from server. Status code: 200; content type: none; type must be string, but is number", ""},
      {"success body nested too deep", Json(200, deep), true, ErrorKind::kCorruptData,
       "Unexpected answer from server. Status code: 200; content type: none; JSON nested deeper than 512 levels", ""},
      {"error body nested too deep", Json(500, deep), true, ErrorKind::kServerStatus, "", ""},
      {"error record takes the body", Json(404, "{\"message\":\"x\"}"), true, std::nullopt, "", "x"},
      {"empty error body", Json(404, ""), true, ErrorKind::kNotFound,
       "Error response from server. Status code: 404; message: ", ""},
      {"error body that is not JSON", Json(500, "oops %d"), true, ErrorKind::kServerStatus,
       "Error response from server. Status code: 500; message: oops %d", ""},
      {"no error record", Json(409, "{\"message\":\"x\"}"), false, ErrorKind::kServerStatus,
       "Error response from server. Status code: 409; message: {\"message\":\"x\"}", ""},
      {"refused login", Json(401, "denied"), true, ErrorKind::kUnauthorized,
       "Error response from server. Status code: 401; message: denied", ""},
  };
  LoopbackServer server;
  Client client;
  for (const Case& c : cases) {
    server.SetHandler([&c](const RecordedRequest&) { return c.answer; });
    Named named;
    ServerError error;
    Reply reply = client.Do(GetRequest(server.Url()), DecodeInto(named),
                            c.error_record ? DecodeInto(error) : Decoder());
    ASSERT_TRUE(reply.response) << c.name;
    EXPECT_EQ(reply.response->StatusCode, c.answer.status) << c.name;
    if (c.kind) {
      ASSERT_TRUE(reply.error) << c.name;
      EXPECT_EQ(reply.error->kind(), *c.kind) << c.name;
      if (!c.message.empty()) {
        EXPECT_EQ(reply.error->message(), c.message) << c.name;
      }
      EXPECT_FALSE(reply.error->message().empty()) << c.name;
      // Only an error answer carries its status and body.
      bool answer_error = c.answer.status >= 300;
      EXPECT_EQ(reply.error->status_code(), answer_error ? c.answer.status : 0) << c.name;
      EXPECT_EQ(reply.error->body(), answer_error ? c.answer.body : "") << c.name;
    } else {
      EXPECT_FALSE(reply.error) << c.name << ": " << reply.error->message();
    }
    EXPECT_EQ(c.answer.status < 300 ? named.name : error.message, c.decoded) << c.name;
  }
}

TEST(ClientTest, SinkReceivesTheSuccessBodyInChunks) {
  const std::string body = Pattern(3 << 20);
  for (bool chunked : {true, false}) {
    LoopbackServer server([&](const RecordedRequest&) { return CannedResponse{200, "OK", {}, body, chunked}; });
    Client client;
    std::string received;
    int chunks = 0;
    std::int64_t declared = -2;
    Sink sink(
        [&](std::string_view chunk) {
          received.append(chunk);
          ++chunks;
          return util::Ok();
        },
        [&](const Response& head) {
          declared = head.ContentLength;
          return util::Ok();
        });
    Reply reply = client.Do(GetRequest(server.Url("/file")), sink);
    ASSERT_TRUE(reply.ok()) << reply.error->message();
    EXPECT_TRUE(received == body);
    EXPECT_GT(chunks, 1);
    EXPECT_EQ(declared, chunked ? -1 : static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(reply.response->Body.empty());
  }
}

TEST(ClientTest, SinkFailuresAndErrorAnswers) {
  LoopbackServer server([](const RecordedRequest& request) {
    return request.target == "/missing" ? Json(404, "{\"message\":\"gone\"}")
                                        : CannedResponse{200, "OK", {}, Pattern(1 << 20)};
  });
  Client client;
  int calls = 0;
  Sink refusing([&](std::string_view) {
    ++calls;
    return util::Result<void>(util::Error::Os("disk full", ENOSPC));
  });
  Reply reply = client.Do(GetRequest(server.Url("/file")), refusing);
  ASSERT_TRUE(reply.error);
  // The sink's own error, kind and all.
  EXPECT_EQ(reply.error->kind(), util::ErrorKind::kLocalIo);
  EXPECT_EQ(reply.error->os_code(), ENOSPC);
  EXPECT_EQ(reply.error->message(), "disk full");
  EXPECT_TRUE(reply.response);
  EXPECT_EQ(calls, 1);

  // An error answer never reaches the sink.
  calls = 0;
  ServerError error;
  reply = client.Do(GetRequest(server.Url("/missing")), refusing, DecodeInto(error));
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(error.message, "gone");
}

TEST(ClientTest, StreamedBodiesAreChunkedUnlessTheirLengthIsKnown) {
  TempDir dir;
  const std::string content = Pattern(300000);
  std::string path = dir.File("upload.bin", content);
  LoopbackServer server([](const RecordedRequest&) { return CannedResponse{201, "Created", {}, ""}; });
  Client client;
  for (bool known : {false, true}) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 10, SEEK_SET), 10);  // read from the current position
    std::optional<std::uint64_t> length;
    if (known) length = content.size() - 10;
    Reply reply = client.Send(
        PutRequest(server.Url("/up")).Set("Content-Type", "application/octet-stream").Body(Source::FromFd(fd, length)));
    ::close(fd);
    ASSERT_TRUE(reply.ok()) << reply.error->message();
    EXPECT_EQ(reply.response->StatusCode, 201);
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "PUT");
    EXPECT_TRUE(request.body == content.substr(10));
    EXPECT_EQ(request.Header("Content-Type"), "application/octet-stream");
    // Sent as built: no JSON headers and none of libcurl's own.
    EXPECT_FALSE(request.Header("Accept"));
    EXPECT_FALSE(request.Header("Expect"));
  }
  EXPECT_TRUE(requests[0].chunked);
  EXPECT_FALSE(requests[0].Header("Content-Length"));
  EXPECT_FALSE(requests[1].chunked);
  EXPECT_EQ(requests[1].Header("Content-Length"), std::to_string(content.size() - 10));
}

TEST(ClientTest, StreamReadFailureStopsTheRequest) {
  LoopbackServer server;
  Client client;
  Source failing([](char*, std::size_t) -> util::Result<std::size_t> { return util::Error("read job.py: boom"); });
  Reply reply = client.Send(PutRequest(server.Url("/up")).Body(failing));
  ASSERT_TRUE(reply.error);
  EXPECT_FALSE(reply.response);
  EXPECT_NE(reply.error->message().find("read job.py: boom"), std::string::npos) << reply.error->message();
}

TEST(ClientTest, MultipartPartsCarryEscapedNamesAndTypes) {
  LoopbackServer server;
  Client client;
  Request request = PostRequest(server.Url("/batches"))
                        .File("up\"load", File{"dir\\a\"b.txt", Source::FromString("content-1"), ""})
                        .File("doc", File{"d.json", Source::FromString("{}"), "application/json"})
                        .Field("note", "hi");
  Reply reply = client.Do(request);
  ASSERT_TRUE(reply.ok()) << reply.error->message();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& got = requests[0];
  EXPECT_EQ(got.Header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(got.body.find("Content-Disposition: form-data; name=\"up\\\"load\"; filename=\"dir\\\\a\\\"b.txt\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\ncontent-1\r\n"),
            std::string::npos)
      << got.body;
  EXPECT_NE(got.body.find("Content-Disposition: form-data; name=\"doc\"; filename=\"d.json\"\r\n"
                          "Content-Type: application/json\r\n\r\n{}\r\n"),
            std::string::npos)
      << got.body;
  EXPECT_NE(got.body.find("Content-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n"), std::string::npos)
      << got.body;
}

TEST(ClientTest, RedirectsKeepCredentialsAtHomeAndFollowMethodRules) {
  resttest::LoopbackTls tls;
  LoopbackServer other({}, &tls);
  LoopbackServer home({}, &tls);
  auto redirecting = [&](const RecordedRequest& request) {
    // /hop/<status>/<home|other>
    if (request.target.rfind("/hop/", 0) != 0) return Json(200, "{\"name\":\"t\"}");
    int status = std::stoi(request.target.substr(5, 3));
    std::string where = request.target.substr(9);
    std::string location = where == "home" ? "/target?from=home" : other.Url("/target");
    return CannedResponse{status, "Moved", {{"Location", location}}, "moved"};
  };
  home.SetHandler(redirecting);
  other.SetHandler(redirecting);

  struct Case {
    const char* method;
    const char* path;
    bool body;
    const char* want_method;
    bool want_body;
    bool want_auth;
  };
  const Case cases[] = {
      {"GET", "/hop/302/home", false, "GET", false, true}, {"GET", "/hop/302/other", false, "GET", false, false},
      {"POST", "/hop/303/home", true, "GET", false, true}, {"DELETE", "/hop/301/home", false, "GET", false, true},
      {"PUT", "/hop/307/home", true, "PUT", true, true},   {"PUT", "/hop/308/other", true, "PUT", true, false},
  };
  Client client = tls.Client();
  for (const Case& c : cases) {
    Request request(c.method, home.Url(c.path));
    SetBasicAuth(request, "alice", "s3cret");
    request.Add("Cookie", "session=1");
    if (c.body) request.Body(nlohmann::json{{"k", "v"}});
    Named named;
    Reply reply = client.Do(request, DecodeInto(named));
    ASSERT_TRUE(reply.ok()) << c.path << ": " << reply.error->message();
    EXPECT_EQ(named.name, "t");
    const LoopbackServer& target = std::string(c.path).find("other") != std::string::npos ? other : home;
    EXPECT_EQ(reply.response->Url.rfind(target.Url("/target"), 0), 0u) << reply.response->Url;
    RecordedRequest last = target.requests().back();
    EXPECT_EQ(last.method, c.want_method) << c.path;
    EXPECT_EQ(last.body, c.want_body ? "{\"k\":\"v\"}" : "") << c.path;
    EXPECT_EQ(last.Header("Authorization").has_value(), c.want_auth) << c.path;
    EXPECT_EQ(last.Header("Cookie").has_value(), c.want_auth) << c.path;
    if (c.want_auth) {
      EXPECT_EQ(last.Header("Authorization"), "Basic YWxpY2U6czNjcmV0");
    }
  }
}

TEST(ClientTest, RedirectsAreHandedBackWhenTheyCannotOrMustNotBeFollowed) {
  LoopbackServer target;
  LoopbackServer gateway([&](const RecordedRequest&) {
    return CannedResponse{307, "Temporary Redirect", {{"Location", target.Url("/data?op=CREATE")}}, ""};
  });
  Client client;
  // Asked not to follow.
  Reply reply = client.Send(PutRequest(gateway.Url("/webhdfs/v1/f?op=CREATE")).FollowRedirects(false));
  ASSERT_TRUE(reply.ok()) << reply.error->message();
  EXPECT_EQ(reply.response->StatusCode, 307);
  EXPECT_EQ(reply.response->Header.Get("location"), target.Url("/data?op=CREATE"));
  // A stream cannot be sent twice, so its 307 comes back too.
  reply = client.Send(PutRequest(gateway.Url("/up")).Body(Source::FromString("data")));
  ASSERT_TRUE(reply.ok()) << reply.error->message();
  EXPECT_EQ(reply.response->StatusCode, 307);
  EXPECT_TRUE(target.requests().empty());
  ASSERT_EQ(gateway.requests().size(), 2u);
  EXPECT_EQ(gateway.requests()[0].Header("Content-Length"), "0");
}

TEST(ClientTest, RedirectsToAnythingButHttpsAreRefused) {
  resttest::LoopbackTls tls;
  LoopbackServer plain;
  LoopbackServer server(
      [&](const RecordedRequest& request) {
        int status = std::stoi(request.target.substr(1, 3));
        return CannedResponse{status, "Moved", {{"Location", plain.Url("/target")}}, ""};
      },
      &tls);
  Client client = tls.Client();
  for (const char* path : {"/302", "/307"}) {
    Request request = PutRequest(server.Url(path)).Body(nlohmann::json{{"k", "v"}});
    SetBasicAuth(request, "alice", "s3cret");
    Reply reply = client.Do(request);
    ASSERT_TRUE(reply.error) << path;
    EXPECT_FALSE(reply.response) << path;
    EXPECT_EQ(reply.error->kind(), util::ErrorKind::kTransport);
    EXPECT_EQ(reply.error->message(), "Put \"" + server.Url(path) + "\": refused redirect to \"" +
                                          plain.Url("/target") + "\": only https is followed");
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST(ClientTest, RedirectLoopsStop) {
  resttest::LoopbackTls tls;
  LoopbackServer server(
      [](const RecordedRequest&) {
        return CannedResponse{302, "Found", {{"Location", "/again"}}, ""};
      },
      &tls);
  Client client = tls.Client();
  Reply reply = client.Do(GetRequest(server.Url("/start")));
  ASSERT_TRUE(reply.error);
  EXPECT_FALSE(reply.response);
  EXPECT_EQ(reply.error->message(), "Get \"" + server.Url("/again") + "\": stopped after 10 redirects");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(ClientTest, ConnectionFailureGivesNoResponse) {
  std::string url;
  {
    LoopbackServer closed;
    url = closed.Url("/x");
  }
  Client client;
  Reply reply = client.Do(DeleteRequest(url));
  ASSERT_TRUE(reply.error);
  EXPECT_FALSE(reply.response);
  EXPECT_EQ(reply.error->kind(), util::ErrorKind::kTransport);
  EXPECT_EQ(reply.error->message().rfind("Delete \"" + url + "\": ", 0), 0u) << reply.error->message();
}

// A reply that failed over the transport after an answer with `status` had arrived.
::testing::AssertionResult FailedAfterAnAnswer(const Reply& reply, int status) {
  if (!reply.error) return ::testing::AssertionFailure() << "no error";
  if (!reply.response) return ::testing::AssertionFailure() << "no answer: " << reply.error->message();
  if (reply.error->kind() != util::ErrorKind::kTransport)
    return ::testing::AssertionFailure() << "not a transport error: " << reply.error->message();
  if (reply.response->StatusCode != status)
    return ::testing::AssertionFailure() << "status " << reply.response->StatusCode;
  return ::testing::AssertionSuccess();
}

TEST(ClientTest, AnswerCutShortIsAReadFailureWithTheResponse) {
  LoopbackServer server([](const RecordedRequest& request) {
    int status = request.target == "/error" ? 500 : 200;
    return CannedResponse{status, "Cut", {{"Content-Length", "100"}}, "{\"name\":", false, true};
  });
  Client client;
  Named named;
  Reply reply = client.Do(GetRequest(server.Url("/ok")), DecodeInto(named));
  ASSERT_TRUE(FailedAfterAnAnswer(reply, 200));

  reply = client.Do(GetRequest(server.Url("/error")));
  ASSERT_TRUE(FailedAfterAnAnswer(reply, 500));
  EXPECT_EQ(reply.error->status_code(), 0);
  EXPECT_EQ(reply.error->message().rfind("Error reading response: ", 0), 0u) << reply.error->message();
}

TEST(ClientTest, AnswersReadWholeStopAtTheCap) {
  const std::string big(kMaxBodyInMemory + 1, 'x');
  LoopbackServer server([&](const RecordedRequest& request) {
    return CannedResponse{request.target == "/error" ? 500 : 200, "OK", {}, big};
  });
  Client client;
  Named named;
  Reply reply = client.Do(GetRequest(server.Url("/ok")), DecodeInto(named));
  ASSERT_TRUE(FailedAfterAnAnswer(reply, 200));
  EXPECT_EQ(reply.error->message(), "Get \"" + server.Url("/ok") + "\": the answer is larger than 64 MiB");
  EXPECT_TRUE(reply.response->Body.empty());

  reply = client.Send(GetRequest(server.Url("/error")));
  ASSERT_TRUE(FailedAfterAnAnswer(reply, 500));
  EXPECT_EQ(reply.error->message(), "Get \"" + server.Url("/error") + "\": the answer is larger than 64 MiB");
}

TEST(ClientTest, BasicAuthAndHeaderInjection) {
  Request request = GetRequest("http://h/");
  SetBasicAuth(request, "Aladdin", "open sesame");
  EXPECT_EQ(request.header().Get("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  LoopbackServer server;
  Client client;
  Reply reply = client.Do(GetRequest(server.Url()).Set("X-Name", "a\r\nInjected: yes"));
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(reply.error->kind(), util::ErrorKind::kUsage);
  EXPECT_TRUE(server.requests().empty());
}

// Puts the silent trace logger back after a test.
class TraceEnvironment {
 public:
  ~TraceEnvironment() { trace::SetLogger(std::make_unique<trace::NullLogger>()); }
};

// One exchange, traced on its own: the trace hides every secret and stream of it and shows
// the rest, so a leak names the exchange that leaked.
TEST(ClientTest, TraceShowsEachExchangeWithSecretsAndStreamsHidden) {
  TraceEnvironment restore;
  TempDir dir;
  style::SetColorsEnabled(false);
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target == "/download") return CannedResponse{200, "OK", {}, "STREAMED-DOWNLOAD-BYTES"};
    if (request.target.rfind("/login", 0) == 0) return Json(200, "{\"user\":\"u\",\"token\":\"tok, \\\"secret\"}");
    return Json(200, "{}");
  });
  std::string closed_url;
  {
    LoopbackServer closed;
    closed_url = closed.Url("/gone");
  }
  Client client(Client::Options{.trace = true});
  ASSERT_TRUE(client.tracing());
  const std::string basic = "YWxpY2U6aGVhZGVyLXNlY3JldA";  // alice:header-secret

  struct Case {
    std::string name;
    std::function<bool()> send;  // whether the exchange succeeded
    std::vector<std::string> hidden;
    std::vector<std::string> shown;
    bool answered;
  };
  const Case cases[] = {
      {"a login with secrets in the query, the header and both bodies",
       [&] {
         Request login = PostRequest(server.Url("/login?user=u&password=query-secret"))
                             .Body(nlohmann::json{{"user", "u"}, {"password", "json,\"secret"}});
         SetBasicAuth(login, "alice", "header-secret");
         return client.Do(login).ok();
       },
       {"header-secret", basic, "query-secret", "secret\\\"", "json,"},
       {"POST /login?user=u&password=[PRIVATE DATA HIDDEN] HTTP/1.1\r\n", "Authorization: [PRIVATE DATA HIDDEN]\n",
        "\"password\":\"[PRIVATE DATA HIDDEN]\"", "\"user\":\"u\"", "\"token\":\"[PRIVATE DATA HIDDEN]\""},
       true},
      {"an upload of unknown length",
       [&] {
         Source upload = Source::FromString("STREAMED-UPLOAD-BYTES");
         Source unknown_length([upload](char* buffer, std::size_t size) { return upload.Read(buffer, size); });
         return client.Do(PutRequest(server.Url("/upload")).Body(unknown_length)).ok();
       },
       {"STREAMED-UPLOAD-BYTES"},
       {"PUT /upload HTTP/1.1\r\n", "Transfer-Encoding: chunked\r\n"},
       true},
      {"a download into a sink",
       [&] {
         Sink discard([](std::string_view) { return util::Ok(); });
         return client.Do(GetRequest(server.Url("/download")), discard).ok();
       },
       {"STREAMED-DOWNLOAD-BYTES"},
       {"GET /download HTTP/1.1\r\n", "HTTP/1.1 200 OK\r\n", "[STREAMED CONTENT HIDDEN]\n"},
       true},
      {"a multipart form with a file",
       [&] {
         return client
             .Do(PostRequest(server.Url("/form"))
                     .File("file", File{"f.txt", Source::FromString("MULTIPART-FILE-BYTES"), ""}))
             .ok();
       },
       {"MULTIPART-FILE-BYTES"},
       {"POST /form HTTP/1.1\r\n", "[MULTIPART/FORM-DATA CONTENT HIDDEN]\n"},
       true},
      {"a request that never reaches a server",
       [&] {
         Request failing = DeleteRequest(closed_url);
         SetBasicAuth(failing, "alice", "header-secret");
         return client.Do(failing).ok();
       },
       {"header-secret", basic},
       {"DELETE /gone HTTP/1.1\r\n", "Authorization: [PRIVATE DATA HIDDEN]\n"},
       false},
  };
  int number = 0;
  for (const Case& c : cases) {
    std::string log = dir.path() + "/trace-" + std::to_string(++number) + ".log";
    trace::SetLogger(trace::NewLogger(log));
    EXPECT_EQ(c.send(), c.answered) << c.name;
    trace::SetLogger(std::make_unique<trace::NullLogger>());  // closes the file
    std::string text = Slurp(log);
    for (const std::string& secret : c.hidden)
      EXPECT_EQ(text.find(secret), std::string::npos) << c.name << ": " << secret << " in\n" << text;
    for (const std::string& shown : c.shown)
      EXPECT_NE(text.find(shown), std::string::npos) << c.name << ": " << shown << " not in\n" << text;
    size_t requests = 0;
    for (size_t at = text.find("\nREQUEST: ["); at != std::string::npos; at = text.find("\nREQUEST: [", at + 1))
      ++requests;
    EXPECT_EQ(requests, 1u) << c.name;
    bool response =
        RE2::PartialMatch(text, R"(\nRESPONSE: \[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\] Elapsed: \d+ms\n)");
    EXPECT_EQ(response, c.answered) << c.name << ":\n" << text;
  }
}

}  // namespace
}  // namespace rest
