#pragma once

#include "DbError.h"
#include "StatementWait.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace db {

class DataFile;
class EngineConnection;
class IntegrityCheck;
class TADOQuery;

// The program's one connection to its data file.  The connection string names
// the provider and the data file; the provider of the Access engine maps to our
// SQLite engine.  Open never creates a file: the file must exist and be a
// database.  While open, `engine()` is a live connection of that engine.
// Every wait of its statements passes through here on its way to the
// StatementWait, so that nothing uses the connection while one is shown.
class TADOConnection : private StatementWait {
public:
    static constexpr const char* Provider = "Microsoft.ACE.OLEDB.12.0";

    TADOConnection();
    ~TADOConnection() override;
    TADOConnection(const TADOConnection&) = delete;
    TADOConnection& operator=(const TADOConnection&) = delete;

    const std::string& ConnectionString() const { return m_connectionString; }
    // A value equal to the one held is ignored; a different one closes the connection first.
    void setConnectionString(const std::string& connectionString);

    // Does nothing when already open on the file now at the path; when that
    // file was replaced, moved or deleted, closes and opens whatever is there
    // now.  Throws db::Error naming the file on failure.
    void Open();
    void Close() noexcept;
    bool Connected() const { return m_engine != nullptr; }

    // True when the data file could only be opened for reading.
    bool ReadOnly() const { return m_readOnly; }
    // The real file behind the connection string's path, while open.
    const std::string& dataFile() const { return m_dataFile; }
    // A failure of the engine that says the file cannot be written, reworded
    // to say why and what to do, as the grid's refusal says it.
    Error explained(const Error& failure) const;
    // Why no change can be made at all (an Access file is shown from a
    // read-only copy, or the file was found damaged); empty when the engine decides.
    std::string WriteRefusal() const;
    // Why no shown row can be changed: the write refusal, or why the file
    // cannot be written.  Statements run without rows keep the engine's words.
    std::string EditRefusal() const;
    // Called once, from a worker thread, when the check of the whole file that
    // runs after Open finds it damaged; the handler must hand the message to
    // its own thread.  Takes effect at the next Open.
    void setDamageHandler(std::function<void(const std::string& message)> handler);
    // Blocks until the check of the whole file has finished (at once when closed).
    void waitForIntegrityCheck() const;
    bool integrityCheckFinished() const;
    // True while that check holds a read of the file.
    bool integrityCheckReading() const;
    // The engine's connection; null while closed.
    EngineConnection* engine() const { return m_engine.get(); }

    // True while open on a file that is no longer the one at the path.
    bool FileReplaced() const;
    // Throws, saying the change was not saved, when FileReplaced().
    void requireSameFile() const;

    // Rolls back a transaction that a failure left open, so that the next change
    // cannot be reported saved and then lost.
    void endOpenTransaction();

    // Told of every wait of the connection's statements, for another
    // program's lock or a statement that runs long; none means waits are silent.
    void setWait(StatementWait* wait);
    // True while a statement waits and hands control to the StatementWait:
    // nothing may use the connection then.
    bool waiting() const { return m_waiting; }
    // Throws when the connection is inside such a wait.
    void requireIdle() const;

    // Runs `change` (a command's statement, a grid post) and returns what it
    // returns.  A change that ends saved although Cancel was given during its
    // wait is told to the wait, which says that Cancel came too late; a
    // change that fails says itself what became of it.  Nested, only the
    // outermost counts.
    template <typename Change> auto runChange(Change&& change);

private:
    friend class TADOQuery;
    void attach(TADOQuery* query);
    void detach(TADOQuery* query) noexcept;
    void openAccessFile(std::unique_ptr<DataFile> file);
    // The connection set-up, once the data file is known to be a SQLite database.
    void openSqliteFile(std::unique_ptr<DataFile> file);
    // A link file: the products table on the server it names.
    void openLink(std::unique_ptr<DataFile> file);
    bool keepWaiting(WaitCause cause, const std::string& where,
                     std::chrono::milliseconds waited) noexcept override;
    void changeBegins() noexcept;
    void changeEnds(bool saved) noexcept;

    std::string m_connectionString;
    std::string m_dataFile;
    std::unique_ptr<DataFile> m_file;
    std::function<void(const std::string&)> m_onDamage;
    // Declared before m_engine so that the connection, whose commit hook looks
    // at the check, goes first.
    std::unique_ptr<IntegrityCheck> m_integrityCheck;
    std::unique_ptr<EngineConnection> m_engine;
    bool m_readOnly = false;
    bool m_linked = false;
    std::string m_writeRefusal;
    std::string m_editRefusal;
    std::vector<TADOQuery*> m_queries;
    StatementWait* m_wait = nullptr;
    bool m_waiting = false;
    // Of the change runChange runs: whether its wait was shown, and whether
    // the engine was told to give it up.
    bool m_changing = false;
    bool m_changeWaited = false;
    bool m_changeCancelled = false;
};

template <typename Change> auto TADOConnection::runChange(Change&& change)
{
    if (m_changing)
        return change();
    changeBegins();
    try {
        auto result = change();
        changeEnds(true);
        return result;
    } catch (...) {
        changeEnds(false);
        throw;
    }
}

} // namespace db
