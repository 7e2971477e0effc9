#pragma once

#include <string>
#include <vector>

namespace importer {

// What the command line asks for.  With no file named, the source is the
// computerdb.accdb beside the program and the target is that same name: the
// file is converted in place and the Access original kept as a backup.  With
// one file, that file is converted into the computerdb.accdb beside the program.
struct Request {
    bool help = false;
    std::string source;
    std::string target;
};

// Throws db::Error for an unknown option or too many files.
Request parseCommandLine(const std::vector<std::string>& arguments,
                         const std::string& programFolder);

std::string usageText();

} // namespace importer
