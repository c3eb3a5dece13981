#pragma once
// The cluster's distributed file system over WebHDFS, through the Knox gateway. Every
// operation is synchronous and returns its result or one error with the final text.
// Transfers stream: memory use does not depend on the file size. Used from one thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/temp_file.h"
#include "rest/client.h"
#include "services/listing_reader.h"
#include "services/ranged_download.h"
#include "services/webhdfs_records.h"
#include "util/json_stream.h"
#include "util/result.h"
#include "util/url.h"

namespace services {

inline constexpr const char* kWebHDFSPrefix = "/gateway/default/webhdfs/v1";

struct HDFSConfig {
  std::string Host;  // the Knox endpoint with its port
  std::string UserID;
  std::string Password;
  // How many ranges a large download reads at once (DownloadStreamsFrom); a bad setting
  // fails every download before its first request.
  util::Result<int> DownloadStreams = kDefaultDownloadStreams;
  // Where downloads are made before they are moved into place (os::TempDirFrom).
  std::string TempDir = "/tmp";
  // The most entries a listing may hold (MaxListingEntriesFrom); a bad setting fails every
  // listing before its request.
  util::Result<std::size_t> MaxListingEntries = kDefaultMaxListingEntries;
};

// The reason shown for a remote exception's simple class name ("Unknown" when unlisted).
std::string parseException(const std::string& exception);

class HDFS {
 public:
  // `client` is borrowed for the run.
  HDFS(HDFSConfig config, const rest::Client& client);

  const HDFSConfig Config;

  util::Result<bool> Mkdir(const std::string& path) const;
  // The entries of a folder (a file's own entry for a file), read as the answer arrives;
  // a deque grows without copying what it holds.
  util::Result<HDFSListing> ReadDir(const std::string& path) const;
  util::Result<std::string> HomeDir() const;
  util::Result<HDFSFileStatus> Status(const std::string& path) const;
  util::Result<bool> Delete(const std::string& path, bool recursive) const;
  util::Result<bool> Rename(const std::string& source, const std::string& destination) const;
  // Every download below is read on from the first missing byte when its stream breaks after
  // some bytes came, under the client's retry rules (one budget for the whole stream), as
  // long as the file's status still shows the version the download began with.
  // Downloads into a new temporary file ("tempfile..." in the configured temporary
  // directory), open and positioned at its end; the caller takes it over. `progress`, when
  // given, follows the transfer. A file of kRangedDownloadMinSize bytes or more comes in
  // the configured number of ranges at once (ranged_download.h); a bad setting fails
  // before any request.
  util::Result<os::TempFile> ReadFile(const std::string& path, DownloadProgress* progress = nullptr) const;
  // The same into `file`, a new temporary file the caller made (beside the local file it
  // will replace, say).
  util::Result<void> ReadFile(const std::string& path, os::TempFile& file, DownloadProgress* progress) const;
  // The bytes of `range` of the file `version` (as listed) over one stream into their place in
  // `file`, which the caller made (and sized, when the bytes before the range are not read).
  // Honoured (true) unless the answer brought more bytes than the range holds: then the
  // server does not honour ranges, the transfer stops there, and what it wrote cannot be
  // trusted.
  util::Result<bool> ReadRange(const std::string& path, const ByteRange& range, const FileVersion& version,
                               const os::TempFile& file) const;
  // Uploads the open local file from its current position to its end (the caller keeps
  // it); `local_name` is how the file was opened, for messages. Returns where the file
  // now lives in HDFS: the path of the answer's Location without the gateway's WebHDFS prefix.
  util::Result<std::string> WriteFile(const std::string& path, int fd, const std::string& local_name) const;

 private:
  std::string Url(const std::string& path, std::vector<std::pair<std::string, std::string>> query) const;
  // The file status, failures without the words that say what was asked.
  util::Result<HDFSFileStatus> BareStatus(const std::string& path) const;
  rest::Request Authorized(rest::Request request) const;
  // A JSON operation: the 2xx body into `decode`; any failure as `message_prefix` + detail.
  util::Result<void> Call(rest::Request request, const rest::Decoder& decode, const std::string& message_prefix) const;
  // The file over one stream, `version.Length` bytes long.
  util::Result<void> ReadWhole(const std::string& path, const FileVersion& version, os::TempFile& file,
                               DownloadProgress* progress) const;
  // The file in `streams` ranges at once.
  util::Result<void> ReadRanges(const std::string& path, const FileVersion& version, int streams, os::TempFile& file,
                                DownloadProgress* progress) const;
  // One OPEN of `range` (the whole file when none) into `sink`, sent again for the bytes still
  // missing when the answer's body breaks off and the retry rules allow it, after a status
  // read shows that the file is still `version` ("the file changed while it was read" when
  // not). The sink sees the bytes of every attempt as one stream, and its Head once per
  // attempt; the last attempt's reply is handed back.
  rest::Reply Open(const std::string& path, const std::optional<ByteRange>& range, const FileVersion& version,
                   const rest::Sink& sink) const;

  const rest::Client& client_;
};

}  // namespace services
