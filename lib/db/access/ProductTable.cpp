/*
 * Creates the product database and its schema, and inserts rows through one prepared statement
 * that is reset and rebound for each row. A failed step is rethrown as an Error that names the
 * product's code and keeps the SQLite error code.
 */
#include "ProductTable.h"

#include "DbError.h"
#include "SchemaSql.h"

namespace db::access {

SqliteHandle createProductDatabase(const std::string& path)
{
    SqliteHandle db = openSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 "Cannot create the database \"" + path + "\"");
    createProductTable(db.get(), "\"" + path + "\"");
    return db;
}

void createProductTable(sqlite3* db, const std::string& name)
{
    executeSql(db, SchemaSql, "Cannot create the products table in " + name);
}

ProductInserter::ProductInserter(sqlite3* db)
    : m_insert(db, "INSERT INTO tblProducts (code, category, item, warranty, price, stock, "
                   "sale) VALUES (?, ?, ?, ?, ?, ?, ?)")
{
}

void ProductInserter::insert(const ProductRow& row)
{
    // Resetting first lets the statement run again after the previous row's step.
    m_insert.reset();
    for (size_t i = 0; i < row.size(); ++i)
        m_insert.bindValue(static_cast<int>(i) + 1, row[i]);
    try {
        m_insert.step();
    } catch (const Error& e) {
        // This holds for rows from ProductReader, whose code column always maps to non-null text.
        const std::string code = std::get<std::string>(row[0]);
        // A primary-key violation is reported as a code given to more than one product.
        if (e.code() == SQLITE_CONSTRAINT_PRIMARYKEY)
            throw Error("The code \"" + code +
                            "\" is given to more than one product (letter case aside), but each "
                            "product needs its own. Change the code of one of them in Microsoft "
                            "Access and try again",
                        e.code());
        throw Error("The product \"" + code + "\" cannot be copied: " + e.what(), e.code());
    }
}

} // namespace db::access
