#pragma once

#include "EngineConnection.h"
#include "PgSession.h"

#include <chrono>
#include <memory>
#include <optional>

namespace db::pg {

// The engine of a products table on a PostgreSQL server, reached with a libpq
// connection string; `remoteTable` is the server table's name ("name" or
// "schema.name", as the server spells it), which the statements' tblProducts
// stands for.  Connects when made (see PgSession for the timeouts).
class PgConnection : public EngineConnection {
public:
    // `wait`, when given, is told of a server slow to answer while connecting.
    PgConnection(const std::string& conninfo, const std::string& remoteTable,
                 StatementWait* wait = nullptr);

    std::unique_ptr<EngineStatement> prepare(std::string_view sql) override;
    std::unique_ptr<TableWriter> tableWriter(const std::string& table,
                                             std::vector<std::string> columns) override;

    void begin() override { m_session->begin(); }
    void commit() override { m_session->commit(); }
    void rollback() noexcept override { m_session->rollback(); }
    bool inTransaction() const override { return m_session->inTransaction(); }

    void interrupt() noexcept override { m_session->interrupt(); }
    void setWait(StatementWait* wait) override { m_session->setWait(wait); }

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

    std::shared_ptr<PgSession> m_session;
    std::optional<std::string> m_refusal;
    int m_refusalConnection = 0;
    std::chrono::steady_clock::time_point m_refusalAsked;
};

} // namespace db::pg
