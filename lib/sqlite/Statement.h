#pragma once

#include "Value.h"

#include <memory>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// A prepared statement: valid from construction to destruction.  Every call
// into SQLite is checked; failures throw db::Error naming the data file.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);

    sqlite3_stmt* handle() const { return m_stmt.get(); }
    sqlite3* connection() const { return m_db; }

    int parameterCount() const;
    void bindText(int index, std::string_view text);
    void bindNull(int index);
    void bindValue(int index, const Value& value);

    // Returns true while there is a row to read, false when done.
    bool step();
    // Makes the statement ready to run again; keeps the bindings.
    void reset() noexcept;
    void clearBindings() noexcept;

    int columnCount() const;
    Value columnValue(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const noexcept;
    };

    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
};

// Runs a statement without results, such as a PRAGMA or ROLLBACK.
void execute(sqlite3* db, std::string_view sql);

} // namespace db
