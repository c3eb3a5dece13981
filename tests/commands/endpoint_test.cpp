#include "commands/endpoint.h"

#include <sstream>

#include <gtest/gtest.h>

#include "commands/username.h"
#include "rest/client.h"
#include "terminal/color.h"
#include "util/exit_status.h"

namespace commands {
namespace {

// A store whose file reads fine but can no longer be written.
class ReadOnlyPersistor final : public plugin::Persistor {
 public:
  explicit ReadOnlyPersistor(nlohmann::json content) : content_(std::move(content)) {}
  bool Exists() const override { return true; }
  util::Result<nlohmann::json> Load(const nlohmann::json&) override { return content_; }
  util::Result<void> Save(const nlohmann::json&) override { return util::Error("disk full"); }

 private:
  nlohmann::json content_;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    terminal::SetColorsEnabled(false);
    util::ExitStatus = 0;
  }
  void TearDown() override { util::ExitStatus = 0; }

  plugin::PluginContext Context(nlohmann::json content) {
    return plugin::PluginContext({}, std::make_unique<plugin::PluginConfig>(
                                         std::make_unique<ReadOnlyPersistor>(std::move(content))),
                                 "");
  }
  std::string Run(const Cmd& command, plugin::PluginContext& context, std::vector<std::string> args,
                  const std::string& answers = "") {
    std::istringstream in(answers);
    std::ostringstream out;
    terminal::UI ui(in, out);
    rest::Client client;
    command.Run(ui, client, context, args);
    return out.str();
  }
};

TEST_F(CommandTest, FailedSaveStopsAtTheFirstWrite) {
  auto context = Context(nlohmann::json::object());
  EXPECT_EQ(Run(EndpointCmd(), context, {"https://h"}, "1\n2\n"),
            "Registering endpoint 'https://h'...\nFAILED\nUnable to save plugin config: disk full\n\n");
  EXPECT_EQ(util::ExitStatus, 1);

  util::ExitStatus = 0;
  EXPECT_EQ(Run(UsernameCmd(), context, {"--unset"}), "FAILED\nUnable to save plugin config: disk full\n\n");
  EXPECT_EQ(util::ExitStatus, 1);
}

TEST_F(CommandTest, EndpointGettersReportWhatIsMissing) {
  struct {
    nlohmann::json stored;
    std::string knox;
    std::string failure_start;
  } cases[] = {
      {{{"endpoint", "https://h"}, {"knoxPort", 8443}}, "https://h:8443", ""},
      {{{"endpoint", "https://h"}, {"knoxPort", "0x20FB"}}, "https://h:8443", ""},
      {nlohmann::json::object(), "", "FAILED\nEndpoint was not set or found. Call endpoint first.\nEndpoint usage:\nvx qn endpoint\n"},
      {{{"endpoint", "http://h"}, {"knoxPort", 1}}, "", "FAILED\nSupplied endpoint 'http://h' was not a valid URL."},
      {{{"endpoint", "https://h"}, {"ambariPort", 9443}}, "",
       "FAILED\nPort knoxPort was not set or found. Call endpoint first.\nEndpoint usage:\n"},
  };
  for (const auto& c : cases) {
    util::ExitStatus = 0;
    auto context = Context(c.stored);
    std::istringstream in;
    std::ostringstream out;
    terminal::UI ui(in, out);
    EXPECT_EQ(EndpointCmd().GetKnoxEndpoint(ui, context), c.knox) << c.stored;
    EXPECT_EQ(out.str().substr(0, c.failure_start.size()), c.failure_start) << c.stored;
    EXPECT_EQ(util::ExitStatus, c.knox.empty() ? 1 : 0) << c.stored;
  }
  auto context = Context({{"endpoint", "https://h"}, {"ambariPort", 9443}});
  std::istringstream in;
  std::ostringstream out;
  terminal::UI ui(in, out);
  EXPECT_EQ(EndpointCmd().GetAmbariEndpoint(ui, context), "https://h:9443");
}

}  // namespace
}  // namespace commands
