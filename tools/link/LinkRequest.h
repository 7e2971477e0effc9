#pragma once

#include <string>
#include <vector>

namespace linker {

// What the command line asks for: computerdb-link [--upload] CONNECTION [DATA-FILE].
struct LinkRequest {
    bool help = false;
    bool upload = false;
    std::string connection;
    std::string dataFile; // the computerdb.accdb beside the tool when none is named
};

// Throws db::Error for an unknown option, a missing connection or too many
// arguments, and for a connection that holds a password (nothing is written then).
LinkRequest parseLinkCommandLine(const std::vector<std::string>& arguments,
                                 const std::string& programFolder);

std::string linkUsageText();

} // namespace linker
