/*
 * Reads link files, which are SQLite databases whose tblProducts_link row names a server
 * connection and a remote table. isLinkFile probes a file without raising errors. readTableLink
 * checks the link's shape and turns each problem into an error that names the file.
 * openLinkedTable builds a pg::PgConnection from the checked link, and linkedTableWriteRefusal
 * asks such a connection whether writes are allowed.
 */
#include "LinkedTable.h"

#include "DbError.h"
#include "LinkConnection.h"
#include "PgConnection.h"
#include "SqliteHandles.h"
#include "Statement.h"
#include "Text.h"

namespace db {

namespace {

// Matches the name case-insensitively against the schema; a table exists exactly when the first
// step yields a row.
bool hasTable(sqlite3* file, const char* name)
{
    Statement s(file, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 "
                      "COLLATE NOCASE");
    s.bindText(1, name);
    return s.step();
}

SqliteHandle openReadOnly(const std::string& path)
{
    return openSqlite(path, SQLITE_OPEN_READONLY, "Cannot read the data file " + quoted(path));
}

} // namespace

bool isLinkFile(const std::string& path)
{
    try {
        // Any failure to open or query the file is caught below and reported as no link.
        const SqliteHandle file = openReadOnly(path);
        // One that holds the products table beside its link is a link too, so
        // that opening it is refused instead of showing the local table.
        return hasTable(file.get(), LinkTableName);
    } catch (const Error&) {
        return false;
    }
}

TableLink readTableLink(const std::string& path)
{
    const SqliteHandle file = openReadOnly(path);
    const std::string name = quoted(path);
    // The products table is checked first, so a file holding both is refused before its link is
    // read.
    if (hasTable(file.get(), "tblProducts"))
        throw Error("The data file " + name +
                    " holds both the products table and a link to one on a server. Remove "
                    "one of them (with computerdb-link, the products go to the server first)");
    if (!hasTable(file.get(), LinkTableName))
        throw Error("The data file " + name + " holds no products table and no link to one");
    std::unique_ptr<Statement> read;
    try {
        // Preparing the select fails when either column is missing, and that failure is reworded
        // as a damaged link.
        read = std::make_unique<Statement>(file.get(),
                                           "SELECT connection, remote_table FROM tblProducts_link");
    } catch (const Error&) {
        throw Error("The data file " + name +
                    " holds a link to a products table on a database server (tblProducts_link), "
                    "but the link lacks its columns connection and remote_table. Make the link "
                    "again with computerdb-link");
    }
    Statement& rows = *read;
    TableLink link;
    int count = 0;
    // Every row is counted and checked, and the last one is kept; the count test below then
    // insists on one row. For example, two rows give count 2 and the error "not 2".
    while (rows.step()) {
        ++count;
        const Value connection = rows.columnValue(0);
        const Value table = rows.columnValue(1);
        const auto* c = std::get_if<std::string>(&connection);
        const auto* t = std::get_if<std::string>(&table);
        // NULL, numeric or blob values fail get_if, and empty texts are refused too.
        if (!c || !t || c->empty() || t->empty())
            throw Error("The link in the data file " + name +
                        " must give a connection and a table name as texts. Make the link "
                        "again with computerdb-link");
        link = {*c, *t};
    }
    if (count != 1)
        throw Error("The link in the data file " + name + " must hold exactly one row, not " +
                    std::to_string(count) + ". Make the link again with computerdb-link");
    try {
        pg::requireNoPassword(link.connection);
    } catch (const Error& e) {
        // The server's refusal is prefixed with the file name, keeping its code and kind.
        throw Error("The link in the data file " + name + " is refused. " + e.what(), e.code(),
                    e.kind());
    }
    return link;
}

std::unique_ptr<EngineConnection> openLinkedTable(const std::string& path, StatementWait* wait)
{
    const TableLink link = readTableLink(path);
    return std::make_unique<pg::PgConnection>(link.connection, link.remoteTable, wait);
}

std::string linkedTableWriteRefusal(EngineConnection& engine)
{
    // Any engine that is not a PgConnection yields an empty refusal.
    auto* server = dynamic_cast<pg::PgConnection*>(&engine);
    return server ? server->writeRefusal() : std::string();
}

} // namespace db
