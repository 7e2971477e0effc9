#pragma once

#include <string>

namespace db::access {

class MdbFile;

// Reads the properties that the catalog keeps of every object (the LvProp
// blocks of MSysObjects) within the file's bounds, and throws db::Error when
// one is damaged.  libmdb parses them while it reads the catalog, trusting
// every length: a zero length makes it loop and allocate without end.  So
// this runs first, on a file opened but whose catalog is not yet read.
void checkCatalogProperties(const MdbFile& file);

// Whether a property block has the shape libmdb expects, every record and
// field inside its parent; `pageSize` bounds the fields libmdb reads from its
// page buffer instead.
bool isSoundPropertyBlock(const std::string& block, size_t pageSize);

} // namespace db::access
