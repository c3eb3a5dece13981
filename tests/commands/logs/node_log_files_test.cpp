/*
 * Checks which files of a node log listing are kept and in what order, on listings built by hand
 * without a server. A name that extends a listed one by "_" and digits counts as a later upload
 * and moves behind it by time. Other files keep their listed place, and names ending in ".tmp" or
 * "-checksum" drop out.
 */
#include "commands/logs/node_log_files.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace commands {
namespace {

TEST(InUploadOrder, PutsANodesLaterUploadsAfterItsFirstByTime) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> listed;  // name, modification time
    std::vector<std::string> ordered;
  };
  // In the second case a_1 leads although its time, 50, is the latest; behind it come 15, 20 and
  // 30, and a_1_100 even passes b_1.
  const Case cases[] = {
      {"one file per node, kept as listed",
       {{"node2_45454", 1}, {"node1_45454", 2}, {"node_1", 3}},
       {"node2_45454", "node1_45454", "node_1"}},
      {"later uploads by time, after the first",
       {{"a_1", 50}, {"a_1_300", 30}, {"a_1_200", 20}, {"b_1", 10}, {"a_1_100", 15}},
       {"a_1", "a_1_100", "a_1_200", "a_1_300", "b_1"}},
      {"the time decides, not the name", {{"a_1", 1}, {"a_1_10", 3}, {"a_1_9", 2}}, {"a_1", "a_1_9", "a_1_10"}},
      {"the same time: by name", {{"a_1_9", 5}, {"a_1", 1}, {"a_1_8", 5}}, {"a_1", "a_1_8", "a_1_9"}},
      {"no first upload listed: as listed", {{"a_1_20", 2}, {"a_1_10", 1}}, {"a_1_20", "a_1_10"}},
      {"not digits after the node", {{"a_1", 1}, {"a_1_x", 0}, {"a_1_", 0}}, {"a_1", "a_1_x", "a_1_"}},
      {"unfinished and checksum files left out",
       {{"a_1.tmp", 1}, {"a_1", 2}, {"a_1-checksum", 3}, {"a_1_5.tmp", 4}, {"a_1_5", 5}, {"b_1-checksum", 6}},
       {"a_1", "a_1_5"}},
      {"only the end of a name counts", {{"a.tmp_1", 1}, {"a-checksum_1", 2}}, {"a.tmp_1", "a-checksum_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services::HDFSListing listing;
    for (const auto& [name, time] : c.listed) {
      services::HDFSListingEntry entry;
      entry.PathSuffix = name;
      entry.ModificationTime = time;
      listing.Entries.push_back(entry);
    }
    EXPECT_EQ(InUploadOrder(listing), c.ordered);
  }
}

}  // namespace
}  // namespace commands
