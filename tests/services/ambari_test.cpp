#include "services/ambari.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "rest/loopback_server.h"

namespace services {
namespace {

using resttest::CannedResponse;
using resttest::LoopbackServer;
using resttest::RecordedRequest;

const char* kClusters =
    R"({"href": "h", "items": [{"href": "c1", "Clusters": {"cluster_name": "my cluster", "version": "QDS-2.6"}},
                                                    {"Clusters": {"cluster_name": "second"}}]})";

class AmbariTest : public ::testing::Test {
 protected:
  Ambari Client() { return Ambari({server_.Url(""), "admin", "secret"}, client_); }
  void Answer(std::function<CannedResponse(const RecordedRequest&)> handler) { server_.SetHandler(std::move(handler)); }

  LoopbackServer server_;
  rest::Client client_;
};

TEST_F(AmbariTest, DefaultFileSystemOfTheFirstClusterFromTheLastCoreSite) {
  Answer([](const RecordedRequest& request) {
    if (request.target == "/api/v1/clusters") return CannedResponse{.body = kClusters};
    return CannedResponse{.body = R"({"items": [
        {"configurations": [{"type": "core-site", "properties": {"fs.defaultFS": "hdfs://old:8020"}},
                            {"type": "hdfs-site", "properties": {"fs.defaultFS": "hdfs://wrong"}}]},
        {"configurations": [{"type": "CORE-SITE", "properties": {"fs.defaultFS": "hdfs://nn:8020"}}]}]})"};
  });
  auto url = Client().GetDefaultHDFSFileSystemURL();
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->String(), "hdfs://nn:8020");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[1].target,
      "/api/v1/clusters/my%20cluster/configurations/service_config_versions?is_current=true&service_name.in(HDFS)");
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.Header("X-Requested-By"), "ambari");
    EXPECT_EQ(request.Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
  }
}

TEST_F(AmbariTest, DefaultFileSystemFailures) {
  struct {
    std::string clusters;
    std::string configurations;
    std::string error;
  } cases[] = {
      {R"({"items": []})", "", kNoClusterItems},
      {R"({"items": [{"Clusters": {"cluster_name": ""}}]})", "",
       "Cluster name was determined to be empty, which indicates an error. Unable to proceed."},
      {kClusters, R"({"items": [{"configurations": [{"type": "hdfs-site", "properties": {}}]}]})",
       "Unable to obtain HDFS file system URL"},
      {kClusters, R"({"items": [{"configurations": [{"type": "core-site", "properties": {"fs.defaultFS": "hdfs://a"}},
                                                     {"type": "core-site", "properties": {"fs.defaultFS": ""}}]}]})",
       "Unable to obtain HDFS file system URL"},
      {kClusters, R"({"items": [{"configurations": [{"type": "core-site", "properties": {"fs.defaultFS": ":bad"}}]}]})",
       "Error parsing HDFS file system URL"},
  };
  for (const auto& c : cases) {
    Answer([&c](const RecordedRequest& request) {
      return CannedResponse{.body = request.target == "/api/v1/clusters" ? c.clusters : c.configurations};
    });
    auto url = Client().GetDefaultHDFSFileSystemURL();
    ASSERT_FALSE(url) << c.error;
    EXPECT_EQ(url.error().message(), c.error);
  }
}

// Every yarn-site set of the answer, a later one's value winning; other sets and values that
// are not text are not yarn-site's text settings.
TEST_F(AmbariTest, YarnSiteOfTheFirstClusterFromItsCurrentYarnConfiguration) {
  Answer([](const RecordedRequest& request) {
    if (request.target == "/api/v1/clusters") return CannedResponse{.body = kClusters};
    return CannedResponse{.body = R"({"items": [
        {"configurations": [{"type": "yarn-site", "properties": {"yarn.nodemanager.remote-app-log-dir": "/old",
                                                                  "kept": "yes"}},
                            {"type": "yarn-env", "properties": {"yarn.nodemanager.remote-app-log-dir": "/env"}}]},
        {"configurations": [{"type": "YARN-SITE", "properties": {"yarn.nodemanager.remote-app-log-dir": "/app-logs",
                                                                  "a.number": 3, "a.list": ["x"]}},
                            {"type": "capacity-scheduler"}]}]})"};
  });
  auto yarn_site = Client().GetYarnSite();
  ASSERT_TRUE(yarn_site) << yarn_site.error().message();
  EXPECT_EQ(*yarn_site, (std::map<std::string, std::string>{{"yarn.nodemanager.remote-app-log-dir", "/app-logs"},
                                                            {"kept", "yes"}}));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[1].target,
      "/api/v1/clusters/my%20cluster/configurations/service_config_versions?is_current=true&service_name.in(YARN)");
}

TEST_F(AmbariTest, YarnSiteFailures) {
  struct {
    const char* name;
    std::string clusters;
    std::string configurations;
    std::string error;
  } cases[] = {
      {"no cluster", R"({"items": []})", "", kNoClusterItems},
      {"no items", kClusters, R"({"versions": []})", "Error retrieving version "},
      {"properties not a record", kClusters,
       R"({"items": [{"configurations": [{"type": "yarn-site", "properties": ["a"]}]}]})", "Error retrieving version "},
      {"type not text", kClusters, R"({"items": [{"configurations": [{"type": 7, "properties": {}}]}]})",
       "Error retrieving version "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer([&c](const RecordedRequest& request) {
      return CannedResponse{.body = request.target == "/api/v1/clusters" ? c.clusters : c.configurations};
    });
    auto yarn_site = Client().GetYarnSite();
    ASSERT_FALSE(yarn_site);
    EXPECT_EQ(yarn_site.error().message().substr(0, c.error.size()), c.error);
  }
}

TEST_F(AmbariTest, AnswerTranslation) {
  struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {403, R"({"status": 403, "message": "Unable to sign in."})",
       "Server call failed. Credentials provided are not correct."},
      {404, "", "Server call failed. Please check to see if port number is correct."},
      {500, R"({"status": 500, "message": "Server Error"})", "Server call failed: 'Server Error'"},
      {500, "oops", "Error retrieving version Error response from server. Status code: 500; message: oops"},
      {502, R"({"status": 502})",
       "Error retrieving version Error response from server. Status code: 502; message: {\"status\": 502}"},
      {200, "not json", "Error retrieving version "},
  };
  for (const auto& c : cases) {
    Answer([&c](const RecordedRequest&) { return CannedResponse{.status = c.status, .reason = "X", .body = c.body}; });
    auto clusters = Client().GetClusterInfo();
    ASSERT_FALSE(clusters) << c.status;
    EXPECT_EQ(clusters.error().message().substr(0, c.error.size()), c.error) << c.status;
  }
}

TEST_F(AmbariTest, ServiceVersionsInAnswerOrder) {
  Answer([](const RecordedRequest&) {
    return CannedResponse{.body = R"({"items": [{"versions": [{"services": [
        {"StackServices": {"display_name": "HDFS", "service_version": "2.7.3"}},
        {"StackServices": {"display_name": "Spark2", "service_version": "2.3.0"}}]}]}]})"};
  });
  auto versions = Client().GetServiceVersions();
  ASSERT_TRUE(versions);
  const auto& services = versions->items.at(0).versions.at(0).services;
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[1].display_name, "Spark2");
  EXPECT_EQ(server_.requests().at(0).target,
            "/api/v1/stacks?versions/Versions/active=true&fields=versions/services/StackServices/display_name,"
            "versions/services/StackServices/service_version");
}

TEST_F(AmbariTest, SuccessAnswersWithoutItemsAreRefused) {
  Answer([](const RecordedRequest&) { return CannedResponse{.body = R"({"href": "h"})"}; });
  const std::string reason = R"(the answer holds no "items")";
  auto clusters = Client().GetClusterInfo();
  ASSERT_FALSE(clusters);
  EXPECT_NE(clusters.error().message().find(reason), std::string::npos) << clusters.error().message();
  auto versions = Client().GetServiceVersions();
  ASSERT_FALSE(versions);
  EXPECT_NE(versions.error().message().find(reason), std::string::npos) << versions.error().message();
}

}  // namespace
}  // namespace services
