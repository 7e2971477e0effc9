#include "ResultCodes.h"

#include "DbError.h"
#include "Text.h"

#include <cerrno>
#include <sqlite3.h>
#include <unistd.h>

namespace db {

namespace {

std::string fileClassMessage(int code, const std::string& file)
{
    // Our only commit hook refuses commits once the file was found damaged.
    if (code == SQLITE_CONSTRAINT_COMMITHOOK)
        return "The data file " + file + " is damaged, so the change was not saved";
    // Not "changes cannot be saved": nothing can even be read until the change is undone.
    if (code == SQLITE_READONLY_ROLLBACK || code == SQLITE_READONLY_RECOVERY)
        return "The data file " + file +
               " holds an unfinished change of a program that stopped (its journal lies beside "
               "it), which must be undone before the file can be read, but the file or its folder "
               "is read-only. Allow writing to both and try again";
    if (code == SQLITE_READONLY_DBMOVED)
        return "The data file " + file +
               " was moved, renamed or deleted while the program had it open, so changes "
               "cannot be saved; nothing was saved. Run the command again to use the file now at "
               "that place";
    // The journal's removal is the commit itself: when it is reported failed,
    // it may have happened all the same.
    if (code == SQLITE_IOERR_DELETE || code == SQLITE_IOERR_DIR_FSYNC)
        return "The data file " + file +
               " could not be written to the end (an input/output error as the change was being "
               "completed), so the change may or may not have been saved. Run a listing to see "
               "whether it is there";
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "The data file " + file +
               " is in use by another program. Close it there, or wait, and try again";
    case SQLITE_FULL:
        return "The disk holding the data file " + file +
               " is full; nothing was saved. Free some space and try again";
    case SQLITE_IOERR:
        return "The data file " + file +
               " could not be read or written (an input/output error); nothing was saved";
    case SQLITE_NOTADB:
        return "The file " + file + " is not a database";
    case SQLITE_CORRUPT:
        return "The data file " + file + " is damaged";
    case SQLITE_CANTOPEN:
        return "The data file " + file + " cannot be opened";
    case SQLITE_NOMEM:
        return "There is not enough memory to complete the operation; nothing was saved";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "Access to the data file " + file + " is denied";
    default:
        return {};
    }
}

// The file's attributes (immutable) forbid writing it, to root too.
bool writingForbidden(const char* path)
{
    return ::access(path, W_OK) != 0 && errno == EPERM;
}

} // namespace

std::string describeFailure(int code, sqlite3* db, const std::string& dataFile)
{
    std::string engine = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const std::string file = quoted(dataFile.empty() ? std::string("(unknown)") : dataFile);
    std::string message = fileClassMessage(code, file);
    if (message.empty())
        return engine;
    if (code == SQLITE_CONSTRAINT_COMMITHOOK) // the engine's words, "constraint failed", mislead
        return message;
    return message + ". The engine said: " + engine;
}

void check(int code, sqlite3* db)
{
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        fail(code, db);
}

ErrorKind kindOf(int code)
{
    switch (code) {
    case SQLITE_IOERR_DELETE: // the journal's removal is the commit itself
    case SQLITE_IOERR_DIR_FSYNC:
        return ErrorKind::OutcomeUnknown;
    case SQLITE_IOERR_NOMEM:
        return ErrorKind::OutOfMemory;
    // Read-only only until a journal is undone or the file is found again:
    // their own words say what to do, not the file's write refusal.
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_RECOVERY:
    case SQLITE_READONLY_DBMOVED:
        return ErrorKind::Other;
    default:
        break;
    }
    switch (code & 0xff) {
    case SQLITE_NOMEM:
        return ErrorKind::OutOfMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ErrorKind::Busy;
    case SQLITE_INTERRUPT:
        return ErrorKind::Cancelled;
    case SQLITE_READONLY:
        return ErrorKind::ReadOnly;
    case SQLITE_AUTH:
        return ErrorKind::Refused;
    case SQLITE_SCHEMA:
        return ErrorKind::Retry;
    default:
        return ErrorKind::Other;
    }
}

Error failure(int code, sqlite3* db)
{
    const char* name = db ? sqlite3_db_filename(db, "main") : nullptr;
    // A file made immutable while open refuses its writes, which the engine
    // reports as an input/output error: it is a file that cannot be written,
    // left in the engine's words for the data layer to say why.
    if ((code & 0xff) == SQLITE_IOERR && kindOf(code) == ErrorKind::Other && name && *name &&
        writingForbidden(name))
        return Error(sqlite3_errmsg(db), code, ErrorKind::ReadOnly);
    return Error(describeFailure(code, db, name ? name : ""), code, kindOf(code));
}

void fail(int code, sqlite3* db)
{
    throw failure(code, db);
}

} // namespace db
