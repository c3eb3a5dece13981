#include "tfile/indexed_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "tfile/byte_cursor.h"
#include "tfile/indexed_log_index.h"
#include "tfile/log_extraction.h"
#include "tfile/render.h"
#include "tfile/stream_reader.h"
#include "trace/logger.h"

namespace tfile {
namespace {

void Trace(const std::string& text) { trace::Logger().Print(text); }

template <class T>
util::Result<T> Try(util::Result<T> result, const std::string& prefix) {
  if (!result) return result.error().Wrapped(prefix);
  return result;
}

// The file's two ends: the identifier at the start, and the trailer's length and identifier.
struct Ends {
  Identifier first{};
  int32_t index_length = 0;
  Identifier last{};
};

util::Result<Ends> ReadEnds(FileSource& file) {
  Ends ends;
  if (file.size() < kIndexedFraming) {
    return util::Error(
        fmt::format("truncated IFile at offset 0: needs {} bytes, {} left", kIndexedFraming, file.size()));
  }
  QN_TRY(file.Seek(0));
  QN_TRY(file.ReadExact(std::span(reinterpret_cast<char*>(ends.first.data()), kIdentifierSize), "identifier"));
  char tail[4 + kIdentifierSize];
  QN_TRY(file.Seek(file.size() - static_cast<int64_t>(sizeof tail)));
  QN_TRY(file.ReadExact(tail, "index length"));
  ends.index_length = *ByteCursor(std::string_view(tail, 4)).I32("index length");
  std::memcpy(ends.last.data(), tail + 4, kIdentifierSize);
  return ends;
}

// Where the index starts, after checking that its length fits in the file.
util::Result<int64_t> IndexStart(const FileSource& file, const Ends& ends) {
  const int64_t length_at = file.size() - 4 - static_cast<int64_t>(kIdentifierSize);
  const int64_t room = file.size() - kIndexedFraming;
  if (ends.index_length <= 0 || ends.index_length > room) {
    return util::Error(fmt::format(
        "invalid index length at offset {}: {} bytes cannot lie between the identifier at the start and the length "
        "({} bytes)",
        length_at, ends.index_length, room));
  }
  if (ends.index_length > kMaxIndex) {
    return util::Error(fmt::format("invalid index length at offset {}: {} bytes are more than an index may take ({})",
                                   length_at, ends.index_length, kMaxIndex));
  }
  return length_at - ends.index_length;
}

util::Error Invalid(const IndexedLog& log, std::string_view field, uint64_t at, std::string_view why) {
  return util::Error(fmt::format("Unable to read IFile log {} of container {}: invalid {} at offset {}: {}",
                                 log.file_name, log.container, field, at, why));
}

// Each log's stream lies between the leading identifier and the index, and no two streams
// share a byte: a small file could otherwise have the same bytes inflated again and again.
util::Result<void> CheckStreams(const std::vector<IndexedLog>& logs, int64_t index_start) {
  const auto begin = static_cast<int64_t>(kIdentifierSize);
  for (const IndexedLog& log : logs) {
    if (log.file_size < 0)
      return Invalid(log, "log file size", log.file_size_at, fmt::format("{} is negative", log.file_size));
    if (log.start < begin || log.start > index_start) {
      return Invalid(log, "log start offset", log.start_at,
                     fmt::format("{} lies outside the streams, from {} to the index at {}", log.start, begin,
                                 index_start));
    }
    if (log.compressed_size < 0 || log.compressed_size > index_start - log.start) {
      return Invalid(log, "log compressed size", log.compressed_size_at,
                     fmt::format("{} bytes at offset {} do not end by the index at {}", log.compressed_size, log.start,
                                 index_start));
    }
  }
  std::vector<const IndexedLog*> by_start;
  for (const IndexedLog& log : logs) {
    if (log.compressed_size > 0) by_start.push_back(&log);
  }
  std::sort(by_start.begin(), by_start.end(),
            [](const IndexedLog* a, const IndexedLog* b) { return a->start < b->start; });
  for (size_t i = 1; i < by_start.size(); ++i) {
    const IndexedLog& before = *by_start[i - 1];
    const IndexedLog& log = *by_start[i];
    if (log.start < before.start + before.compressed_size) {
      return Invalid(log, "log start offset", log.start_at,
                     fmt::format("its stream ({} bytes at offset {}) overlaps that of log {} of container {} ({} "
                                 "bytes at offset {})",
                                 log.compressed_size, log.start, before.file_name, before.container,
                                 before.compressed_size, before.start));
    }
  }
  return util::Ok();
}

// Extracts one log from its stream.
util::Result<LogValue> ExtractIndexedLog(FileSource& file, const IndexedLog& entry, bool gz,
                                         const std::string& extract_dir, ParseObserver& observer) {
  LogValue log;
  log.Key = entry.container;
  log.LogFileName = entry.file_name;
  log.LogFileLength = std::to_string(entry.file_size);
  const std::string context = fmt::format("log {} of container {}", entry.file_name, entry.container);
  FileSource stream = file.EndingAt(entry.start + entry.compressed_size);
  QN_TRY(stream.Seek(entry.start));
  std::unique_ptr<InflateSource> inflated;
  if (gz) {
    QN_TRY_ASSIGN(inflated, Try(InflateSource::Open(stream), "Unable to create a zlib reader for " + context + ": "));
  }
  StreamReader reader(inflated ? static_cast<ByteSource&>(*inflated) : stream);
  QN_TRY(ExtractLog(reader, log, entry.file_size, extract_dir, observer));
  return log;
}

}  // namespace

util::Result<bool> EndsWithIdentifier(FileSource& file, const Identifier& identifier) {
  if (file.size() < kIndexedFraming) return false;
  Identifier last{};
  QN_TRY(file.Seek(file.size() - static_cast<int64_t>(kIdentifierSize)));
  QN_TRY(file.ReadExact(std::span(reinterpret_cast<char*>(last.data()), kIdentifierSize), "identifier"));
  return last == identifier;
}

util::Result<bool> LooksIndexed(FileSource& file) {
  if (file.size() < kIndexedFraming) return false;
  QN_TRY_ASSIGN(Ends ends, ReadEnds(file));
  if (ends.first != ends.last) return false;
  auto start = IndexStart(file, ends);
  if (!start) return false;
  char header[4];
  QN_TRY(file.Seek(*start));
  if (ends.index_length < static_cast<int32_t>(sizeof header)) return false;
  QN_TRY(file.ReadExact(header, "index"));
  return std::memcmp(header, "\xAC\xED\x00\x05", sizeof header) == 0;
}

util::Result<int64_t> IndexedLogIndexStart(FileSource& file) {
  QN_TRY_ASSIGN(Ends ends, Try(ReadEnds(file), "Unable to read IFile identifier: "));
  if (ends.first != ends.last) {
    return util::Error(fmt::format(
        "Unable to read IFile identifier: invalid identifier at offset {}: it differs from the one at offset 0",
        file.size() - static_cast<int64_t>(kIdentifierSize)));
  }
  return Try(IndexStart(file, ends), "Unable to read IFile index length: ");
}

util::Result<LocatedIndex> ReadIndexedLogIndex(FileSource& file) {
  QN_TRY_ASSIGN(int64_t index_start, IndexedLogIndexStart(file));
  const int64_t length = file.size() - 4 - static_cast<int64_t>(kIdentifierSize) - index_start;
  std::string bytes(static_cast<size_t>(length), '\0');
  QN_TRY(file.Seek(index_start));
  QN_TRY(Try(file.ReadExact(bytes, "index"), "Unable to read IFile index: "));
  QN_TRY_ASSIGN(IndexedLogsIndex index,
                Try(DecodeIndexedLogsIndex(bytes, static_cast<uint64_t>(index_start)), "Unable to read IFile index: "));
  Trace(fmt::format("IFile index at offset {}: version {}, compression {}, user {}, node {}, {} logs", index_start,
                    index.version, index.compression, index.user, index.node, index.logs.size()));
  if (index.compression != "gz" && index.compression != "none") {
    return util::Error(fmt::format("Unsupported compression type encountered {}", index.compression));
  }
  QN_TRY(CheckStreams(index.logs, index_start));
  return LocatedIndex{std::move(index), index_start};
}

util::Result<TFileContents> ExtractIndexedLogs(FileSource& file, const LocatedIndex& located,
                                               const std::string& extract_dir, ParseObserver& observer,
                                               const ContainerFilter& wanted) {
  const IndexedLogsIndex& index = located.index;
  const bool gz = index.compression == "gz";
  TFileContents contents;
  TFileBlock& block = contents.Blocks.emplace_back();
  block.Version = index.version;
  block.ApplicationOwner = index.user;
  block.AppACL.keyValues = index.acls;
  int64_t record = -1;
  for (size_t i = 0; i < index.logs.size(); ++i) {
    const IndexedLog& entry = index.logs[i];
    Trace(fmt::format("  Log {} of container {}: {} bytes from {} bytes at offset {}", entry.file_name, entry.container,
                      entry.file_size, entry.compressed_size, entry.start));
    if (i == 0 || entry.container != index.logs[i - 1].container) observer.RecordStarted(++record);
    if (wanted && !wanted(entry.container)) continue;
    QN_TRY_ASSIGN(LogValue log, ExtractIndexedLog(file, entry, gz, extract_dir, observer));
    block.Logs.push_back(std::move(log));
  }
  if (trace::Logger().Enabled()) Trace(Render(contents));
  return contents;
}

util::Result<TFileContents> ParseIndexedLogForLogs(FileSource& file, const std::string& extract_dir,
                                                   ParseObserver& observer) {
  QN_TRY_ASSIGN(LocatedIndex located, ReadIndexedLogIndex(file));
  return ExtractIndexedLogs(file, located, extract_dir, observer, {});
}

}  // namespace tfile
