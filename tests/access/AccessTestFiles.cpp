/*
 * Filesystem helpers for the Access tests. copy_file with default options throws if the target
 * already exists. folderListing sorts the entry names so the listing does not depend on directory
 * order.
 */
#include "AccessTestFiles.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace accesstest {

void copyFile(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to);
}

std::string folderListing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names)
        listing += (listing.empty() ? "" : " ") + name;
    return listing;
}

} // namespace accesstest
