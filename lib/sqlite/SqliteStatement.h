#pragma once

#include "EngineStatement.h"
#include "Statement.h"

namespace db {

class SqliteConnection;

// A statement of the SQLite engine.  Its rows are stepped straight into the
// row store, a slice per call; every step goes through the connection's wait
// and cancel handling.  A listing of one table's plain columns runs with the
// table's key put first in its select list, and each row carries it.
class SqliteStatement : public EngineStatement {
public:
    SqliteStatement(SqliteConnection& connection, std::string_view sql);

    int parameterCount() const override;
    void bindText(int index, std::string_view text) override;
    void bindNull(int index) override;

    bool changesData() const override { return m_changesData; }
    const std::vector<Column>& columns() const override { return m_columns; }
    int keyParts() const override { return m_keyParts; }

    size_t fetchInto(RowStore& store, size_t maxRows) override;
    bool done() const override { return m_done; }

    // The count is the engine's for the last statement that changed rows,
    // which need not be this one: a statement that only reads changed none.
    long long execute() override;

private:
    // The text as the connection last ran it with its key (setting
    // `keyParts`), when it keeps one, and otherwise as written.
    static Statement preparedOnce(SqliteConnection& connection, std::string_view sql,
                                  int& keyParts);
    // The kept text's columns are still its table's key and that table's columns.
    bool keyAsKept();
    // Runs the listing with its table's key first, when it can.
    void carryKeys(std::string_view sql);
    [[noreturn]] void failed(int rc);
    bool outsideTransactions() const;

    SqliteConnection& m_connection;
    int m_keyParts = 0; // before m_statement, which sets it
    Statement m_statement;
    bool m_changesData;
    std::vector<Column> m_columns; // the shown ones, after the key's
    bool m_done = false;
};

} // namespace db
