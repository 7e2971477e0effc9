#pragma once

#include <string>

namespace faults {

// Reads an Access file as far as the program and the converter ever do:
// every row of every user table, then the products as the program copies them
// when the file has them.  Returns "" when everything was read, else the
// message of the db::Error that refused it; any other exception goes on.
std::string readAccessFile(const std::string& path);

// Whether a refusal says what is wrong with which file and what to do: a
// quoted name and the way to mend it in Access.
bool isSpecificRefusal(const std::string& message);

} // namespace faults
