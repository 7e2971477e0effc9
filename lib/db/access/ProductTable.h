#pragma once

#include "ProductReader.h"
#include "SqliteHandles.h"
#include "Statement.h"

#include <string>

namespace db::access {

// Makes a new database at `path` (":memory:" for one in memory) holding the
// program's schema, with no rows.
SqliteHandle createProductDatabase(const std::string& path);
// The same schema in an empty database already open.
void createProductTable(sqlite3* db, const std::string& name);

// Adds products to tblProducts of a database made with our schema, all in one
// transaction that the caller begins and commits.
class ProductInserter {
public:
    explicit ProductInserter(sqlite3* db);
    // Throws db::Error naming the product when our schema refuses the row (a
    // code given twice, in any letter case).
    void insert(const ProductRow& row);

private:
    Statement m_insert;
};

} // namespace db::access
