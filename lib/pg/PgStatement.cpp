#include "PgStatement.h"

#include "PgErrors.h"
#include "RowStore.h"
#include "Text.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace db::pg {

namespace {

// Built-in type numbers (pg_type.dat); they never change.
constexpr Oid BoolOid = 16, ByteaOid = 17, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, OidOid = 26,
              Float4Oid = 700, Float8Oid = 701, NumericOid = 1700;

bool failed(const PGresult* result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
}

} // namespace

CellKind cellKind(Oid type, bool fromTable)
{
    switch (type) {
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        return CellKind::Integer;
    case BoolOid:
        return CellKind::Boolean;
    case Float4Oid:
    case Float8Oid:
        return CellKind::Real;
    case NumericOid:
        // A computed number (an average, a maximum) is never posted back: it
        // shows as the file's engine shows it.
        return fromTable ? CellKind::ExactText : CellKind::Real;
    case ByteaOid:
        return CellKind::Blob;
    default:
        return CellKind::Text;
    }
}

PgStatement::PgStatement(std::shared_ptr<PgSession> session, std::string_view sql)
    : m_session(std::move(session))
    , m_statement(translateAccessSql(sql, m_session->table()))
    , m_params(static_cast<size_t>(m_statement.parameterCount))
{
    const PgResult description = m_session->describe(m_statement.sql);
    const PGresult* d = description.get();
    if (PQnparams(d) != m_statement.parameterCount)
        throw Error("The statement has " + std::to_string(PQnparams(d)) +
                    " parameters on the server, but " + std::to_string(m_statement.parameterCount) +
                    " markers");
    Oid common = InvalidOid;
    for (int c = 0; c < PQnfields(d); ++c) {
        Column column;
        column.name = PQfname(d, c);
        const Oid table = PQftable(d, c);
        const int attribute = PQftablecol(d, c);
        const bool fromTable = table != InvalidOid && attribute > 0;
        if (fromTable) {
            const TableInfo& info = m_session->tableInfo(table);
            const auto found = info.columns.find(attribute);
            column.declaredType = m_session->typeName(PQftype(d, c));
            column.database = info.schema;
            column.table = info.name;
            column.origin = found == info.columns.end() ? std::string() : found->second;
        }
        common = c == 0 || common == table ? table : InvalidOid;
        if (column.origin.empty())
            common = InvalidOid;
        m_columns.push_back(std::move(column));
        m_kinds.push_back(cellKind(PQftype(d, c), fromTable));
    }
    // A failed statement inside a transaction would end it, so none is tried there.
    if (common != InvalidOid && !m_statement.changesData && !m_session->inTransaction())
        carryKeys(common, d);
}

void PgStatement::carryKeys(Oid table, const PGresult* description)
{
    const std::vector<std::string>& key = m_session->tableInfo(table).key;
    if (key.empty())
        return;
    // The key goes first in the select list: "SELECT key, shown ...".
    const std::string& sql = m_statement.sql;
    size_t start = 0;
    while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start])))
        ++start;
    constexpr std::string_view Select = "SELECT";
    const size_t end = start + Select.size();
    if (!equalNoCase(std::string_view(sql).substr(start, Select.size()), Select) ||
        (end < sql.size() && !std::isspace(static_cast<unsigned char>(sql[end]))))
        return;
    std::string keyed = sql.substr(0, end);
    for (const std::string& name : key)
        keyed += " " + quotedIdentifier(name) + ",";
    keyed += sql.substr(end);
    PgResult keyedDescription;
    try {
        keyedDescription = m_session->describe(keyed);
    } catch (const Error& e) {
        // The server refuses the key where a row is not one table row
        // (GROUP BY, DISTINCT, a compound): the rows carry none, as before.
        if (e.kind() != ErrorKind::Other && e.kind() != ErrorKind::Refused)
            throw;
        return;
    }
    // The description decides: the key must be the table's own, the rest as shown.
    const PGresult* d = keyedDescription.get();
    const int parts = static_cast<int>(key.size());
    if (PQnfields(d) != PQnfields(description) + parts ||
        PQnparams(d) != m_statement.parameterCount)
        return;
    const TableInfo& info = m_session->tableInfo(table);
    for (int k = 0; k < parts; ++k) {
        const auto found = info.columns.find(PQftablecol(d, k));
        if (PQftable(d, k) != table || found == info.columns.end() ||
            found->second != key[static_cast<size_t>(k)])
            return;
    }
    for (int c = 0; c < PQnfields(description); ++c)
        if (PQftable(d, parts + c) != PQftable(description, c) ||
            PQftablecol(d, parts + c) != PQftablecol(description, c) ||
            PQftype(d, parts + c) != PQftype(description, c) ||
            std::string_view(PQfname(d, parts + c)) != PQfname(description, c))
            return;
    for (int k = 0; k < parts; ++k)
        m_keyKinds.push_back(cellKind(PQftype(d, k), true) == CellKind::Integer ? CellKind::Integer
                                                                                : CellKind::Text);
    m_statement.sql = std::move(keyed);
    m_keyParts = parts;
}

PgStatement::~PgStatement()
{
    m_session->dropStream(this);
    if (m_state == State::Streaming && !m_keptAll)
        // A listing given up is stopped on the server; a change runs to its end.
        m_session->discardResults(!m_statement.changesData);
}

void PgStatement::checkIndex(int index) const
{
    if (index < 1 || index > m_statement.parameterCount)
        throw Error("There is no parameter " + std::to_string(index) + " in the statement");
}

void PgStatement::bindText(int index, std::string_view text)
{
    checkIndex(index);
    m_params[static_cast<size_t>(index - 1)] = std::string(text);
}

void PgStatement::bindNull(int index)
{
    checkIndex(index);
    m_params[static_cast<size_t>(index - 1)].reset();
}

void PgStatement::keepRemainingRows()
{
    while (PgResult result = m_session->next()) {
        if (PQstatus(m_session->conn()) == CONNECTION_BAD) {
            // Told when the kept rows run out: by then the connection may be
            // another one, or fine again.
            if (PQresultStatus(result.get()) == PGRES_SINGLE_TUPLE)
                m_kept.push_back(std::move(result));
            m_keptLoss = connectionLost(m_session->conn(), m_session->server(),
                                        m_statement.changesData && !m_session->inTransaction());
            break;
        }
        m_kept.push_back(std::move(result));
    }
    m_keptAll = true;
}

PgResult PgStatement::nextResult()
{
    if (!m_kept.empty()) {
        PgResult result = std::move(m_kept.front());
        m_kept.pop_front();
        return result;
    }
    return m_keptAll ? PgResult() : m_session->next();
}

void PgStatement::endStream()
{
    m_state = State::Done;
    m_session->dropStream(this);
    if (!m_keptAll) {
        // The results after the last are read, so that the connection is free.
        while (PgResult rest = m_session->next())
            if (PQstatus(m_session->conn()) == CONNECTION_BAD)
                break;
    }
    m_kept.clear();
    m_keptAll = true;
}

size_t PgStatement::fetchInto(RowStore& store, size_t maxRows)
{
    if (m_state == State::Done)
        return 0;
    if (m_state == State::Ready) {
        m_session->send(m_statement.sql, m_params, true);
        m_state = State::Streaming;
        m_keptAll = false;
        m_keptLoss.reset();
        m_session->setStream(this);
    }
    size_t arrived = 0;
    while (arrived < maxRows) {
        // Only a result read now says anything of the connection: one kept
        // earlier is whole, whatever became of the connection since.
        const bool live = m_kept.empty() && !m_keptAll;
        PgResult result = nextResult();
        if (!result || sessionEnded(result.get()) ||
            (live && PQstatus(m_session->conn()) == CONNECTION_BAD)) {
            const bool transaction = m_session->inTransaction();
            endStream();
            // A listing whose connection died before its first row starts
            // again, once, on a new one; a change may have been made.
            if (m_state == State::Done && !m_resent && !m_statement.changesData && !transaction &&
                arrived == 0 && !m_gotRows) {
                m_resent = true;
                m_state = State::Ready;
                return fetchInto(store, maxRows);
            }
            if (m_keptLoss)
                throw *m_keptLoss;
            throw connectionLost(m_session->conn(), m_session->server(),
                                 m_statement.changesData && !transaction);
        }
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_SINGLE_TUPLE) {
            storeRow(store, result.get());
            m_gotRows = true;
            ++arrived;
            continue;
        }
        endStream();
        if (failed(result.get()))
            throw resultFailure(result.get(), m_session->server(), m_statement.changesData);
        break;
    }
    return arrived;
}

CellView PgStatement::keyPart(const PGresult* result, int part) const
{
    CellView view;
    if (PQgetisnull(result, 0, part))
        return view;
    const char* text = PQgetvalue(result, 0, part);
    const auto size = static_cast<size_t>(PQgetlength(result, 0, part));
    if (m_keyKinds[static_cast<size_t>(part)] == CellKind::Integer) {
        const auto [end, error] = std::from_chars(text, text + size, view.integer);
        if (error == std::errc() && end == text + size) {
            view.type = CellType::Integer;
            return view;
        }
    }
    // Any other key as the server's own text, which binds back as the same value.
    view.type = CellType::Text;
    view.text = std::string_view(text, size);
    return view;
}

void PgStatement::storeRow(RowStore& store, const PGresult* result) const
{
    RowStore::NewRow row = store.newRow();
    const int columns = store.columnCount();
    for (int c = 0; c < columns; ++c) {
        const int from = m_keyParts + c;
        if (PQgetisnull(result, 0, from)) {
            row.setNull(c);
            continue;
        }
        const char* text = PQgetvalue(result, 0, from);
        const auto size = static_cast<size_t>(PQgetlength(result, 0, from));
        switch (m_kinds[static_cast<size_t>(c)]) {
        case CellKind::Integer: {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(text, text + size, value);
            if (error == std::errc() && end == text + size)
                row.setInteger(c, value);
            else
                row.setText(c, text, size);
            break;
        }
        case CellKind::Boolean:
            row.setInteger(c, text[0] == 't' ? 1 : 0);
            break;
        case CellKind::Real:
            row.setReal(c, std::strtod(text, nullptr));
            break;
        case CellKind::Blob: {
            size_t length = 0;
            unsigned char* bytes =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
            if (!bytes)
                throw std::bad_alloc();
            try {
                row.setBlob(c, reinterpret_cast<const char*>(bytes), length);
            } catch (...) {
                PQfreemem(bytes);
                throw;
            }
            PQfreemem(bytes);
            break;
        }
        case CellKind::ExactText:
        case CellKind::Text:
            row.setText(c, text, size);
            break;
        }
    }
    for (int k = 0; k < m_keyParts; ++k)
        row.setKey(k, keyPart(result, k));
    row.add();
}

long long PgStatement::execute()
{
    if (m_state == State::Streaming)
        endStream();
    // A change on its own runs in a marked transaction of ours, so that a
    // COMMIT lost on the way is settled, with its settings.  A deadlock or
    // serialization failure committed nothing, so running it again is safe; a
    // lost connection never is.
    const bool ours = m_statement.changesData && !m_session->inTransaction();
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            if (ours)
                m_session->begin(true);
            m_session->send(m_statement.sql, m_params, false);
            const PgResult result = m_session->finish(m_statement.changesData, false);
            m_state = State::Ready;
            const char* count = PQcmdTuples(result.get());
            const long long changed = count && *count ? std::atoll(count) : 0;
            if (ours)
                m_session->commit();
            return changed;
        } catch (const Error& e) {
            m_state = State::Ready;
            if (ours)
                m_session->rollback();
            if (e.kind() != ErrorKind::Retry || attempt == Attempts || m_session->inTransaction())
                throw;
        }
    }
}

} // namespace db::pg
