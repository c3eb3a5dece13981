/*
 * Checks which folders may hold an application's aggregated logs and in what order they are tried.
 * Each case pairs settings, an application id and an owner with the full list LogFolderCandidates
 * must return. The list follows the file formats in the order the settings name them: first a
 * format's bucket folder, then its folder without a bucket, then the folder under the general
 * suffix.
 */
#include "services/log_folders.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace services {
namespace {

TEST(LogFolderCandidates, FollowYarnSiteInTheOrderAReaderTriesThem) {
  struct Case {
    const char* name;
    // A setting that is left out or empty takes its default: root /tmp/logs, suffix logs, format
    // TFile.
    YarnSite yarn_site;
    // The number after the last underscore picks the bucket, padded to four digits: 42 gives 0042
    // and 123456 gives 123456 % 10000 = 3456. With -3 there is no bucket folder at all.
    std::string application;
    std::string owner;
    // Order and count both matter, as vectors compare element by element. In the Ambari case two
    // formats would give six folders, but /app-logs/livy/logs is shared, so it stays at its first
    // place and five remain.
    std::vector<std::string> folders;
  };
  const std::string app = "application_1700000000000_0042";
  const Case cases[] = {
      {"Hadoop 3.4 defaults",
       {},
       app,
       "alice",
       {"/tmp/logs/alice/bucket-logs-tfile/0042/" + app, "/tmp/logs/alice/logs-tfile/" + app,
        "/tmp/logs/alice/logs/" + app}},
      {"a sequence number above 9999 takes its bucket modulo 10000",
       {},
       "application_1700000000000_123456",
       "alice",
       {"/tmp/logs/alice/bucket-logs-tfile/3456/application_1700000000000_123456",
        "/tmp/logs/alice/logs-tfile/application_1700000000000_123456",
        "/tmp/logs/alice/logs/application_1700000000000_123456"}},
      {"the bucket of 10000 is 0000",
       {},
       "application_1_10000",
       "u",
       {"/tmp/logs/u/bucket-logs-tfile/0000/application_1_10000", "/tmp/logs/u/logs-tfile/application_1_10000",
        "/tmp/logs/u/logs/application_1_10000"}},
      {"per-format folder and suffix; TFile read last",
       {{"yarn.log-aggregation.file-formats", "IFile"},
        {"yarn.log-aggregation.IFile.remote-app-log-dir", "/ifile-logs"},
        {"yarn.log-aggregation.TFile.remote-app-log-dir-suffix", "tlogs"},
        {"yarn.nodemanager.remote-app-log-dir-suffix", "agg"}},
       app,
       "bob",
       {"/ifile-logs/bob/bucket-agg-ifile/0042/" + app, "/ifile-logs/bob/agg-ifile/" + app,
        "/ifile-logs/bob/agg/" + app, "/tmp/logs/bob/bucket-tlogs/0042/" + app, "/tmp/logs/bob/tlogs/" + app,
        "/tmp/logs/bob/agg/" + app}},
      {"the Ambari layout: a folder named twice is tried once",
       {{"yarn.nodemanager.remote-app-log-dir", "/app-logs"},
        {"yarn.nodemanager.remote-app-log-dir-suffix", "logs"},
        {"yarn.log-aggregation.file-formats", " IndexedFormat , TFile "}},
       "application_1_0001",
       "livy",
       {"/app-logs/livy/bucket-logs-indexedformat/0001/application_1_0001",
        "/app-logs/livy/logs-indexedformat/application_1_0001", "/app-logs/livy/logs/application_1_0001",
        "/app-logs/livy/bucket-logs-tfile/0001/application_1_0001", "/app-logs/livy/logs-tfile/application_1_0001"}},
      {"older folders not read: buckets only",
       {{"yarn.nodemanager.remote-app-log-dir-include-older", "FALSE"},
        {"yarn.log-aggregation.file-formats", "IFile,TFile"}},
       app,
       "u",
       {"/tmp/logs/u/bucket-logs-ifile/0042/" + app, "/tmp/logs/u/bucket-logs-tfile/0042/" + app}},
      {"empty settings take the defaults",
       {{"yarn.nodemanager.remote-app-log-dir", ""}, {"yarn.log-aggregation.file-formats", ","}},
       "application_1_7",
       "u",
       {"/tmp/logs/u/bucket-logs-tfile/0007/application_1_7", "/tmp/logs/u/logs-tfile/application_1_7",
        "/tmp/logs/u/logs/application_1_7"}},
      {"no sequence number: no bucket",
       {},
       "application_1_-3",
       "u",
       {"/tmp/logs/u/logs-tfile/application_1_-3", "/tmp/logs/u/logs/application_1_-3"}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since every case fails at the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogFolderCandidates(c.yarn_site, c.application, c.owner), c.folders);
  }
}

}  // namespace
}  // namespace services
