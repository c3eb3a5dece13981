#pragma once
// How the batch commands show a Livy batch session and a failed call.

#include <string>

#include "services/livy.h"
#include "terminal/ui.h"
#include "util/result.h"

namespace commands {

// "State '<state>'", the state as Livy names it.
std::string StateLine(const std::string& state);

// "App ID", "State" and one "App Info" line per entry; the "Log lines" line when `with_log`.
void PrintBatch(terminal::UI& ui, const services::Batch& batch, bool with_log);

// A failed Livy call as the batch commands show it: a refused login and, on a job's
// resource, an unknown job keep their own texts; anything else reads
// "Server call failed. <gap>'<text>'", where an error answer without a text reads as the
// client's error-response text.
enum class Resource { kJob, kListing };
util::Error ServerCallFailed(const util::Error& error, Resource resource, const std::string& gap = "");

}  // namespace commands
