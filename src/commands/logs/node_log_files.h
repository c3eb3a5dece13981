#pragma once
// The aggregated log files of an application in the order their logs were written. With
// rolling aggregation a node uploads its containers' logs again and again: first as
// "<node>", later as "<node>_<upload time>", each file holding what the containers wrote
// since the upload before it.

#include <string>
#include <vector>

#include "services/webhdfs_records.h"

namespace commands {

// The names of `listing`'s files, each node's files where its "<node>" file is listed:
// "<node>" first, then the "<node>_<digits>" files by modification time (then name). A file
// whose "<node>" is not listed stays where it is listed. Files that hold no finished upload
// are left out: "<name>.tmp" (a node still writing) and "<node>-checksum" (the valid length
// of an indexed node file, not logs).
std::vector<std::string> InUploadOrder(const services::HDFSListing& listing);

}  // namespace commands
