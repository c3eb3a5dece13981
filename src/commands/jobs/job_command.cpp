/*
 * Builds the credential flags and the usage text of the one-JOB-ID commands; that text names the
 * three commands that return a job ID, so renaming one means changing it here too.
 */
#include "commands/jobs/job_command.h"

#include <fmt/format.h>

namespace commands {

std::vector<plugin::Flag> JobCredentialFlags() {
  return {{"user", "A user with authority to access the cluster", true},
          {"password", "A password for the cluster user", true}};
}

std::string JobUsage(const std::string& name) {
  return fmt::format(
      "vx {} {} [--user <user>] [--password <password>] JOB-ID \n   JOB-ID is the identifier for the job. This value "
      "is returned from {}, {} or {}",
      kNamespace, name, "spark-submit", "spark-job-status", "spark-job-statuses");
}

}  // namespace commands
