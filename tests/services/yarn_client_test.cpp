// The ResourceManager client over a scripted transport: its requests, and how every kind
// of answer becomes a state, a list of attempts or an error with its final text.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rest/client.h"
#include "rest/fake_transport.h"
#include "services/yarn.h"

namespace services {
namespace {

using rest::testing::Answer;
using rest::testing::FakeTransport;

// Builds the JSON error record that the client unpacks into an exception name and a message. Both
// arguments are pasted in without JSON escaping, so they must not hold quotes or backslashes.
// Remote("NotFoundException", "gone") gives "exception":"NotFoundException" and "message":"gone",
// with the exception name repeated at the end of javaClassName.
std::string Remote(const std::string& exception, const std::string& message) {
  return R"({"RemoteException":{"exception":")" + exception + R"(","message":")" + message +
         R"(","javaClassName":"org.apache.hadoop.yarn.webapp.)" + exception + R"("}})";
}

TEST(YarnClient, RequestsNameTheApplicationInOnePathSegment) {
  auto fake = std::make_shared<FakeTransport>();
  rest::Client client(fake);
  YARN yarn({"https://h:8443", "u", "p"}, client);
  // Answers are used up in the order they are queued, so the first goes to State and the second to
  // AppAttempts; swapping the calls below would hand each the wrong record. The second attempt
  // leaves out nodeId, nodeHttpAddress and startTime, and must still be accepted.
  fake->Then(Answer::Json(200, R"({"state":"FINISHED"})")).Then(Answer::Json(200, R"({"appAttempts":{"appAttempt":[
          {"id":1,"containerId":"c1","nodeId":"n1:45454","nodeHttpAddress":"n1:8042","logsLink":"http://n1:8042/l","startTime":5},
          {"id":2,"containerId":"c2","logsLink":"http://n2:8042/l"}]}})"));
  auto state = yarn.State("application_1_0001");
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, "FINISHED");
  // An id with "/" and "?" could change the path or begin a query if it were pasted in raw. The
  // URL check below expects "../apps?x" as ..%2Fapps%3Fx: the dots stay, and the id remains a
  // single segment.
  auto attempts = yarn.AppAttempts("../apps?x");
  ASSERT_TRUE(attempts) << attempts.error().message();
  ASSERT_EQ(attempts->size(), 2u);
  EXPECT_EQ((*attempts)[0].ContainerId, "c1");
  EXPECT_EQ((*attempts)[0].NodeHttpAddress, "n1:8042");
  EXPECT_EQ((*attempts)[0].StartTime, 5);
  EXPECT_EQ((*attempts)[1].LogsLink, "http://n2:8042/l");

  auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].url, "https://h:8443/gateway/default/resourcemanager/v1/cluster/apps/application_1_0001/state");
  EXPECT_EQ(seen[1].url, "https://h:8443/gateway/default/resourcemanager/v1/cluster/apps/..%2Fapps%3Fx/appattempts");
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "GET");
    // Basic authentication sends the base64 form of user:password, so "u" and "p" become "u:p" and
    // then dTpw.
    EXPECT_EQ(request.header.Get("Authorization"), "Basic dTpw");
  }
}

// Gives one answer to both State and AppAttempts, since the two share their error wording and
// differ in the prefix. An answer with a remote exception continues the prefix with " because
// ..."; other failures continue it with ": ...".
TEST(YarnClient, AnswersBecomeResultsOrTheirMessages) {
  const std::string state = "Cannot get state of YARN application";
  const std::string attempts = "Cannot get the number of attempts for this YARN application";
  struct Case {
    const char* name;
    Answer answer;
    // An empty text here selects the looser prefix check for both calls, so a case leaves both
    // results empty or neither.
    std::string state_result;     // the state, or the error of State
    std::string attempts_result;  // "N attempts", or the error of AppAttempts
  };
  // "java.lang.Exception:" is cut from a message but the space after it is not:
  // "java.lang.Exception: app gone" leaves " app gone", hence two spaces in the expected text,
  // while "java.lang.Exception:x" leaves "x". A message shorter than that prefix, such as "no",
  // passes whole. An error status whose body has no exception falls back to wording for the
  // status, and the 500 case quotes the body too. An empty "appAttempts" object counts as 0
  // attempts, not as an error.
  const Case cases[] = {
      {"not found, with Java's prefix", Answer::Json(404, Remote("NotFoundException", "java.lang.Exception: app gone")),
       state + " because resource was not found:  app gone", attempts + " because resource was not found:  app gone"},
      {"short message kept", Answer::Json(403, Remote("ForbiddenException", "no")),
       state + " because request is forbidden: no", attempts + " because request is forbidden: no"},
      {"bad request", Answer::Json(400, Remote("BadRequestException", "java.lang.Exception:x")),
       state + " because request was bad: x", attempts + " because request was bad: x"},
      {"other exception", Answer::Json(500, Remote("WebApplicationException", "boom")),
       state + " because of an unknown error: WebApplicationException boom",
       attempts + " because of an unknown error: WebApplicationException boom"},
      {"401 without body", Answer::Html(401, ""), state + ": Missing or bad authentication",
       attempts + ": Missing or bad authentication"},
      {"401 with an empty record", Answer::Json(401, "{}"), state + ": Missing or bad authentication",
       attempts + ": Missing or bad authentication"},
      {"403 page", Answer::Html(403, "<html>no</html>"), state + ": You are forbidden from making this request",
       attempts + ": You are forbidden from making this request"},
      {"500 with a record without exception", Answer::Json(500, R"({"state":"RUNNING"})"),
       state + ": Error response from server. Status code: 500; message: {\"state\":\"RUNNING\"}",
       attempts + ": Error response from server. Status code: 500; message: {\"state\":\"RUNNING\"}"},
      {"no answer", Answer::Fail("Couldn't connect to server"),
       state + ": Get \"https://h:8443/gateway/default/resourcemanager/v1/cluster/apps/application_1_0001/state\": "
               "Couldn't connect to server",
       attempts +
           ": Get \"https://h:8443/gateway/default/resourcemanager/v1/cluster/apps/application_1_0001/appattempts\": "
           "Couldn't connect to server"},
      {"a success without a state", Answer::Json(200, R"({"app":{"id":"x"},"appAttempts":{}})"),
       state + ": the answer holds no state", "0 attempts"},
      {"no attempts", Answer::Json(200, R"({"state":"KILLED","appAttempts":{"appAttempt":[]}})"), "KILLED",
       "0 attempts"},
      {"wrong types", Answer::Json(200, R"({"state":7,"appAttempts":{"appAttempt":"x"}})"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport for each case keeps queued answers and recorded requests from leaking into
    // the next one.
    auto fake = std::make_shared<FakeTransport>();
    rest::Client client(fake);
    YARN yarn({"https://h:8443", "u", "p"}, client);
    // Queued twice because each of the two calls below takes one answer.
    fake->Then(c.answer).Then(c.answer);
    auto got_state = yarn.State("application_1_0001");
    auto got_attempts = yarn.AppAttempts("application_1_0001");
    if (c.state_result.empty()) {  // a decoding failure: an error with the operation's prefix
      // The assertion must come before error() is read, as there is an error only when the call
      // failed. It also ends the whole test, so later cases do not run.
      ASSERT_FALSE(got_state);
      // rfind with position 0 can match only at the very start, so this is a "starts with" test.
      // The decoder's own words after the prefix are left open.
      EXPECT_EQ(got_state.error().message().rfind(state + ": ", 0), 0u) << got_state.error().message();
      ASSERT_FALSE(got_attempts);
      EXPECT_EQ(got_attempts.error().message().rfind(attempts + ": ", 0), 0u) << got_attempts.error().message();
      continue;
    }
    // Success and failure are flattened into one string, so an unexpected error shows its message
    // in the mismatch.
    EXPECT_EQ(got_state ? *got_state : got_state.error().message(), c.state_result);
    EXPECT_EQ(got_attempts ? std::to_string(got_attempts->size()) + " attempts" : got_attempts.error().message(),
              c.attempts_result);
  }
}

// A successful answer that lacks "appAttempts" altogether is an error, unlike the empty object in
// the table above, which means no attempts.
TEST(YarnClient, AttemptsOfAnotherRecordAreRefused) {
  auto fake = std::make_shared<FakeTransport>();
  rest::Client client(fake);
  fake->Then(Answer::Json(200, R"({"app":{"id":"x"}})"));
  auto attempts = YARN({"https://h:8443", "u", "p"}, client).AppAttempts("application_1_0001");
  ASSERT_FALSE(attempts);
  EXPECT_NE(attempts.error().message().find(R"(the answer holds no "appAttempts")"), std::string::npos)
      << attempts.error().message();
}

// The owner comes from the application's own record; an answer without one, or not that
// record, is an error with the operation's words, as is any failure of the exchange.
TEST(YarnClient, TheOwnerIsTheUserOfTheApplicationsRecord) {
  const std::string owner = "Cannot get the owner of YARN application";
  struct Case {
    const char* name;
    Answer answer;
    // May be just the beginning of the error's text, because only that many characters are
    // compared.
    std::string result;  // the owner, or the error's text
  };
  // An empty user is treated like a missing one. Entries ending in ": " fix the prefix alone and
  // leave the decoder's wording open.
  const Case cases[] = {
      {"proxy user", Answer::Json(200, R"({"app":{"id":"application_1_0001","user":"alice","state":"FINISHED"}})"),
       "alice"},
      {"no user", Answer::Json(200, R"({"app":{"id":"application_1_0001"}})"), owner + ": the answer holds no user"},
      {"empty user", Answer::Json(200, R"({"app":{"user":""}})"), owner + ": the answer holds no user"},
      {"not the record", Answer::Json(200, R"({"state":"FINISHED"})"), owner + ": "},
      {"user not text", Answer::Json(200, R"({"app":{"user":["alice"]}})"), owner + ": "},
      {"not found", Answer::Json(404, Remote("NotFoundException", "gone")),
       owner + " because resource was not found: gone"},
      {"403 page", Answer::Html(403, "<html>no</html>"), owner + ": You are forbidden from making this request"},
      {"no answer", Answer::Fail("Couldn't connect to server"), owner + ": Get \"https://h:8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    rest::Client client(fake);
    fake->Then(c.answer);
    // The "/" in this id must arrive as %2F, or the URL would name a different resource.
    auto got = YARN({"https://h:8443", "u", "p"}, client).Owner("application_1/0001");
    std::string text = got ? *got : got.error().message();
    EXPECT_EQ(text.substr(0, c.result.size()), c.result) << text;
    // Every expected error contains the operation's prefix, so a result without it, such as
    // "alice", means the call must succeed.
    EXPECT_EQ(got.ok(), c.result.find(owner) == std::string::npos);
    // One request has to be enough, and the assertion also guards the index below.
    ASSERT_EQ(fake->requests().size(), 1u);
    EXPECT_EQ(fake->requests()[0].url,
              "https://h:8443/gateway/default/resourcemanager/v1/cluster/apps/application_1%2F0001");
  }
}

// How the application ended comes from the same record; a refused login stays one, so a
// caller can stop at once.
TEST(YarnClient, TheFinalStatusIsThatOfTheApplicationsRecord) {
  const std::string prefix = "Cannot get the final status of YARN application";
  struct Case {
    const char* name;
    Answer answer;
    std::string result;                   // the final status, or the error's text
    // Left empty, the kind goes unchecked; that holds for both successes and for the missing
    // status, where only the text matters.
    std::optional<util::ErrorKind> kind;  // of the error, where a caller acts on it
  };
  // "UNDEFINED" is passed through as an ordinary value while the application runs, whereas a
  // record without the field is an error. The 401 has an HTML body, so its kind has to come from
  // the status and not from a decoded record.
  const Case cases[] = {
      {"ended", Answer::Json(200, R"({"app":{"state":"FINISHED","finalStatus":"FAILED"}})"), "FAILED"},
      {"running", Answer::Json(200, R"({"app":{"state":"RUNNING","finalStatus":"UNDEFINED"}})"), "UNDEFINED"},
      {"none", Answer::Json(200, R"({"app":{"state":"FINISHED"}})"), prefix + ": the answer holds no final status"},
      {"refused login", Answer::Html(401, "<html>no</html>"), prefix + ": Missing or bad authentication",
       util::ErrorKind::kUnauthorized},
      {"not found", Answer::Json(404, Remote("NotFoundException", "gone")),
       prefix + " because resource was not found: gone", util::ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    rest::Client client(fake);
    fake->Then(c.answer);
    auto got = YARN({"https://h:8443", "u", "p"}, client).FinalStatus("application_1_0001");
    // Compared in full, so the entries must spell out the entire error text.
    EXPECT_EQ(got ? *got : got.error().message(), c.result);
    if (c.kind) {
      EXPECT_EQ(got.error().kind(), *c.kind);
    }
    ASSERT_EQ(fake->requests().size(), 1u);
    EXPECT_EQ(fake->requests()[0].url,
              "https://h:8443/gateway/default/resourcemanager/v1/cluster/apps/application_1_0001");
  }
}

}  // namespace
}  // namespace services
