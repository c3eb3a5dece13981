/*
 * Lists, inspects, creates, restarts, interrupts and deletes kernels through a gateway client. Run
 * starts the call, builds the client, looks up the first word in the Subcommands table, checks how
 * many words are left and calls the row's handler. A handler announces its request, sends it, says
 * Ok and prints the outcome, or returns the error for Run to report. The usage text is made from
 * the same table, so help and dispatch stay in step. Text fields of a reply pass through
 * ForDisplay before they are printed.
 */
#include "commands/kernels.h"

#include <algorithm>

#include <fmt/format.h>

#include "cli/usage.h"
#include "commands/job_command.h"
#include "commands/subcommand_call.h"
#include "style/color.h"
#include "style/columns.h"
#include "terminal/display_text.h"

namespace commands {
namespace {

using Args = std::vector<std::string>;

// One run's handlers, over its gateway client.
struct Kernels {
  terminal::UI& ui;
  const services::JKG& jkg;
};

util::Result<void> Specs(Kernels& k, const Args&) {
  k.ui.Say("Fetching kernel information...");
  QN_TRY_ASSIGN(services::KernelSpecsResponse specs, k.jkg.KernelSpecs());
  k.ui.Ok();
  for (const auto& [name, spec] : specs.Specs) {  // a std::map: byte order
    k.ui.Say("\n" + terminal::ForDisplay(name));
    auto table = k.ui.MakeTable({"", ""});
    table.Add({"  Language:", terminal::ForDisplay(spec.Spec.Language)});
    table.Add({"  Display Name:", terminal::ForDisplay(spec.Spec.DisplayName)});
    if (!spec.Spec.Env.empty()) table.Add({"  Environment:", EnvironmentText(spec.Spec.Env)});
    if (!spec.Spec.Argv.empty()) {
      // One cell holds the whole command line, an argument per line: {"python", "-m"} becomes
      // "python\n-m", with no newline before the first.
      std::string arguments;
      for (const std::string& argument : spec.Spec.Argv)
        arguments += (arguments.empty() ? "" : "\n") + terminal::ForDisplay(argument);
      table.Add({"  Arguments:", arguments});
    }
    table.Print();
  }
  return util::Ok();
}

void PrintKernel(terminal::UI& ui, const services::KernelInfo& kernel) {
  auto table = ui.MakeTable({"Kernel Spec Name", "Kernel ID"});
  table.Add({terminal::ForDisplay(kernel.Name), terminal::ForDisplay(kernel.Id)});
  table.Print();
  ui.Say("");
}

util::Result<void> List(Kernels& k, const Args&) {
  k.ui.Say("Fetching kernel information...");
  QN_TRY_ASSIGN(std::vector<services::KernelInfo> kernels, k.jkg.KernelList());
  k.ui.Ok();
  k.ui.Say(fmt::format("\nFound {} kernels", kernels.size()));
  // Without kernels only the count is shown, not a table of headings alone.
  if (kernels.empty()) return util::Ok();
  auto table = k.ui.MakeTable({"Kernel Spec Name", "Kernel ID"});
  for (const auto& kernel : kernels) table.Add({terminal::ForDisplay(kernel.Name), terminal::ForDisplay(kernel.Id)});
  table.Print();
  k.ui.Say("");
  return util::Ok();
}

util::Result<void> Get(Kernels& k, const Args& args) {
  k.ui.Say("Fetching kernel information...");
  // args[0] exists because Run has compared the argument count with this subcommand's row before
  // calling the handler; the other handlers that take an ID or a specification name rest on the
  // same check.
  QN_TRY_ASSIGN(services::JKGMessage reply, k.jkg.KernelInstanceDetails(args[0]));
  k.ui.Ok();
  k.ui.Say(KernelDetailsText(reply.Content));
  return util::Ok();
}

util::Result<void> Create(Kernels& k, const Args& args) {
  k.ui.Say("Creating kernel...");
  // args[0] names a specification here, not a kernel; the new kernel's ID is known only from the
  // reply, which PrintKernel shows.
  QN_TRY_ASSIGN(services::KernelInfo kernel, k.jkg.CreateKernel(args[0]));
  k.ui.Ok();
  k.ui.Say(fmt::format("\nKernel {} was created:\n", args[0]));
  PrintKernel(k.ui, kernel);
  return util::Ok();
}

util::Result<void> Delete(Kernels& k, const Args& args) {
  k.ui.Say("Deleting kernel...");
  // A failed request returns from here, so the Ok and the line below are printed only when the
  // request succeeded.
  QN_TRY(k.jkg.DeleteKernel(args[0]));
  k.ui.Ok();
  k.ui.Say(fmt::format("\nKernel {} was deleted\n", args[0]));
  return util::Ok();
}

util::Result<void> Restart(Kernels& k, const Args& args) {
  k.ui.Say("Restarting kernel...");
  QN_TRY_ASSIGN(services::KernelInfo kernel, k.jkg.RestartKernel(args[0]));
  k.ui.Ok();
  k.ui.Say("\nThe following kernel was restarted:");
  PrintKernel(k.ui, kernel);
  return util::Ok();
}

util::Result<void> Interrupt(Kernels& k, const Args& args) {
  k.ui.Say("Interrupting kernel...");
  QN_TRY(k.jkg.InterruptKernel(args[0]));
  k.ui.Ok();
  k.ui.Say(fmt::format("\nKernel {} was interrupted\n", args[0]));
  return util::Ok();
}

// One subcommand word: its help row, how many arguments it takes, its handler.
struct Subcommand {
  cli::SubCmd help;
  size_t arguments;
  util::Result<void> (*run)(Kernels&, const Args&);
};

// Built on the first call and then shared: the help text, the lookup and the argument check all
// read these rows, so a new subcommand needs one row and its handler. As a function's static it is
// ready whenever a KernelsCmd is constructed, even before main.
const std::vector<Subcommand>& Subcommands() {
  static const std::vector<Subcommand> table = {
      {{"ls", "List kernel instances", "", ""}, 0, List},
      {{"specs", "Show kernel specifications", "", ""}, 0, Specs},
      {{"get", "Gets information about a specific kernel instance", "ID",
        "ID is the kernel ID whose information will be returned"},
       1,
       Get},
      {{"delete", "Kills a kernel instance and removes the kernel ID", "ID",
        "ID is the kernel ID that will be deleted"},
       1,
       Delete},
      {{"interrupt", "Issues an interrupt request to the kernel instance", "ID",
        "ID is the kernel ID that will be interrupted"},
       1,
       Interrupt},
      {{"restart", "Issues a restart request to the kernel instance", "ID",
        "ID is the kernel ID that will be restarted"},
       1,
       Restart},
      {{"create", "Creates a kernel instance", "SPEC_NAME",
        fmt::format("SPEC_NAME is the name of a kernel specification.\n\t\tUse 'vx {} {} specs' for available kernel "
                    "specification names.",
                    kNamespace, "kernels")},
       1,
       Create},
  };
  return table;
}

std::string Usage() {
  std::vector<cli::SubCmd> rows;
  for (const Subcommand& subcommand : Subcommands()) rows.push_back(subcommand.help);
  return cli::SubcommandUsage(kNamespace, "kernels", rows, 2);
}

}  // namespace

std::string EnvironmentText(const std::map<std::string, std::string>& env) {
  std::string lines;
  // The name goes through ForDisplay before it is coloured, so the colour codes are added after
  // the server's text has been prepared. The tab parts the two columns for AlignColumns.
  for (const auto& [name, value] : env)
    lines += style::Colorize(terminal::ForDisplay(name), 36) + "\t" + terminal::ForDisplay(value) + "\n";
  return style::AlignColumns(lines, 2);
}

std::string KernelDetailsText(const services::JKGMessageContent& content) {
  std::string text = "\n" + terminal::ForDisplay(content.Banner) + "\n";
  const auto& language = content.Language;
  // The list deduces one element type, so a new pair needs a label and a value of the same types
  // as the rest. An empty value still gets its row.
  for (const auto& [label, value] :
       {std::pair{"Language Name:", language.Name}, std::pair{"Language Version:", language.Version},
        std::pair{"Language FileExtension:", language.FileExtension},
        std::pair{"Implementation:", content.Implementation},
        std::pair{"Implementation Version:", content.ImplementationVersion}}) {
    text += std::string(label) + "\t" + terminal::ForDisplay(value) + "\n";
  }
  // The blank line parts the links from the rows above, so it is left out when there are none.
  if (!content.HelpLinks.empty()) {
    text += "\n";
    for (const auto& link : content.HelpLinks)
      text += terminal::ForDisplay(link.Text) + "\t" + terminal::ForDisplay(link.Url) + "\n";
  }
  return style::AlignColumns(text + "\n", 2);
}

KernelsCmd::KernelsCmd()
    : TextCommand("kernels", fmt::format("Interact with kernels on {} cluster", kProductName), Usage(),
                  JobCredentialFlags(), false) {}

int KernelsCmd::Run(terminal::UI& ui, rest::Client& client, plugin::PluginContext& context,
                    const std::vector<std::string>& args) const {
  auto call = StartSubcommandCall(*this, ui, context, args);
  if (!call) return kExitFailed;
  services::JKG jkg({call->endpoint, call->user, call->password}, client, rest::NewWebSocketDialer());
  Kernels kernels{ui, jkg};
  const auto& words = call->words;
  const std::string& word = words.front();
  // Both calls to Subcommands() return the same vector, so the iterators can be compared. The
  // match is exact: "LS" does not find "ls".
  auto found = std::find_if(Subcommands().begin(), Subcommands().end(),
                            [&word](const Subcommand& subcommand) { return word == subcommand.help.Name; });
  if (found == Subcommands().end()) {
    DumpUsage();
    return Fail(ui, "Incorrect Usage. '" + word + "' is an invalid kernels subcommand.");
  }
  Args rest_args(words.begin() + 1, words.end());
  // The count must match exactly: "get" with two IDs leaves 2 against 1, and "ls" with a word
  // after it 1 against 0; both print the usage and fail before a handler runs.
  if (rest_args.size() != found->arguments) {
    DumpUsage();
    return Fail(ui, "Incorrect Usage.");
  }
  if (auto result = found->run(kernels, rest_args); !result) return Fail(ui, result.error());
  ui.Ok();
  return kExitOk;
}

}  // namespace commands
