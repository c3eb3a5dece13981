// libFuzzer target: any bytes as a downloaded aggregated log file. The reader must return a
// result or an error, never crash, read out of bounds or allocate what a field claims, and
// must leave only the extracted logs it returns.

#include <unistd.h>

#include "fuzz_support.h"
#include "tfile/aggregated_log.h"
#include "tfile/silent_observer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = fuzz::InputFile(data, size);
  test_support::SilentObserver silent;
  auto contents = tfile::ParseTFileForLogs(fd, fuzz::ExtractDir(), silent);
  ::close(fd);
  fuzz::CheckExtracted(contents);
  return 0;
}
