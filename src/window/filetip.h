// What a view tells of a file beside its name: whether a conversion would
// refuse it, and the words of its tooltip.
#pragma once

#include <string>

#include "filestate.h"

namespace vorbel {

// Returns true when a conversion would not convert a file in this state.
bool Refused(const FileState& state);

// Returns the text that tells what a conversion would make of the file
// name in state, e.g. "Version-0 map, 64 x 64 cells, 3 properties: can be
// converted" or "Its backup map.bak exists": the file's tooltip.
std::string StateText(const FileState& state, const std::string& name);

}  // namespace vorbel
