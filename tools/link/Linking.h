#pragma once

#include "LinkRequest.h"

#include <string>
#include <vector>

namespace linker {

struct LinkResult {
    std::string dataFile; // where the link now is (links resolved)
    std::string backup;   // the original data file's new name; empty when there was none
    std::string server;
    std::string tlsWarning;
    bool createdTable = false;
    // The data file held only the package's sample products, kept in the backup.
    bool onlySample = false;
    size_t uploaded = 0;
    std::string checksum; // of the copied rows, as on both sides
    std::vector<std::string> removedTemporaries;
};

// The server table a link made by this tool names.
constexpr const char* RemoteTable = "tblproducts";

// Does what the request asks (see linkUsageText()).  The data file is replaced
// by the link only when everything before succeeded, and never shows half
// made; with --upload the server's rows are committed only once checked.
// Throws db::Error saying what to do.
LinkResult linkDataFile(const LinkRequest& request);

} // namespace linker
