// The bodies of the cell object and the cell value object compared with an
// existing file instead of written: the check of --verify and of a
// restore, whether a file is exactly the conversion of its backup. The
// pieces are built as the writer builds them (cellwriter.h), and since a
// comparison writes nothing, in any order: several threads at once each
// build a piece and compare it with the file, so that the comparison is
// not held to the pace of one thread that hands its pieces to another.
#pragma once

#include <cstdint>

#include "comparingstream.h"
#include "log.h"
#include "mapmodel.h"
#include "newmap.h"

namespace vorbel {

// Compares the bodies of the two cell objects of the model's shape, which
// begin at cell_pos and value_pos in the file that existing compares with,
// with what WriteCellObjects would write there. Throws EDiffers at a
// difference, or what a read throws. The zero planes are left to the
// stream's Close, as zeros appended. The calling thread is one of the
// threads, and the only one to pass the safe points (told to reporting),
// one before each piece it takes.
// REQUIRES: shape is ShapeOf(model), shape.has_map, both bodies were
// appended to existing, and cells are the model's (and can be read).
void CompareCellObjects(ComparingStream& existing, const NewMapShape& shape, const OldMap& model,
                        const MapCells& cells, int64_t cell_pos, int64_t value_pos,
                        const FileReporting& reporting = {});

}  // namespace vorbel
