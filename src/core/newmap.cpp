/*
 * Sums a version-1 file's size from the map's dimensions alone, building no object.
 */
#include "newmap.h"

#include <cstdint>

#include "prokvxfile.h"

namespace vorbel {

int64_t NewFileSize(const NewMapShape& s) {
  // The unconditional objects: tile defaults and code list cost a header even when empty.
  int64_t objects = 7;
  int64_t data = kProducerSize + kMapSize + s.TileDefaultsSize() + kOptionsSize + kPairSize +
                 kSettingsSize + s.CodeListSize();
  if (s.has_map) {
    // Cell values count as an object even when P is 0.
    objects += 2;
    data += s.CellObjectSize() + s.CellValuesSize();
  }
  if (s.has_props) {
    objects += 1;
    data += s.PropDefsSize();
  }
  return TProKVXFile::kFirstObject + TProKVXHeader::kSize * objects + data;
}

}  // namespace vorbel
