#pragma once

#include "AccessDialect.h"
#include "CellView.h"
#include "DbError.h"
#include "EngineStatement.h"
#include "PgSession.h"

#include <deque>
#include <memory>
#include <optional>

namespace db::pg {

// How a column's server text lands in the row store.
enum class CellKind : unsigned char {
    Integer,
    Boolean,
    Real,
    // A table's numeric column keeps the server's own text, so that a post
    // binds back exactly what was read; the grid shows it as a number.
    ExactText,
    Blob,
    Text
};

// One statement of the program on the server, translated from the Access
// dialect; a listing of one table's columns brings the table's primary key
// along, first in its select list, and each row carries it hidden.  Described (parsed, its columns
// known) when made; run when first fetched or executed.  Rows come one at a time (single-row mode)
// straight into the row store, so the first arrive as fast as from a file.
class PgStatement : public EngineStatement, private RowStream {
public:
    PgStatement(std::shared_ptr<PgSession> session, std::string_view sql);
    ~PgStatement() override;

    int parameterCount() const override { return m_statement.parameterCount; }
    void bindText(int index, std::string_view text) override;
    void bindNull(int index) override;
    bool changesData() const override { return m_statement.changesData; }
    const std::vector<Column>& columns() const override { return m_columns; }
    int keyParts() const override { return m_keyParts; }
    size_t fetchInto(RowStore& store, size_t maxRows) override;
    bool done() const override { return m_state == State::Done; }
    long long execute() override;

    const std::string& serverSql() const { return m_statement.sql; }

private:
    enum class State { Ready, Streaming, Done };

    // Runs the listing of `table`'s columns with the table's key first, when
    // the server's description of that shows the same columns after it.
    void carryKeys(Oid table, const PGresult* description);
    CellView keyPart(const PGresult* result, int part) const;
    void keepRemainingRows() override;
    PgResult nextResult();
    void endStream();
    void storeRow(RowStore& store, const PGresult* result) const;
    void checkIndex(int index) const;

    std::shared_ptr<PgSession> m_session;
    ServerStatement m_statement;
    Params m_params;
    std::vector<Column> m_columns;
    std::vector<CellKind> m_kinds;
    int m_keyParts = 0; // result columns before the shown ones
    std::vector<CellKind> m_keyKinds;
    State m_state = State::Ready;
    // Results that arrived while the connection was needed elsewhere.
    std::deque<PgResult> m_kept;
    bool m_keptAll = false;
    // The connection was lost while the results were kept: said after the last.
    std::optional<Error> m_keptLoss;
    bool m_gotRows = false;
    bool m_resent = false;
};

// The kind of a result column of `type`; `fromTable` for a table's own column.
CellKind cellKind(Oid type, bool fromTable);

} // namespace db::pg
