#include "ProductTable.h"

#include "DbError.h"
#include "SchemaSql.h"

#include <type_traits>

namespace db::access {

SqliteHandle createProductDatabase(const std::string& path)
{
    SqliteHandle db = openSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 "Cannot create the database \"" + path + "\"");
    executeSql(db.get(), SchemaSql, "Cannot create the products table in \"" + path + "\"");
    return db;
}

ProductInserter::ProductInserter(sqlite3* db)
    : m_db(db)
    , m_insert(prepareSql(db,
                          "INSERT INTO tblProducts (code, category, item, warranty, price, stock, "
                          "sale) VALUES (?, ?, ?, ?, ?, ?, ?)",
                          "Cannot prepare the copy of the products"))
{
}

void ProductInserter::insert(const ProductRow& row)
{
    sqlite3_stmt* statement = m_insert.get();
    sqlite3_reset(statement);
    for (size_t i = 0; i < row.size(); ++i)
        bindValue(statement, static_cast<int>(i) + 1, row[i]);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE)
        return;
    const std::string code = std::get<std::string>(row[0]);
    std::string reason = sqlite3_errmsg(m_db);
    sqlite3_reset(statement);
    if ((rc & 0xff) == SQLITE_CONSTRAINT &&
        sqlite3_extended_errcode(m_db) == SQLITE_CONSTRAINT_PRIMARYKEY)
        throw Error("The code \"" + code +
                        "\" is given to more than one product (letter case aside), but each "
                        "product needs its own. Change the code of one of them in Microsoft "
                        "Access and try again",
                    rc);
    throw Error("The product \"" + code + "\" cannot be copied: " + reason, rc);
}

void bindValue(sqlite3_stmt* statement, int index, const Value& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                sqlite3_bind_null(statement, index);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                sqlite3_bind_int64(statement, index, v);
            else if constexpr (std::is_same_v<T, double>)
                sqlite3_bind_double(statement, index, v);
            else if constexpr (std::is_same_v<T, std::string>)
                sqlite3_bind_text(statement, index, v.data(), static_cast<int>(v.size()),
                                  SQLITE_TRANSIENT);
            else
                sqlite3_bind_blob(statement, index, v.bytes.data(),
                                  static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
        },
        value);
}

} // namespace db::access
