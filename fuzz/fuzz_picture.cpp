// libFuzzer target: see FuzzPicture in entry.h.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vorbel::fuzz::FuzzPicture(data, size);
  } catch (const std::exception& e) {
    // Printed before the abort, because the crash report by itself would show the signal but not
    // the exception's message.
    std::fprintf(stderr, "FuzzPicture: %s\n", e.what());
    std::abort();
  }
  return 0;
}
