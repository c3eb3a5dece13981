#pragma once
// What each plugin said about itself, kept by the host so that a command starts its plugin
// once instead of twice (metadata, then the command). A host asks a plugin when it installs
// it; this stand-in also asks any plugin whose stored copy no longer matches its file.

#include <string>
#include <vector>

#include "metadata.h"
#include "util/result.h"

namespace vx {

// Stores `document` (what `executable` answered to SendMetadata) together with the
// executable's size and modification time and the names of the namespaces it serves, in
// "<ConfigDir>/metadata/". A copy that cannot be written costs only a later start of the
// plugin, so failures are not reported.
void StoreMetadata(const std::string& executable, const std::string& document);

// The stored metadata of `executable` when the copy matches the executable's file (same
// path, size and modification time); otherwise asks the plugin (AskMetadata's errors) and
// stores its answer.
util::Result<Metadata> StoredMetadata(const std::string& executable);

// The names of the namespaces `executable` serves, like StoredMetadata but without parsing
// the document: what running a command needs, at a fraction of the cost.
util::Result<std::vector<std::string>> StoredNamespaces(const std::string& executable);

}  // namespace vx
