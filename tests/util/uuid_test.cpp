#include "util/uuid.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Each field's trace line holds the bits the UUID shows for it.
TEST(UUID, TraceShowsTheBitsOfEveryField) {
  std::vector<std::string> lines;
  auto id = NewUUIDV4([&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(id);
  std::string hex = *id;
  std::erase(hex, '-');
  auto bits = [&hex](size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count; ++i) {
      int nibble = std::stoi(hex.substr(i, 1), nullptr, 16);
      for (int bit = 3; bit >= 0; --bit) out += (nibble >> bit) & 1 ? '1' : '0';
    }
    return out;
  };
  const std::pair<std::string, std::string> fields[] = {
      {"timeLow ", bits(0, 8)},
      {"timeMid ", bits(8, 4)},
      {" after: timeHighAndVersion ", bits(12, 4)},
      {" after: clockSeqAndReserved ", bits(16, 2)},
      {"clockSeqLow ", bits(18, 2)},
      {"node ", bits(20, 12)},
  };
  for (const auto& [name, expected] : fields) {
    auto count = std::count(lines.begin(), lines.end(), name + expected + "\n");
    EXPECT_EQ(count, 1) << name;
  }
}

}  // namespace
}  // namespace util
