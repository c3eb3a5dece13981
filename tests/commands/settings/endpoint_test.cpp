/*
 * Tests the commands that store an endpoint and username, and the getters that build Knox and
 * Ambari addresses from stored values. The fixture runs a command in memory against a store that
 * loads but refuses updates, so output, status and error text can be compared exactly. The
 * interrupt test instead uses a real file and a forked child, because the signal has to end a
 * whole process.
 */
#include "commands/settings/endpoint.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/settings/cluster_endpoints.h"
#include "commands/settings/username.h"
#include "os/fake_environment.h"
#include "rest/client.h"
#include "style/color.h"
#include "temp_dir.h"

namespace commands {
namespace {

// A store whose file reads fine but can no longer be written.
class ReadOnlyPersistor final : public plugin::Persistor {
 public:
  explicit ReadOnlyPersistor(nlohmann::json content) : content_(std::move(content)) {}
  bool Exists() const override { return true; }
  util::Result<nlohmann::json> Load(const nlohmann::json&) override { return content_; }
  // Fails without looking at the change, so content_ stays as it was constructed.
  util::Result<nlohmann::json> Update(const Change&) override { return util::Error("disk full"); }

 private:
  nlohmann::json content_;
};

class CommandTest : public ::testing::Test {
 protected:
  // Expected output below is plain text, so colour codes would break the comparisons.
  void SetUp() override { style::SetColorsEnabled(false); }

  plugin::PluginContext Context(nlohmann::json content) {
    return plugin::PluginContext(
        {}, std::make_unique<plugin::PluginConfig>(std::make_unique<ReadOnlyPersistor>(std::move(content))), "",
        environment_);
  }
  test_support::FakeEnvironment environment_;
  // The output of the run; its exit status goes to `status`.
  std::string Run(const Cmd& command, plugin::PluginContext& context, std::vector<std::string> args,
                  const std::string& answers, int& status) {
    // Holds one line per prompt, in the order the command asks.
    std::istringstream in(answers);
    std::ostringstream out;
    terminal::UI ui(in, out);
    rest::Client client;
    status = command.Run(ui, client, context, args);
    return out.str();
  }
};

TEST_F(CommandTest, AFailedSaveFailsTheCommand) {
  auto context = Context(nlohmann::json::object());
  int status = 0;
  // The typed ports 1 and 2 appear in the expected output although they come from a string stream,
  // so the UI must write answers back after the prompt.
  EXPECT_EQ(Run(EndpointCmd(), context, {"https://h"}, "1\n2\n", status),
            "Registering endpoint 'https://h'...\n"
            "Ambari Port Number [Optional: Press enter for default value] (9443)> 1\n"
            "Knox Port Number [Optional: Press enter for default value] (8443)> 2\n"
            "FAILED\nUnable to save plugin config: disk full\n\n");
  EXPECT_EQ(status, 1);

  // Unsetting asks nothing, hence the empty answers, but it still has to save and so fails the
  // same way.
  EXPECT_EQ(Run(UsernameCmd(), context, {"--unset"}, "", status),
            "FAILED\nUnable to save plugin config: disk full\n\n");
  EXPECT_EQ(status, 1);
}

TEST_F(CommandTest, EndpointGettersReportWhatIsMissing) {
  // An empty `knox` marks a case that must fail; `failure_start` is then the beginning of the
  // error message. Ports may be stored as numbers or as hex strings: 0x20FB is 8192 + 251 = 8443.
  struct {
    nlohmann::json stored;
    std::string knox;
    std::string failure_start;
  } cases[] = {
      {{{"endpoint", "https://h"}, {"knoxPort", 8443}}, "https://h:8443", ""},
      {{{"endpoint", "https://h"}, {"knoxPort", "0x20FB"}}, "https://h:8443", ""},
      {{{"endpoint", "https://[::1]"}, {"knoxPort", 8443}}, "https://[::1]:8443", ""},
      {nlohmann::json::object(), "",
       "Endpoint was not set or found. Call endpoint first.\nEndpoint usage:\nvx qn endpoint\n"},
      {{{"endpoint", "http://h"}, {"knoxPort", 1}}, "", "Supplied endpoint 'http://h' was not a valid URL."},
      {{{"endpoint", "https://h"}, {"ambariPort", 9443}},
       "",
       "Port knoxPort was not set or found. Call endpoint first.\nEndpoint usage:\n"},
  };
  for (const auto& c : cases) {
    auto context = Context(c.stored);
    auto knox = GetKnoxEndpoint(context);
    ASSERT_EQ(static_cast<bool>(knox), !c.knox.empty()) << c.stored;
    if (knox) {
      EXPECT_EQ(*knox, c.knox) << c.stored;
    } else {
      // Compares only the prefix, so a case need not spell out the whole usage text.
      EXPECT_EQ(knox.error().message().substr(0, c.failure_start.size()), c.failure_start) << c.stored;
    }
  }
  // The store that just failed for Knox is enough here: each getter needs only its own port.
  auto context = Context({{"endpoint", "https://h"}, {"ambariPort", 9443}});
  auto ambari = GetAmbariEndpoint(context);
  ASSERT_TRUE(ambari);
  EXPECT_EQ(*ambari, "https://h:9443");
}

TEST(EndpointRegistration, AnInterruptAtAPortPromptLeavesTheSettingsAsTheyWere) {
  style::SetColorsEnabled(false);
  test_support::TempDir dir;
  std::string file = (dir.path() / "config.json").string();
  // Compared byte for byte at the end, so even a rewrite with the same values but other spacing
  // would fail the test.
  const std::string before = "{\n  \"ambariPort\": 1,\n  \"endpoint\": \"https://old\",\n  \"knoxPort\": 2\n}";
  std::ofstream(file) << before;
  // `answers` carries input from parent to child, `shown` carries the child's output back. Index 0
  // is the read end of each.
  int answers[2], shown[2];
  ASSERT_EQ(::pipe(answers), 0);
  ASSERT_EQ(::pipe(shown), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(shown[1], STDOUT_FILENO);
    test_support::FakeEnvironment environment;
    plugin::PluginContext context(
        {}, std::make_unique<plugin::PluginConfig>(std::make_unique<plugin::DiskPersistor>(file, nullptr)), "",
        environment);
    // Prompts are answered from the pipe's read end, passed as the descriptor.
    terminal::UI ui(std::cin, std::cout, answers[0]);
    rest::Client client;
    EndpointCmd().Run(ui, client, context, {"https://new"});
    ::_exit(0);  // not reached: the answer to the second prompt never comes
  }
  ::close(shown[1]);
  // Answers the first prompt only. The write end stays open, so the second prompt blocks instead
  // of meeting end of input.
  ASSERT_EQ(::write(answers[1], "1234\n", 5), 5);
  // Interrupt at the second prompt (waiting a few seconds at most for it).
  std::string out;
  // Output may arrive in pieces, so it is gathered until the prompt's text is complete. Fifty
  // polls of 100 ms give a limit of about five seconds.
  for (int i = 0; i < 50 && out.find("Knox Port Number") == std::string::npos; ++i) {
    struct pollfd ready = {shown[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) != 1) continue;
    char buffer[256];
    ssize_t got = ::read(shown[0], buffer, sizeof buffer);
    // End of output means the child has gone, as the parent closed its own copy of the write end.
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  // Not an ASSERT: returning here would leave the child running and unreaped.
  EXPECT_NE(out.find("Knox Port Number"), std::string::npos) << out;
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must die from a signal; reaching its _exit(0) would mean the prompt did not wait.
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  // shown[1] is absent because the parent closed it after the fork.
  for (int fd : {answers[0], answers[1], shown[0]}) ::close(fd);
}

}  // namespace
}  // namespace commands
