// The version-1 map objects: WriteNewMap builds them from a loaded model
// and writes them, in their fixed order, into a new object file. Their keys
// and sizes are in newmap.h; the byte layout of each is beside its builder
// and in docs/format.md.
#pragma once

#include <cstdint>
#include <string_view>

#include "log.h"
#include "mapmodel.h"
#include "platform.h"
#include "prokvxfile.h"

namespace vorbel {

// Returns the new code of a version-0 code byte, or -1 for kDroppedCode,
// whose entries are dropped.
int NewCode(uint8_t old_code);

// Returns the web address written into the producer object.
std::string_view HomeUrl();

// Writes the up to ten version-1 map objects of the model into file, a
// fresh one that holds no objects yet, the map's cells taken from cells
// (the cells of the same model). The objects are appended, each once, and
// nothing of the file is read back. Throws std::invalid_argument, writing
// nothing, when the file holds objects already. REQUIRES: the model is not
// too large to convert, and cells can be read (a large map's old file is
// still open). Before each object and each piece of the cells, a safe
// point (Checkpoint in stop.h) tells reporting how far the new file is.
void WriteNewMap(const OldMap& model, const MapCells& cells, TProKVXFile& file,
                 const FileReporting& reporting = {});

// Compares the new file that WriteNewMap would write of the model, magic
// and all, with the existing file, writing nothing; the cells are compared
// a piece at a time on several threads at once. Throws EDiffers
// (comparingstream.h) at the first byte that differs, or when the sizes do
// not agree. REQUIRES: as for WriteNewMap, and existing stays open and
// unchanged by others meanwhile. The safe points are WriteNewMap's.
void CompareNewMap(const OldMap& model, const MapCells& cells, FileStream& existing,
                   const FileReporting& reporting = {});

}  // namespace vorbel
