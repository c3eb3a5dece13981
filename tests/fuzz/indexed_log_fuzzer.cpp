// libFuzzer target: any bytes as a downloaded IFile (Hadoop 3's indexed format), read by the
// IFile reader whatever its ends hold, so that every input reaches the index and its
// serialization. The reader must return a result or an error, never crash, read out of
// bounds or allocate what a field claims, and must leave only the extracted logs it returns.

#include <unistd.h>

#include <cstdlib>

#include "fuzz_support.h"
#include "tfile/byte_source.h"
#include "tfile/indexed_log.h"
#include "tfile/silent_observer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = fuzz::InputFile(data, size);
  auto file = tfile::FileSource::Open(fd);
  if (!file) std::abort();
  test_support::SilentObserver silent;
  auto contents = tfile::ParseIndexedLogForLogs(*file, fuzz::ExtractDir(), silent);
  ::close(fd);
  fuzz::CheckExtracted(contents);
  return 0;
}
