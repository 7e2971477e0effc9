#pragma once

#include <string>

namespace db {

// Why changes to the data file at `path` could not be saved, as far as can be
// told before trying, or empty when they can: the file or its folder is
// read-only, the file is immutable or on a read-only disk, or the engine
// opened it for reading only (`openedReadOnly`).
std::string whyNotWritable(const std::string& path, bool openedReadOnly);

} // namespace db
