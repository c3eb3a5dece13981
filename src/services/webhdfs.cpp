#include "services/webhdfs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "os/files.h"
#include "rest/retry_rule.h"
#include "services/listing_reader.h"
#include "services/ranged_download.h"
#include "services/remote_exception.h"
#include "trace/logger.h"
#include "util/json_fields.h"
#include "util/json_parse.h"

namespace services {
namespace {

util::Result<void> Decode(const nlohmann::json& value, HDFSFileStatus& status) {
  return util::JsonFields(value, "FileStatus")
      .Int("accessTime", status.AccessTime)
      .Int("blockSize", status.BlockSize)
      .Int("childrenNum", status.ChildrenNum)
      .Int("fileId", status.FileID)
      .Text("group", status.Group)
      .Int("length", status.Length)
      .Int("modificationTime", status.ModificationTime)
      .Text("owner", status.Owner)
      .Text("pathSuffix", status.PathSuffix)
      .Text("permission", status.Permission)
      .Int("replication", status.Replication)
      .Int("storagePolicy", status.StoragePolicy)
      .Text("type", status.Type)
      .Done();
}

// The "exception" of a RemoteException body; empty when the body holds none.
std::string ExceptionOf(const nlohmann::json& value) {
  RemoteException exception;
  (void)DecodeRemoteException(value, exception);  // a member of the wrong type leaves the others read
  return exception.Exception;
}

std::string ExceptionOfBody(const std::string& body) {
  auto parsed = util::ParseJson(body);
  return parsed ? ExceptionOf(*parsed) : "";
}

// How a failed file status read begins.
std::string StatusPrefix(const std::string& path) { return "Cannot get HDFS status '" + path + "': "; }

// Why a transfer's answer is a refusal: the remote exception's reason, else the answer
// itself (a gateway's refused login carries no exception).
std::string RefusalOf(const rest::Response& response) {
  std::string exception = ExceptionOfBody(response.Body);
  if (!exception.empty()) return parseException(exception);
  return rest::ErrorResponse(response.StatusCode, response.Body).message();
}

// What an OPEN exchange came to, `what` naming the download in messages: `received` bytes
// of its `length` must have arrived, with no failure on the way.
util::Result<void> Opened(const rest::Reply& reply, const std::string& path, const std::string& what, int64_t received,
                          int64_t length) {
  const std::string prefix = "Cannot read HDFS file '" + path + "': ";
  if (reply.error && reply.error->kind() == util::ErrorKind::kUsage)
    return util::Error("Unable to create http request: " + reply.error->message());
  if (!reply.response) return util::Error(prefix + reply.error->message());
  if (reply.response->StatusCode != 200) return util::Error(prefix + RefusalOf(*reply.response));
  if (reply.error) {
    if (reply.error->kind() == util::ErrorKind::kLocalIo)
      return util::Error("Unable to copy file: " + reply.error->message());
    return util::Error(prefix + reply.error->message());
  }
  if (received < length)
    return util::Error(prefix + what + " ended after " + std::to_string(received) + " of its " +
                       std::to_string(length) + " bytes");
  if (received > length)
    return util::Error(prefix + what + " brought " + std::to_string(received) + " bytes, not " +
                       std::to_string(length));
  return util::Ok();
}

rest::Decoder BoolInto(bool& value) {
  return rest::Decoder([&value](const nlohmann::json& body) -> util::Result<void> {
    const auto* member = util::FindMember(body, "boolean");
    if (!member || member->is_null()) return util::Error("the answer holds no \"boolean\"");
    if (!member->is_boolean()) return util::Error("cannot read member 'boolean': expected true or false");
    value = member->get<bool>();
    return util::Ok();
  });
}

// The failure of a JSON operation's reply, if any; `exception` is the remote exception
// its error answer carried.
util::Result<void> Outcome(const rest::Reply& reply, const std::string& exception, const std::string& message_prefix) {
  if (reply.error) return reply.error->WithMessage(message_prefix + reply.error->message());
  // Answers outside 2xx keep the status kind, so that a caller can tell them from a success
  // answer that was not the record (kCorruptData).
  long status = reply.response->StatusCode;
  util::Error refusal = rest::ErrorResponse(status, reply.response->Body);
  if (!exception.empty()) return refusal.WithMessage(message_prefix + parseException(exception));
  if (status < 200 || status > 299)  // an error answer without a remote exception is still an error
    return refusal.WithMessage(message_prefix + refusal.message());
  return util::Ok();
}

rest::Decoder RemoteInto(std::string& exception) {
  return rest::Decoder([&exception](const nlohmann::json& body) -> util::Result<void> {
    exception = ExceptionOf(body);
    return util::Ok();
  });
}

}  // namespace

std::string parseException(const std::string& exception) {
  static const std::pair<const char*, const char*> kReasons[] = {
      {"SecurityException", "Unauthorized"},
      {"FileNotFoundException", "File not found"},
      {"AccessControlException", "Permission denied"},
      {"IllegalArgumentException", "Invalid arguments"},
      {"FileAlreadyExistsException", "File already exists"},
      {"PathIsNotEmptyDirectoryException", "Directory is not empty"},
  };
  for (const auto& [name, reason] : kReasons)
    if (exception == name) return reason;
  return "Unknown";
}

HDFS::HDFS(HDFSConfig config, const rest::Client& client) : Config(std::move(config)), client_(client) {}

std::string HDFS::Url(const std::string& path, std::vector<std::pair<std::string, std::string>> query) const {
  std::sort(query.begin(), query.end());
  std::string url = Config.Host + kWebHDFSPrefix + util::PathEscape(path);
  for (size_t i = 0; i < query.size(); ++i)
    url += fmt::format("{}{}={}", i == 0 ? "?" : "&", util::QueryEscape(query[i].first),
                       util::QueryEscape(query[i].second));
  return url;
}

rest::Request HDFS::Authorized(rest::Request request) const {
  rest::SetBasicAuth(request, Config.UserID, Config.Password);
  return request;
}

util::Result<void> HDFS::Call(rest::Request request, const rest::Decoder& decode,
                              const std::string& message_prefix) const {
  std::string exception;
  auto reply = client_.Do(Authorized(std::move(request)), decode, RemoteInto(exception));
  return Outcome(reply, exception, message_prefix);
}

util::Result<bool> HDFS::Mkdir(const std::string& path) const {
  bool made = false;
  QN_TRY(Call(rest::PutRequest(Url(path, {{"op", "MKDIRS"}})), BoolInto(made),
              "Cannot create HDFS directory '" + path + "': "));
  return made;
}

util::Result<HDFSListing> HDFS::ReadDir(const std::string& path) const {
  if (!Config.MaxListingEntries) return Config.MaxListingEntries.error();
  const std::string url = Url(path, {{"op", "LISTSTATUS"}});
  rest::RetryBudget budget = client_.Retries();
  for (;;) {
    HDFSListing listing;
    ListingReader reader(listing, *Config.MaxListingEntries);
    std::string exception;
    auto reply = client_.Do(Authorized(rest::GetRequest(url)), reader, RemoteInto(exception), &budget);
    // A listing whose answer broke off is read again from its start, into a new listing.
    if (reply.error && reply.response && reply.response->StatusCode == 200) {
      auto reason = rest::RetryReason("GET", reply);
      if (reason && budget.Retry("GET", url, *reason, nullptr)) continue;
    }
    QN_TRY(Outcome(reply, exception, "Cannot read HDFS directory '" + path + "': "));
    return listing;
  }
}

util::Result<std::string> HDFS::HomeDir() const {
  std::string home;
  rest::Decoder decode([&home](const nlohmann::json& body) {
    return util::JsonFields(body, "home directory").Required("Path").Text("Path", home).Done();
  });
  QN_TRY(Call(rest::GetRequest(Url("", {{"op", "GETHOMEDIRECTORY"}})), decode, "Cannot get HDFS home directory: "));
  return home;
}

util::Result<HDFSFileStatus> HDFS::Status(const std::string& path) const {
  auto status = BareStatus(path);
  if (!status) return status.error().Wrapped(StatusPrefix(path));
  return status;
}

util::Result<HDFSFileStatus> HDFS::BareStatus(const std::string& path) const {
  HDFSFileStatus status;
  rest::Decoder decode([&status](const nlohmann::json& body) {
    return util::JsonFields(body, "file status")
        .Required("FileStatus")
        .Record("FileStatus", [&status](const nlohmann::json& value) { return Decode(value, status); })
        .Done();
  });
  QN_TRY(Call(rest::GetRequest(Url(path, {{"op", "GETFILESTATUS"}})), decode, ""));
  return status;
}

util::Result<bool> HDFS::Delete(const std::string& path, bool recursive) const {
  bool deleted = false;
  QN_TRY(Call(rest::DeleteRequest(Url(path, {{"op", "DELETE"}, {"recursive", recursive ? "true" : "false"}})),
              BoolInto(deleted), "Cannot delete HDFS file/directory '" + path + "': "));
  return deleted;
}

util::Result<bool> HDFS::Rename(const std::string& source, const std::string& destination) const {
  bool renamed = false;
  QN_TRY(Call(rest::PutRequest(Url(source, {{"op", "RENAME"}, {"destination", destination}})), BoolInto(renamed),
              "Cannot rename '" + source + "' to '" + destination + "' : "));
  return renamed;
}

util::Result<os::TempFile> HDFS::ReadFile(const std::string& path, DownloadProgress* progress) const {
  if (!Config.DownloadStreams) return Config.DownloadStreams.error();
  auto temp = os::TempFile::Create(Config.TempDir, "tempfile");
  if (!temp) return util::Error("Unable to create temporary file for holding a value: " + temp.error().message());
  // Ctrl-C from here until the caller moves the file into place leaves nothing behind: a
  // TempFile is removed on an ending signal for as long as it is ours.
  QN_TRY(ReadFile(path, *temp, progress));
  return std::move(*temp);
}

util::Result<void> HDFS::ReadFile(const std::string& path, os::TempFile& file, DownloadProgress* progress) const {
  const std::string prefix = "Cannot read HDFS file '" + path + "': ";
  if (!Config.DownloadStreams) return Config.DownloadStreams.error();
  const int streams = *Config.DownloadStreams;
  // Without the file's length a download cut short could not be told from a whole one, and
  // would replace the old file: a status that cannot be read fails the download, in the
  // download's words. A success answer that is no file status (a sign-on page, say) keeps
  // the status request's words.
  auto status = BareStatus(path);
  if (!status) {
    bool wrong_record = status.error().kind() == util::ErrorKind::kCorruptData;
    return status.error().Wrapped(wrong_record ? StatusPrefix(path) : prefix);
  }
  if (status->Type == "DIRECTORY") return util::Error(prefix + "path is a directory");
  const FileVersion version{status->Length, status->ModificationTime};
  if (streams > 1 && version.Length >= kRangedDownloadMinSize)
    return ReadRanges(path, version, streams, file, progress);
  return ReadWhole(path, version, file, progress);
}

rest::Reply HDFS::Open(const std::string& path, const std::optional<ByteRange>& range, const FileVersion& version,
                       const rest::Sink& sink) const {
  const ByteRange whole = range.value_or(ByteRange{0, version.Length});
  int64_t taken = 0;                  // bytes of `whole` the sink took, over every attempt
  std::optional<ByteRange> going_on;  // the bytes the last request went on for
  rest::Sink counted(
      [&](std::string_view chunk) -> util::Result<void> {
        // The first answer is the caller's to judge; an answer that goes on must keep to the
        // bytes still missing, or a server that ignores `offset` would write the file again.
        if (going_on && static_cast<int64_t>(chunk.size()) > whole.length - taken)
          return util::Error(
              fmt::format("the answer for {} brought more than its {} bytes", RangeName(*going_on), going_on->length));
        QN_TRY(sink.Data(chunk));
        taken += static_cast<int64_t>(chunk.size());
        return util::Ok();
      },
      [&](const rest::Response& head) { return sink.Head(head); });
  rest::RetryBudget budget = client_.Retries();
  auto ranged_url = [&](const ByteRange& bytes) {
    return Url(path,
               {{"op", "OPEN"}, {"offset", std::to_string(bytes.offset)}, {"length", std::to_string(bytes.length)}});
  };
  // The first request is the one a download without breaks sends: a whole file is asked
  // without a range.
  std::string url = range ? ranged_url(*range) : Url(path, {{"op", "OPEN"}});
  for (;;) {
    const int64_t before = taken;
    rest::Reply reply = client_.Send(Authorized(rest::GetRequest(url)), &counted, &budget);
    // Attempts that brought no bytes were retried by the client already, on the same budget.
    if (taken == before || taken >= whole.length || !reply.response || reply.response->StatusCode != 200) return reply;
    auto reason = rest::RetryReason("GET", reply);
    const ByteRange rest{whole.offset + taken, whole.length - taken};
    if (!reason || !budget.Retry("GET", url, fmt::format("{}, to go on from byte {}", *reason, rest.offset), nullptr))
      return reply;
    auto now = BareStatus(path);
    if (!now) return reply;  // the break is the failure to report
    if (FileVersion{now->Length, now->ModificationTime} != version) {
      reply.error = util::Error("the file changed while it was read", util::ErrorKind::kCorruptData);
      return reply;
    }
    going_on = rest;
    url = ranged_url(rest);
  }
}

util::Result<void> HDFS::ReadWhole(const std::string& path, const FileVersion& version, os::TempFile& file,
                                   DownloadProgress* progress) const {
  bool started = false;
  int64_t received = 0;
  auto start = [&]() {
    if (progress && !started) progress->Start(version.Length);
    started = true;
  };
  rest::Sink sink(
      [&](std::string_view chunk) -> util::Result<void> {
        start();
        if (progress) progress->Advance(chunk);
        received += static_cast<int64_t>(chunk.size());
        return file.Write(chunk.data(), chunk.size());
      },
      [&](const rest::Response&) -> util::Result<void> {
        start();
        return util::Ok();
      });
  auto reply = Open(path, std::nullopt, version, sink);
  if (progress && started) progress->Finish();
  // A body without a length, or with a short one, can end early with no transport error:
  // only the file's own length tells a whole download from a cut one.
  return Opened(reply, path, "the download", received, version.Length);
}

util::Result<void> HDFS::ReadRanges(const std::string& path, const FileVersion& version, int streams,
                                    os::TempFile& file, DownloadProgress* progress) const {
  // Each range follows its own redirect to the data node, under the transport's origin rules
  // like any other request.
  RangeExchange exchange{[&](const ByteRange& range, const rest::Sink& sink) {
                           return Open(path, range, version, sink);
                         },
                         [&](const rest::Reply& reply, const ByteRange& range, int64_t received) {
                           return Opened(reply, path, "the download of " + RangeName(range), received, range.length);
                         }};
  const int64_t length = version.Length;
  QN_TRY_ASSIGN(RangesServed served, DownloadRanges(SplitIntoRanges(length, streams), file, progress, exchange));
  if (!served.honoured) {
    // One stream from the same server may still be right: what the ranges wrote is dropped.
    trace::Logger().Print("Reading '" + path + "' over one stream: " + served.why);
    if (::ftruncate(file.fd(), 0) != 0)
      return util::Error("Unable to copy file: " + util::OsError("truncate", file.path(), errno).message());
    return ReadWhole(path, version, file, progress);
  }
  // The ranges were written in place: the file is whole once it ends at the status's length.
  off_t end = ::lseek(file.fd(), 0, SEEK_END);
  if (end < 0) return util::Error("Unable to copy file: " + util::OsError("seek", file.path(), errno).message());
  if (end != length)
    return util::Error("Cannot read HDFS file '" + path + "': the download ended after " + std::to_string(end) +
                       " of its " + std::to_string(length) + " bytes");
  return util::Ok();
}

util::Result<bool> HDFS::ReadRange(const std::string& path, const ByteRange& range, const FileVersion& version,
                                   const os::TempFile& file) const {
  int64_t received = 0;
  const std::string too_long = "the answer for " + RangeName(range) + " brought more than its " +
                               std::to_string(range.length) + " bytes";
  bool refused = false;
  rest::Sink sink(
      [&](std::string_view chunk) -> util::Result<void> {
        if (static_cast<int64_t>(chunk.size()) > range.length - received) {
          refused = true;
          return util::Error(too_long);
        }
        QN_TRY(file.WriteAt(chunk.data(), chunk.size(), range.offset + received));
        received += static_cast<int64_t>(chunk.size());
        return util::Ok();
      },
      [](const rest::Response&) -> util::Result<void> { return util::Ok(); });
  auto reply = Open(path, range, version, sink);
  if (refused) {
    trace::Logger().Print("Reading '" + path + "' by ranges stopped: " + too_long);
    return false;
  }
  QN_TRY(Opened(reply, path, "the download of " + RangeName(range), received, range.length));
  return true;
}

util::Result<std::string> HDFS::WriteFile(const std::string& path, int fd, const std::string& local_name) const {
  const std::string prefix = "Cannot write HDFS file '" + local_name + "': ";
  std::string create_url = Url(path, {{"op", "CREATE"}});
  auto created = client_.Send(Authorized(rest::PutRequest(create_url).FollowRedirects(false)));
  if (!created.response) return util::Error(prefix + created.error->message());
  if (created.response->StatusCode != 307)
    return util::Error(prefix + "Create failed: " + RefusalOf(*created.response));
  std::string location = created.response->Header.Get("Location");
  if (location.empty()) return util::Error(prefix + "http: no Location header in response");
  auto base = util::ParseUrl(create_url);
  if (!base) return util::Error(prefix + base.error().message());
  auto upload = util::ResolveReference(*base, location);
  if (!upload) return util::Error(prefix + upload.error().message());
  // The data PUT carries the credentials: it goes to the gateway that asked for it only.
  std::string upload_url = upload->String();
  if (!rest::SameOrigin(upload_url, create_url)) return util::Error(prefix + "redirect to another origin refused");

  rest::Request request = rest::PutRequest(upload_url)
                              .FollowRedirects(false)
                              .Set("Content-Type", "application/octet-stream")
                              .Body(rest::Source::FromFd(fd, std::nullopt, local_name));
  auto sent = client_.Send(Authorized(std::move(request)));
  if (!sent.response) return util::Error(prefix + sent.error->message());
  if (sent.response->StatusCode != 201) return util::Error(prefix + RefusalOf(*sent.response));
  std::string stored = sent.response->Header.Get("Location");
  if (stored.empty()) return util::Error(prefix + "http: no Location header in response");
  auto stored_url = util::ResolveReference(*upload, stored);
  if (!stored_url) return util::Error(prefix + stored_url.error().message());
  std::string stored_path = stored_url->path;
  if (size_t gateway = stored_path.find(kWebHDFSPrefix); gateway != std::string::npos)
    stored_path.erase(gateway, std::strlen(kWebHDFSPrefix));
  return stored_path;
}

}  // namespace services
