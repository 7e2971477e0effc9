/*
 * Copies every row of a ProductReader into SQLite inside one explicit transaction and reports
 * progress after each insert. Any exception rolls the transaction back and is rethrown.
 */
#include "ProductCopy.h"

#include "ProductReader.h"
#include "ProductTable.h"

namespace db::access {

size_t copyProducts(ProductReader& reader, sqlite3* db, const RowProgress& progress)
{
    executeSql(db, "BEGIN", "Cannot start the copy of the products");
    try {
        ProductInserter inserter(db);
        ProductRow row;
        size_t count = 0;
        while (reader.next(row)) {
            inserter.insert(row);
            ++count;
            if (progress)
                progress(count);
        }
        executeSql(db, "COMMIT", "Cannot finish the copy of the products");
        return count;
    } catch (...) {
        // Its result is ignored, so the exception that caused the rollback is the one that
        // propagates.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace db::access
