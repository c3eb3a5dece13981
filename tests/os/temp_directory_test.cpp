#include "os/temp_directory.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using test_support::InChild;
using test_support::Names;

// Fills a new temporary directory in `parent` with `count` files and returns its path.
std::string MakeFilled(const fs::path& parent, int count, std::optional<TempDirectory>& holder) {
  auto made = TempDirectory::Create(parent.string(), "logs-");
  if (!made) ::_exit(10);
  holder.emplace(std::move(*made));
  for (int i = 0; i < count; ++i) std::ofstream(holder->path() + "/log" + std::to_string(i)) << "content";
  return holder->path();
}

TEST(TempDirectory, GoesWithItsFilesButNotWithTheOnesMovedOut) {
  test_support::TempDir parent;
  std::optional<TempDirectory> directory;
  std::string path = MakeFilled(parent.path(), 3, directory);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(MoveFileOut(path + "/log1", (parent.path() / "kept.log").string()));
  directory.reset();
  EXPECT_EQ(Names(parent.path()), std::set<std::string>{"kept.log"});
}

TEST(TempDirectory, AnInterruptRemovesTheDirectoryWithManyFiles) {
  // More files than one directory read returns, so the removal must read again.
  test_support::TempDir parent;
  int status = InChild([&] {
    std::optional<TempDirectory> directory;
    MakeFilled(parent.path(), 400, directory);
    ::raise(SIGTERM);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(Names(parent.path()), std::set<std::string>{});
}

}  // namespace
}  // namespace os
