#pragma once

#include "EngineConnection.h"

namespace db {

// A transaction of an engine connection: begun when made, rolled back when it
// goes without commit(), so that no failure leaves one open.
class Transaction {
public:
    explicit Transaction(EngineConnection& connection)
        : m_connection(connection)
    {
        m_connection.begin();
    }
    ~Transaction()
    {
        if (!m_committed)
            m_connection.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit()
    {
        m_connection.commit();
        m_committed = true;
    }

private:
    EngineConnection& m_connection;
    bool m_committed = false;
};

} // namespace db
