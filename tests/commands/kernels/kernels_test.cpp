// kernels over a scripted transport: what the user reads and the exit status.

#include "commands/kernels/kernels.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_run.h"
#include "rest/client.h"
#include "rest/fake_transport.h"
#include "style/color.h"

namespace commands {
namespace {

using rest::testing::Answer;
using rest::testing::FakeTransport;

class KernelsTest : public test_support::CommandTest {
 protected:
  // Without credentials the arguments reach the command just as typed, which the case with no
  // subcommand needs; otherwise the base class's RunWithCredentials is used. Exit status and
  // requests are read afterwards from the inherited status_ and fake_.
  std::string Run(std::vector<std::string> args, bool credentials = true) {
    return credentials ? RunWithCredentials(KernelsCmd(), std::move(args)) : RunAsTyped(KernelsCmd(), args);
  }
};

TEST_F(KernelsTest, SpecsInByteOrderWithTheirEnvironmentAndArguments) {
  // "B" is 0x42 and "a" is 0x61, so Beta is shown before alpha although the answer lists it
  // second. The empty env and argv of alpha leave out its Environment and Arguments rows.
  fake_->Then(Answer::Json(200, R"({"kernelspecs":{
      "alpha":{"name":"alpha","spec":{"language":"python","display_name":"Alpha","env":{},"argv":[]}},
      "Beta":{"name":"Beta","spec":{"language":"scala","display_name":"Beta B","env":{"SPARK_HOME":"/opt/spark","A":"1"},
              "argv":["run","-f"]}}}})"));
  // Byte order puts capitals first; the environment block takes a row per variable and one
  // for its final line end.
  EXPECT_EQ(Run({"specs"}),
            "Fetching kernel information...\nOK\n\nBeta\n"
            "                     \n"
            "  Language:       scala   \n"
            "  Display Name:   Beta B   \n"
            "  Environment:    A           1   \n"
            "                  SPARK_HOME  /opt/spark   \n"
            "                     \n"
            "  Arguments:      run   \n"
            "                  -f   \n"
            "\nalpha\n"
            "                     \n"
            "  Language:       python   \n"
            "  Display Name:   Alpha   \n"
            "OK\n");
  EXPECT_EQ(status_, 0);
}

TEST_F(KernelsTest, ListCreateDeleteAndInterrupt) {
  // The answers are used up in the order they are scripted, one per run below: the empty list for
  // ls, 201 for create, then a 204 without a body for delete and for interrupt.
  fake_->Then(Answer::Json(200, "[]"))
      .Then(Answer::Json(201, R"({"id":"k1","name":"python3"})"))
      .Then(Answer::Json(204, ""))
      .Then(Answer::Json(204, ""));
  EXPECT_EQ(Run({"ls"}), "Fetching kernel information...\nOK\n\nFound 0 kernels\nOK\n");
  std::string created = Run({"create", "python3"});
  // 52 is the length of the expected text up to the blank line before the table, so a change of
  // the wording must change the number too.
  EXPECT_EQ(created.substr(0, 52), "Creating kernel...\nOK\n\nKernel python3 was created:\n\n");
  EXPECT_NE(created.find("python3            k1"), std::string::npos) << created;
  EXPECT_EQ(Run({"delete", "k1"}), "Deleting kernel...\nOK\n\nKernel k1 was deleted\n\nOK\n");
  EXPECT_EQ(Run({"interrupt", "k1"}), "Interrupting kernel...\nOK\n\nKernel k1 was interrupted\n\nOK\n");
  EXPECT_EQ(status_, 0);
}

TEST_F(KernelsTest, UsageErrorsNeverReachTheGateway) {
  struct Case {
    std::vector<std::string> args;
    bool credentials;
    // An empty string checks nothing: a prefix or suffix of length 0 matches whatever was printed.
    std::string starts, ends;
  };
  const Case cases[] = {
      {{}, false, "FAILED\nIncorrect Usage. Missing required argument COMMAND.\n", ""},
      {{"ls", "x"}, true, "", "FAILED\nIncorrect Usage.\n\n"},
      {{"get"}, true, "", "FAILED\nIncorrect Usage.\n\n"},
      {{"start", "x"}, true, "", "FAILED\nIncorrect Usage. 'start' is an invalid kernels subcommand.\n\n"},
  };
  for (const Case& c : cases) {
    std::string out = Run(c.args, c.credentials);
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(out.substr(0, c.starts.size()), c.starts) << out;
    EXPECT_GE(out.size(), c.ends.size());
    EXPECT_EQ(out.substr(out.size() - c.ends.size()), c.ends) << out;
  }
  // One check serves the four cases, since they share this transport and no answer was scripted
  // for it.
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(KernelsTest, AGatewayFailureShowsNoOk) {
  // The server's own message is not what the user reads: a failed create prints a fixed hint about
  // the specification name, with no OK after FAILED.
  fake_->Then(Answer::Json(500, R"({"message":"Kernel spec nope not found"})"));
  EXPECT_EQ(Run({"create", "nope"}),
            "Creating kernel...\nFAILED\nServer call failed. Please check the kernel specification name.\n\n");
  EXPECT_EQ(status_, 1);
}

// Specifications that are not an object are not the record: no empty listing with OK.
TEST_F(KernelsTest, SpecsThatAreNotAnObjectFail) {
  for (const char* specs : {"[]", "\"x\""}) {
    // A new transport for each pass, so that its single answer and its requests belong to this
    // value alone.
    fake_ = std::make_shared<FakeTransport>();
    fake_->Then(Answer::Json(200, std::string(R"({"kernelspecs":)") + specs + "}"));
    EXPECT_EQ(
        Run({"specs"}),
        "Fetching kernel information...\nFAILED\nError retrieving kernel information Unexpected answer from server. "
        "Status code: 200; content type: application/json; \"kernelspecs\" is not a JSON object\n\n")
        << specs;
    EXPECT_EQ(status_, 1);
  }
}

TEST(KernelDetailsText, BannerLabelsAndHelpLinksInColumns) {
  services::JKGMessageContent content;
  content.Banner = "Python 3.11\nIPython 8";
  // Name, version and file extension are the parts of this record that show up in the text; the
  // MIME type and the remaining fields are given values to prove that they stay out.
  content.Language = {"python", "3.11.2", "text/x-python", ".py", "ipython3", "python"};
  content.Implementation = "ipython";
  content.ImplementationVersion = "8.5.0";
  // The values line up two spaces after the longest label: "Implementation Version:" has 23
  // characters, so each value starts at column 25, counted from 0.
  EXPECT_EQ(KernelDetailsText(content),
            "\nPython 3.11\nIPython 8\n"
            "Language Name:           python\n"
            "Language Version:        3.11.2\n"
            "Language FileExtension:  .py\n"
            "Implementation:          ipython\n"
            "Implementation Version:  8.5.0\n"
            "\n");
  // The links form a block of their own after a blank line, with their own width: "Python
  // Reference" has 16 characters, so both addresses start at column 18.
  content.HelpLinks = {{"Python Reference", "https://docs.python.org"}, {"NumPy", "https://numpy.org"}};
  std::string with_links = KernelDetailsText(content);
  EXPECT_NE(
      with_links.find("8.5.0\n\nPython Reference  https://docs.python.org\nNumPy             https://numpy.org\n\n"),
      std::string::npos)
      << with_links;
}

}  // namespace
}  // namespace commands
