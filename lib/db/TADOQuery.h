#pragma once

#include "ParameterMarkers.h"
#include "RowSet.h"
#include "TParameters.h"

#include <memory>
#include <string>
#include <vector>

namespace db {

class DataSetObserver;
class EngineStatement;
class TADOConnection;

// The program's shared query: a statement text with ":name" parameter markers,
// its parameters, and while open the row set it returned.
class TADOQuery {
public:
    // How many rows Open reads before it returns: a screenful of a maximised
    // window; the rest arrives in the background.
    static constexpr size_t FirstFetch = 50;

    explicit TADOQuery(TADOConnection& connection);
    ~TADOQuery();
    TADOQuery(const TADOQuery&) = delete;
    TADOQuery& operator=(const TADOQuery&) = delete;

    TADOConnection& Connection() const { return m_connection; }

    const std::string& SQL() const { return m_sql; }
    // Closes the query, derives the parameters from the markers and asks the
    // engine to prepare the statement; a failure to prepare is not reported here.
    void setSQL(const std::string& text);
    // The text sent to the engine: markers replaced by "?".
    const std::string& engineSQL() const { return m_marked.sql; }

    TParameters& Parameters() { return m_parameters; }
    TParameter& ParamByName(const std::string& name) { return m_parameters.ParamByName(name); }

    // Rows read before a failure stay open and shown; the failure is still thrown.
    void Open();
    // Runs a statement without rows; returns the number of rows it changed.
    long long ExecSQL();
    // Posts a pending change of the row set first; if that fails the query stays open.
    void Close();
    bool Active() const { return m_rowSet != nullptr; }
    RowSet* rowSet() const { return m_rowSet.get(); }

    void addObserver(DataSetObserver* observer);
    void removeObserver(DataSetObserver* observer) noexcept;

private:
    friend class TADOConnection;
    void connectionClosing() noexcept;
    void discardRowSet() noexcept;
    std::unique_ptr<EngineStatement> preparedStatement();
    void openRows();
    // Runs `statement`, its failure worded for the user.
    long long execute(EngineStatement& statement);

    TADOConnection& m_connection;
    std::string m_sql;
    MarkedStatement m_marked;
    TParameters m_parameters;
    std::unique_ptr<EngineStatement> m_prepared;
    std::unique_ptr<RowSet> m_rowSet;
    std::vector<DataSetObserver*> m_observers;
};

} // namespace db
