#pragma once

#include "EngineConnection.h"
#include "PgSession.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace db::pg {

// The engine of a products table on a PostgreSQL server, reached with a libpq
// connection string; `remoteTable` is the server table's name ("name" or
// "schema.name", as the server spells it), which the statements' tblProducts
// stands for.  Connects when made (see PgSession for the timeouts).  Changes
// (grid posts, commands that change data, and everything inside begin() and
// commit()) go on a second connection of their own, made at the first, so
// that a listing whose rows still arrive never holds them up.
class PgConnection : public EngineConnection {
public:
    // `wait`, when given, is told of a server slow to answer while connecting.
    PgConnection(const std::string& conninfo, const std::string& remoteTable,
                 StatementWait* wait = nullptr);

    std::unique_ptr<EngineStatement> prepare(std::string_view sql) override;
    std::unique_ptr<TableWriter> tableWriter(const std::string& table,
                                             std::vector<std::string> columns) override;

    void begin() override { changes().begin(); }
    void commit() override { changes().commit(); }
    void rollback() noexcept override
    {
        if (m_changes)
            m_changes->rollback();
    }
    bool inTransaction() const override { return m_changes && m_changes->inTransaction(); }

    void interrupt() noexcept override;
    void setWait(StatementWait* wait) override;

    const std::string& server() const { return m_session->server(); }
    // Empty when this role may change the table; otherwise why not, in a
    // sentence, so that the grid can say it at the first key.  Asked again
    // on every new connection (another server may answer there now), and a
    // refusal again when last asked a moment ago or more (a standby may have
    // been promoted, a right granted); the answer last had when the server
    // cannot be asked.
    std::string writeRefusal();
    static constexpr std::chrono::seconds RefusalKept{1};

private:
    std::string askWriteRefusal();
    PgSession& changes();

    std::shared_ptr<PgSession> m_session;
    std::string m_conninfo;
    std::shared_ptr<PgSession> m_changes; // made at the first change
    // Guards m_changes being made against interrupt() from another thread.
    mutable std::mutex m_changesMutex;
    StatementWait* m_wait = nullptr;
    std::optional<std::string> m_refusal;
    int m_refusalConnection = 0;
    std::chrono::steady_clock::time_point m_refusalAsked;
};

} // namespace db::pg
