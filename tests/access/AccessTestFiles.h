#pragma once

#include <string>

namespace accesstest {

// A fixture file of tests/access/fixtures.
inline std::string fixture(const std::string& name)
{
    return std::string(CDB_ACCESS_FIXTURES) + "/" + name;
}

// Copies a fixture to `path`, so that a test can watch one file no one else uses.
void copyFile(const std::string& from, const std::string& to);

// The names in a folder, sorted, separated by spaces.
std::string folderListing(const std::string& folder);

} // namespace accesstest
