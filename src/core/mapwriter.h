// The version-1 map objects: WriteNewMap builds them from the loaded model
// and writes them, in their fixed order, into NewFile. Their keys and sizes
// are in newmap.h; the byte layout of each is beside its builder and in
// docs/format.md.
#pragma once

#include <memory>
#include <string_view>

#include "mapmodel.h"
#include "prokvxfile.h"

namespace vorbel {

// The version-1 object file of this thread's conversion in progress, into
// which the map objects are written; set and closed by the conversion, null outside
// it.
extern thread_local std::unique_ptr<TProKVXFile> NewFile;

// Returns the new code of a version-0 code byte, or -1 for kDroppedCode,
// whose entries are dropped.
int NewCode(uint8_t old_code);

// Returns the web address written into the producer object.
std::string_view HomeUrl();

// Writes the up to ten version-1 map objects of the model into NewFile.
// REQUIRES: LoadOldMap has run for the same file, OldFile is still open
// (the cells of a large map are read from it) and the model is not too
// large to convert.
void WriteNewMap();

}  // namespace vorbel
