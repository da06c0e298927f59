/*
 * Clears raw memory and searches text backwards.
 */
#include "mainlib.h"

#include <cstring>

namespace vorbel {

void ZeroMem(void* p, int64_t count) {
  // A negative count would become a huge size_t.
  if (count <= 0) return;
  std::memset(p, 0, static_cast<size_t>(count));
}

int LastCharPos(std::string_view text, char c) {
  // Stopping at 0 keeps i - 1 from wrapping.
  for (size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == c) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vorbel
