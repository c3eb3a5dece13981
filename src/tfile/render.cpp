#include "tfile/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "os/files.h"
#include "trace/logger.h"

namespace tfile {
namespace {

std::string Render(const DataBlockLocationInfo& info);
std::string Render(const TFileIndexEntry& entry);
std::string Render(const LogValue& log);
std::string Render(const TFileBlock& block);

// A list as "[a b c]".
template <class T>
std::string List(const std::vector<T>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += Render(items[i]);
  }
  return out + "]";
}

// A key without its Java string length; a key shorter than that shows as empty.
std::string_view KeyText(std::string_view key) { return key.size() < 2 ? std::string_view() : key.substr(2); }

std::string Render(const DataBlockLocationInfo& info) {
  return fmt::format("\n    Data Block Location Info:\n      Offset: {}\n      Size: {}\n      Raw: {}", info.offset,
                     info.size, info.raw);
}

std::string Render(const TFileIndexEntry& entry) {
  return fmt::format(
      "\n    TFile Index Entry:\n      Entry Length: {}\n      Block Key Length: {}\n      Block Key Data: {}\n      "
      "Block Key Data As String: {}\n      Record Count: {}",
      entry.entryLength, entry.blockKeyLength, Hex(entry.blockKey), KeyText(entry.blockKey), entry.recordCount);
}

// The first 50 bytes of a log's content file, with " ..." when there may be more.
std::string ContentStart(const std::string& path) {
  os::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    trace::Logger().Print(fmt::format("Unable to open file: {}\n", util::OsError("open", path, errno).message()));
    return "";
  }
  char buffer[50];
  size_t got = 0;
  while (got < sizeof buffer) {
    ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      trace::Logger().Print(fmt::format("Unable to read: {}\n", util::OsError("read", path, errno).message()));
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  std::string text(buffer, got);
  return got == sizeof buffer ? text + " ..." : text;
}

std::string Render(const LogValue& log) {
  return fmt::format("\n      Key: {}\n      Log File Name: {}\n      LogFileLength: {}\n      Log Content: {}",
                     log.Key, log.LogFileName, log.LogFileLength, ContentStart(log.LogContentPath));
}

std::string Render(const ApplicationACL& acl) {
  std::string pairs;
  for (const auto& [key, value] : acl.keyValues) {
    if (!pairs.empty()) pairs += ' ';
    pairs += key + ":" + value;
  }
  return fmt::format("\n      Key/Values: map[{}]", pairs);
}

std::string Render(const TFileBlock& block) {
  return fmt::format("\n  TFileBlock:\n    Version: {}\n    Application Owner: {}\n    ACL: {}\n    Logs: {}",
                     block.Version, block.ApplicationOwner, Render(block.AppACL), List(block.Logs));
}

}  // namespace

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += fmt::format("{:02X}", static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

std::string Render(const TailSection& tail) {
  return fmt::format("Tail Section:\n  Offset: {}\n  Major Version: {}\n  Minor Version: {}", tail.offsetMetaIndex,
                     tail.majorVersion, tail.minorVersion);
}

std::string Render(const MetaIndex& index) {
  return fmt::format("Meta Index:\n  Name: {}\n  Compression Name: {}\n  Offset: {}\n  Size: {}\n  Raw: {}", index.name,
                     index.compressName, index.offset, index.size, index.raw);
}

std::string Render(const BCFileMetaBlock& block) {
  return fmt::format("BC File Meta Block:\n  Compression Name: {}\n  Data Block Count: {}\n  Data Location: {}",
                     block.compressName, block.dataBlockCount, List(block.dataBlockInfo));
}

std::string Render(const TFileMetaBlock& block) {
  return fmt::format(
      "TFile Meta Block:\n  Major Version: {}\n  Minor Version: {}\n  Record Count: {}\n  Comparator: {}",
      block.majorVersion, block.minorVersion, block.recordCount, block.comparator);
}

std::string Render(const TFileIndexMetaBlock& block) {
  return fmt::format(
      "TFile Index Meta Block:\n  Header Length: {}\n  First Key Header Length: {}\n  First Key Data: {}\n  First Key "
      "Data As String: {}\n  Entries: {}",
      block.headerLength, block.firstKeyLengthHeader, Hex(block.firstKeyHeader), KeyText(block.firstKeyHeader),
      List(block.entries));
}

std::string Render(const TFileContents& contents) { return "TFile: " + List(contents.Blocks); }

void TraceKey(std::string_view key, std::string_view label, bool with_text) {
  trace::Printer& log = trace::Logger();
  if (!log.Enabled()) return;
  std::string hex_label = label.empty() ? "" : std::string(label) + " As Hex: ";
  std::string text_label = label.empty() ? "" : std::string(label) + " As String: ";
  constexpr size_t kShown = 50;
  if (key.size() < kShown) {
    log.Print(fmt::format("    {}{}", hex_label, Hex(key)));
    if (with_text) log.Print(fmt::format("    {}{}", text_label, KeyText(key)));
  } else {
    log.Print(fmt::format("    {}{}...", hex_label, Hex(key.substr(0, kShown))));
    if (with_text) log.Print(fmt::format("    {}{}...", text_label, key.substr(2, kShown - 2)));
  }
  log.Print("");
}

}  // namespace tfile
