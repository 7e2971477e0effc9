#include "TADOQuery.h"

#include "DataSetObserver.h"
#include "DbError.h"
#include "EngineConnection.h"
#include "OutOfMemory.h"
#include "SlabPool.h"
#include "StatementGuard.h"
#include "TADOConnection.h"
#include "Text.h"

#include <algorithm>
#include <exception>

namespace db {

TADOQuery::TADOQuery(TADOConnection& connection)
    : m_connection(connection)
{
    m_connection.attach(this);
}

TADOQuery::~TADOQuery()
{
    discardRowSet();
    m_prepared.reset();
    m_connection.detach(this);
    for (DataSetObserver* observer : std::vector(m_observers))
        observer->dataSetDestroyed();
}

void TADOQuery::setSQL(const std::string& text)
{
    m_connection.requireIdle();
    Close();
    MarkedStatement marked = reportingMemory([&] { return replaceParameterMarkers(text); });
    m_prepared.reset();
    // The engine describes parameters by count only; preparing here also
    // means the statement is compiled once.  Failures show at Open or ExecSQL.
    try {
        // Open looks again whether the file at the path is still the one
        // connected to, and a new connection drops this statement.
        if (!m_connection.Connected())
            m_connection.Open();
        auto prepared = m_connection.engine()->prepare(marked.sql);
        if (prepared->parameterCount() == static_cast<int>(marked.names.size()))
            m_prepared = std::move(prepared);
    } catch (const std::exception&) {
    }
    reportingMemory([&] {
        m_parameters.reset(marked.names);
        m_sql = text;
    });
    m_marked = std::move(marked);
}

std::unique_ptr<EngineStatement> TADOQuery::preparedStatement()
{
    m_connection.Open();
    m_connection.endOpenTransaction();
    std::unique_ptr<EngineStatement> statement = std::move(m_prepared);
    if (!statement) {
        try {
            statement = m_connection.engine()->prepare(m_marked.sql);
        } catch (const Error& e) {
            if (e.kind() == ErrorKind::Refused)
                throw Error(GuardedStatementMessage, e.code(), e.kind());
            throw;
        }
    }
    // Values go by position: one place more or less on the engine's side (a "?"
    // or "@x" it takes for a parameter) would put every value after it in the
    // wrong column.
    const int engineCount = statement->parameterCount();
    if (engineCount != m_parameters.Count())
        throw Error("The statement was not run: the engine takes " + std::to_string(engineCount) +
                    " parameter(s) in it, but it has " + std::to_string(m_parameters.Count()) +
                    " marker(s) (\":name\"), so the values could reach the wrong places");
    if (statement->changesData()) {
        const std::string refusal = m_connection.WriteRefusal();
        if (!refusal.empty())
            throw Error(refusal);
    }
    for (int i = 0; i < m_parameters.Count(); ++i) {
        const auto& value = m_parameters[i].Value();
        if (value)
            statement->bindText(i + 1, *value);
        else
            statement->bindNull(i + 1);
    }
    return statement;
}

void TADOQuery::Open()
{
    m_connection.requireIdle();
    Close();
    reportingMemory([&] { openRows(); });
}

void TADOQuery::openRows()
{
    std::unique_ptr<EngineStatement> statement = preparedStatement();
    if (statement->columns().empty())
        throw Error("The statement returns no rows; it cannot be opened as a listing");
    // Asked at every edit: the check of the whole file may find it damaged
    // while these rows are shown.
    auto rowSet =
        std::make_unique<RowSet>(*m_connection.engine(), std::move(statement),
                                 [&connection = m_connection] { return connection.EditRefusal(); });
    rowSet->setWriteCheck([this] { m_connection.requireSameFile(); });
    rowSet->setFailureWording([this](const Error& e) { return m_connection.explained(e); });
    rowSet->setWriteScope([this](const std::function<void()>& write) {
        m_connection.runChange([&] {
            write();
            return true;
        });
    });
    // Rows read before a failure are shown, and the failure said once; with
    // none read the open has failed and the query stays closed.
    std::exception_ptr failure;
    try {
        rowSet->fetch(FirstFetch);
    } catch (const std::exception&) {
        if (rowSet->rowCount() == 0)
            throw;
        failure = std::current_exception();
    }
    // Observers learn of these first rows from the opening itself.
    rowSet->setObservers(&m_observers);
    m_rowSet = std::move(rowSet);
    for (DataSetObserver* observer : std::vector(m_observers))
        observer->dataSetOpened();
    if (failure)
        std::rethrow_exception(failure);
}

long long TADOQuery::ExecSQL()
{
    m_connection.requireIdle();
    Close();
    SlabPool::settle(); // no result follows to use the closed one's memory
    std::unique_ptr<EngineStatement> statement =
        reportingMemory([&] { return preparedStatement(); });
    if (statement->changesData())
        return m_connection.runChange([&] { return execute(*statement); });
    return execute(*statement);
}

long long TADOQuery::execute(EngineStatement& statement)
{
    try {
        return statement.execute();
    } catch (const Error& e) {
        // A failed statement rolls itself back; a transaction it leaves open must not linger.
        m_connection.endOpenTransaction();
        if (e.kind() == ErrorKind::Cancelled)
            throw Error(statement.changesData()
                            ? "The command was cancelled before it finished, so nothing was "
                              "saved: the data file " +
                                  quoted(m_connection.dataFile()) + " is as it was"
                            : "The command was cancelled before it finished",
                        e.code(), e.kind());
        throw m_connection.explained(e);
    } catch (...) {
        m_connection.endOpenTransaction();
        throw;
    }
}

void TADOQuery::Close()
{
    if (!m_rowSet)
        return;
    m_connection.requireIdle();
    for (DataSetObserver* observer : std::vector(m_observers))
        observer->dataSetUpdateRecord();
    // Only a change still to be saved needs the file at the path to be the one
    // the rows were read from; they go either way.  (Looking the file up costs
    // about a tenth of reading a screen of rows.)
    if (m_rowSet->pending() && m_connection.FileReplaced()) {
        // Nothing of these rows can reach the file now at the path; they go,
        // and the change being made to one is reported lost.
        const bool modified = m_rowSet->Modified();
        discardRowSet();
        if (modified)
            m_connection.requireSameFile();
        return;
    }
    m_rowSet->CheckBrowseMode();
    discardRowSet();
}

void TADOQuery::discardRowSet() noexcept
{
    if (!m_rowSet)
        return;
    for (DataSetObserver* observer : std::vector(m_observers))
        observer->dataSetClosing();
    m_rowSet.reset();
}

void TADOQuery::connectionClosing() noexcept
{
    discardRowSet();
    m_prepared.reset();
}

void TADOQuery::addObserver(DataSetObserver* observer)
{
    m_observers.push_back(observer);
}

void TADOQuery::removeObserver(DataSetObserver* observer) noexcept
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

} // namespace db
