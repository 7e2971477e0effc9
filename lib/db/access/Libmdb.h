#pragma once

// libmdb's header uses glib types without including glib itself when compiled
// as C++, so glib must come first.  Include libmdb only through this file.
// clang-format off
#include <glib.h>
#include <mdbtools.h>
// clang-format on

namespace db::access {

// Removes the environment variables that change how libmdb 1.0 reads a file
// (the text encoding it converts to, the folders it searches, debug options,
// the code page of old files), so that every file reads the same way for every
// user.  Called before every file is opened.
void useLibmdbDefaults();

} // namespace db::access
