// libFuzzer target: see FuzzNewFile in entry.h.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "entry.h"

// An exception that escapes FuzzNewFile ends in an abort, which libFuzzer reports as a crash,
// keeping the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vorbel::fuzz::FuzzNewFile(data, size);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FuzzNewFile: %s\n", e.what());
    std::abort();
  }
  return 0;
}
