#pragma once
// What the aggregated log fuzz targets share: the input as a file, and one extraction folder
// for the whole run that each input must leave as it found it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tfile/aggregated_log.h"

namespace fuzz {

// One folder for the whole run, emptied after every input and removed at exit. Held in a
// plain buffer, which outlives the exit handler that removes the folder.
inline char extract_dir[256];

inline const char* ExtractDir() {
  if (extract_dir[0] == '\0') {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-fuzz-XXXXXX").string();
    if (pattern.size() >= sizeof extract_dir || ::mkdtemp(pattern.data()) == nullptr) std::abort();
    pattern.copy(extract_dir, pattern.size());
    std::atexit([] { std::filesystem::remove_all(extract_dir); });
  }
  return extract_dir;
}

// The input as a file in memory; the caller closes it.
inline int InputFile(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return fd;
}

// Empties the extraction folder. A successful parse leaves exactly the files it names (a log
// written twice under one name cannot happen: each gets a unique file).
inline void CheckExtracted(const util::Result<tfile::TFileContents>& contents) {
  size_t returned = 0;
  if (contents) {
    for (const auto& block : contents->Blocks) returned += block.Logs.size();
  }
  size_t present = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ExtractDir())) {
    ++present;
    std::filesystem::remove(entry.path());
  }
  if (contents && present != returned) std::abort();
}

}  // namespace fuzz
