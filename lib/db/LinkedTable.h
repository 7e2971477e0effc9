#pragma once

#include "EngineConnection.h"
#include "StatementWait.h"

#include <memory>
#include <string>

namespace db {

// A link file: a SQLite database that holds no table tblProducts but the one
// row of tblProducts_link (connection TEXT NOT NULL, remote_table TEXT NOT
// NULL), which says where the products table lives: a libpq connection string
// (key=value pairs or a URI, never with a password) and the server table's name.
struct TableLink {
    std::string connection;
    std::string remoteTable;
};

constexpr const char* LinkTableName = "tblProducts_link";

// True when the SQLite database at `path` holds a link (a products table
// beside it too, which readTableLink() refuses); false for anything else, a
// file that cannot be read included.  Opens the file read-only.
bool isLinkFile(const std::string& path);

// Reads and checks the link in the link file at `path`.  Throws db::Error
// naming the file when it is no link file, its table does not hold exactly
// one row of two texts, or the connection holds a password (saying where
// credentials belong).
TableLink readTableLink(const std::string& path);

// The engine of a link file: reads its link (as readTableLink) and connects
// to the server, within the connection timeout, naming the server on failure.
// `wait`, when given, is told of a server slow to answer and may give up.
std::unique_ptr<EngineConnection> openLinkedTable(const std::string& path,
                                                  StatementWait* wait = nullptr);

// For an engine that openLinkedTable() made: empty when the server lets this
// role change the table, otherwise why not, in a sentence for the first key in
// the grid (as for a read-only file).  Empty for any other engine.
std::string linkedTableWriteRefusal(EngineConnection& engine);

} // namespace db
