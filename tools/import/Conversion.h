#pragma once

#include "ProductChecksum.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace importer {

// Reports how far a step has come: its name, the rows done and the rows expected.
using Progress = std::function<void(const std::string& step, size_t done, size_t total)>;

struct Conversion {
    std::string source;
    std::string target;
    std::string backup; // empty when the original keeps its name
    // Temporaries of conversions that were cut off, found beside the target and removed.
    std::vector<std::string> removedTemporaries;
    ProductChecksum checksum;
    std::vector<std::string> ignoredColumns;
    std::vector<std::string> inexactPrices;
};

// Converts tblProducts of the Access file `source` into a new file of our
// format at `target`.  The new file is written unseen (see StagedFile), read
// back and compared with a second reading of the source (row count and a
// checksum of every value), and only then given its name.  An existing target
// is never replaced, except the source itself: then the original is first kept
// under a backup name beside the real file (links resolved), its bytes
// untouched, and the real file is replaced, never a link to it.  The source is only ever read.
// Throws db::Error saying what to do; nothing is left behind on failure.
Conversion convertAccessFile(const std::string& source, const std::string& target,
                             const Progress& progress = {});

} // namespace importer
