/*
 * Routes statements between two sessions on the same server and table. Reads go to m_session, made
 * at construction. Changes, transaction steps and table writes go to m_changes, which is made
 * lazily from the same connection string. interrupt() reaches both sessions, and setWait passes
 * the wait on to both. writeRefusal keeps the answer to a rights check, valid for the connection
 * it was asked on and, for a refusal, for a short time.
 */
#include "PgConnection.h"

#include "AccessDialect.h"
#include "DbError.h"
#include "PgStatement.h"
#include "PgTableWriter.h"
#include "Text.h"

namespace db::pg {

PgConnection::PgConnection(const std::string& conninfo, const std::string& remoteTable,
                           StatementWait* wait)
    : m_session(std::make_shared<PgSession>(conninfo, remoteTable, wait))
    , m_conninfo(conninfo)
    , m_wait(wait)
{
}

PgSession& PgConnection::changes()
{
    // The session connects outside the lock, which may take seconds. Only storing the pointer is
    // guarded, so interrupt() on another thread sees either no session or a complete one.
    if (!m_changes) {
        auto made = std::make_shared<PgSession>(m_conninfo, m_session->remoteTable(), m_wait);
        const std::lock_guard lock(m_changesMutex);
        m_changes = std::move(made);
    }
    return *m_changes;
}

void PgConnection::interrupt() noexcept
{
    // m_session always exists, since the constructor makes it; only m_changes needs the check.
    m_session->interrupt();
    const std::lock_guard lock(m_changesMutex);
    if (m_changes)
        m_changes->interrupt();
}

void PgConnection::setWait(StatementWait* wait)
{
    m_wait = wait;
    m_session->setWait(wait);
    // A change session made later also gets this wait, because changes() passes m_wait, which is
    // stored first.
    if (m_changes)
        m_changes->setWait(wait);
}

std::unique_ptr<EngineStatement> PgConnection::prepare(std::string_view sql)
{
    // Inside an open transaction every statement, reads included, goes to the changes connection,
    // so it sees the transaction's own rows. Otherwise the translated statement decides. It is
    // translated here only to classify it: PgStatement is given the raw text.
    const bool change = inTransaction() || translateAccessSql(sql, m_session->table()).changesData;
    if (!change)
        return std::make_unique<PgStatement>(m_session, sql);
    // After this call m_changes is set, so the statement below never gets a null session.
    changes();
    return std::make_unique<PgStatement>(m_changes, sql);
}

std::unique_ptr<TableWriter> PgConnection::tableWriter(const std::string& table,
                                                       std::vector<std::string> columns)
{
    // A result names the table without its schema: the linked table is the one
    // the link names.
    const std::string& remote = m_session->remoteTable();
    // For example, with the remote table "shop.products", a result naming "shop.products" or
    // "products" is written through the session's already-quoted table name. Any other name is
    // quoted as a single identifier.
    const auto dot = remote.find_last_of('.');
    const std::string last = dot == std::string::npos ? remote : remote.substr(dot + 1);
    const std::string name =
        table == remote || table == last ? m_session->table() : quotedIdentifier(table);
    changes();
    return std::make_unique<PgTableWriter>(m_changes, name, std::move(columns));
}

std::string PgConnection::writeRefusal()
{
    const auto now = std::chrono::steady_clock::now();
    // A cached answer counts only on the connection it was asked on. An empty answer, meaning
    // writes are allowed, lasts until the connection changes. A refusal is asked again once
    // RefusalKept (one second) has passed.
    const bool fresh = m_refusal && m_refusalConnection == m_session->connectionNumber() &&
                       (m_refusal->empty() || now - m_refusalAsked < RefusalKept);
    if (fresh)
        return *m_refusal;
    try {
        m_refusal = askWriteRefusal();
    } catch (const Error&) {
        if (!m_refusal)
            throw;
        return *m_refusal;
    }
    // The question may itself have connected again.
    m_refusalConnection = m_session->connectionNumber();
    // The time before asking is stored, so the one-second window also covers the time spent
    // asking.
    m_refusalAsked = now;
    return *m_refusal;
}

std::string PgConnection::askWriteRefusal()
{
    // One row of six booleans. Columns 0 to 2 are the table rights, 3 is standby, 4 is whether the
    // outcome-marks table exists, and 5 is the rights on it. coalesce turns a missing marks table
    // into false rather than null.
    const PgResult result =
        m_session->run("SELECT has_table_privilege($1::regclass, 'UPDATE'), "
                       "has_table_privilege($1::regclass, 'INSERT'), "
                       "has_table_privilege($1::regclass, 'DELETE'), pg_is_in_recovery(), "
                       "to_regclass($2) IS NOT NULL, "
                       "coalesce(has_table_privilege(to_regclass($2), 'SELECT') AND "
                       "has_table_privilege(to_regclass($2), 'INSERT') AND "
                       "has_table_privilege(to_regclass($2), 'DELETE'), false)",
                       {m_session->table(), m_session->outcomeMarks()});
    // libpq's text format gives a boolean as "t" or "f", so the first character decides.
    auto yes = [&](int c) { return PQgetvalue(result.get(), 0, c)[0] == 't'; };
    const std::string server = quoted(m_session->server());
    // The checks run in order, so a standby is reported as such even when the rights are also
    // missing.
    if (yes(3))
        return "The server " + server +
               " is a read-only copy (a standby), so changes cannot be saved. Link the primary "
               "server instead";
    if (!(yes(0) && yes(1) && yes(2)))
        return "Your role on the server " + server + " may not change the table " +
               m_session->table() +
               ", so changes cannot be saved. Ask the server's administrator for the rights "
               "UPDATE, INSERT and DELETE on it";
    if (!yes(4))
        return "The server " + server + " holds no table " + m_session->outcomeMarks() +
               ", which tells after a lost connection whether a change was saved, so changes "
               "cannot be saved. Ask the server's administrator to make it (computerdb-link "
               "--upload makes it beside the products table)";
    if (!yes(5))
        return "Your role on the server " + server + " may not write to the table " +
               m_session->outcomeMarks() +
               ", which tells after a lost connection whether a change was saved, so changes "
               "cannot be saved. Ask the server's administrator for the rights SELECT, INSERT "
               "and DELETE on it";
    return {};
}

} // namespace db::pg
