// Small helpers shared by the object files and the conversion.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorbel {

// Sets count bytes starting at p to zero; does nothing when count <= 0.
void ZeroMem(void* p, int64_t count);

// Returns the 1-based position of the last occurrence of c in text, or -1
// when c does not occur (also for an empty text).
int LastCharPos(std::string_view text, char c);

}  // namespace vorbel
