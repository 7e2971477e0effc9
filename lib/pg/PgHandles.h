/*
 * Binds each libpq object to its matching release call, so a unique_ptr frees it once, when it
 * goes out of scope or is reset. Connections, results, cancel handles and parsed option lists each
 * get their own alias.
 */
#pragma once

#include <libpq-fe.h>
#include <memory>

namespace db::pg {

struct PgConnCloser {
    void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct PgResultCloser {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
struct PgCancelCloser {
    void operator()(PGcancel* cancel) const noexcept { PQfreeCancel(cancel); }
};
struct PgConninfoCloser {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};

using PgConnHandle = std::unique_ptr<PGconn, PgConnCloser>;
using PgResult = std::unique_ptr<PGresult, PgResultCloser>;
using PgCancelHandle = std::unique_ptr<PGcancel, PgCancelCloser>;
using PgConninfo = std::unique_ptr<PQconninfoOption, PgConninfoCloser>;

} // namespace db::pg
