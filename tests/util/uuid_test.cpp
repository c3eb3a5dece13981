#include "util/uuid.h"

#include <set>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace util {
namespace {

TEST(UUID, VersionFourWithTheRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NewUUIDV4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(RE2::FullMatch(*id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace util
