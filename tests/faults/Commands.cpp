/*
 * Drives the program's changing commands against a data file and reads back what the file then
 * holds. A Session opens the file and waits for the whole-file check. changingCommands gives each
 * command as an optional prepare step and a run, and abandon clears what a failed run left open.
 * The checking helpers open their own sqlite handle, so they see the file as a fresh start would.
 * The byte helpers and the cached baseline supply the files the tests start from.
 */
#include "Commands.h"

#include "CommandStatements.h"
#include "TestData.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>

namespace faults {

// The connection opens in the constructor, so constructing a Session fails when the file cannot be
// opened.
Session::Session(const std::string& path)
{
    connection.setConnectionString(testdata::connectionStringFor(path));
    connection.Open();
    // The check of the whole file reads it from a thread of its own; letting it
    // finish first keeps every counted call and every armed fault this thread's.
    connection.waitForIntegrityCheck();
}

namespace {

// A command as its handler runs it, each prompt answered with its default.
template <size_t N>
void runCommand(Session& s, const char* sql, const commands::Prompt (&prompts)[N])
{
    // Closing first drops any listing a prepare step left open. Each prompt's parameter then gets
    // its default text, as a user who accepts every prompt would give.
    s.query.Close();
    s.query.setSQL(sql);
    for (const commands::Prompt& p : prompts)
        s.query.ParamByName(p.parameter).setValue(p.defaultText);
    s.query.ExecSQL();
}

void runCommand(Session& s, const char* sql)
{
    s.query.Close();
    s.query.setSQL(sql);
    s.query.ExecSQL();
}

// The defaults are set first, then code is overridden, so only the product's code differs from
// command 15's default row.
void insertProduct(Session& s, const char* code)
{
    s.query.Close();
    s.query.setSQL(commands::N15);
    for (const commands::Prompt& p : commands::N15Prompts)
        s.query.ParamByName(p.parameter).setValue(p.defaultText);
    s.query.ParamByName("code").setValue(code);
    s.query.ExecSQL();
}

// Leaves the first row with field 1 changed to "77.5" and still being edited. Posting is left to
// the caller.
void openListingAndEdit(Session& s)
{
    s.query.Close();
    s.query.setSQL(commands::N1);
    s.query.Open();
    s.query.rowSet()->Edit(0);
    s.query.rowSet()->setField(1, std::string("77.5"));
}

// Enough rows that command 1's listing runs far past the first fetch.
constexpr const char* GeneratedRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
    "INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) "
    "SELECT printf('G%04d', i), 'GEN', 'Generated item ' || i, i % 3, (i % 400) + 0.5, "
    "1 + i % 9, i % 2 FROM n;";

} // namespace

const std::vector<Command>& changingCommands()
{
    // Built once and shared, in the order the reports list them. An empty prepare means the
    // command needs no setup.
    static const std::vector<Command> commands = {
        {"13 price rise",
         {},
         [](Session& s) { runCommand(s, commands::N13, commands::N13Prompts); }},
        {"14 warranty", {}, [](Session& s) { runCommand(s, commands::N14); }},
        {"15 add product",
         {},
         [](Session& s) { runCommand(s, commands::N15, commands::N15Prompts); }},
        {"16 remove out of stock", {}, [](Session& s) { runCommand(s, commands::N16); }},
        {"grid post",
         [](Session& s) {
             // Command 1's listing, its first row's price edited in the grid.
             openListingAndEdit(s);
         },
         [](Session& s) { s.query.rowSet()->Post(); }},
        // The listing is longer than what Open reads first: the fault meets the
        // reading at Open and the rest read before the post.
        {"listing, edit and post",
         {},
         [](Session& s) {
             openListingAndEdit(s);
             s.query.rowSet()->Post();
         }},
    };
    return commands;
}

// Inserts code FOLLOW, which tableState leaves out and hasFollowUp counts.
void followUpChange(Session& session)
{
    insertProduct(session, "FOLLOW");
}

// Cancels a pending grid edit, then closes the query and ignores any exception, so cleanup after a
// failed run never throws.
void abandon(Session& session) noexcept
{
    if (db::RowSet* rows = session.query.rowSet())
        rows->Cancel();
    try {
        session.query.Close();
    } catch (...) {
    }
}

namespace {

using Handle = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Handle openForCheck(const std::string& path)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // The handle owns the connection even when the open failed, so sqlite3_close still runs before
    // the exception leaves.
    Handle db(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errstr(rc));
    // Waits up to 5000 ms for a lock instead of failing at once.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

// Joins columns with '|', ends each row with '\n' and writes SQL NULL as "NULL". A failing prepare
// or step returns "error: ..." instead of throwing, so callers see it as one more state.
std::string rows(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        return std::string("error: ") + sqlite3_errmsg(db);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    std::string out;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(raw); ++c) {
            const auto* text = sqlite3_column_text(raw, c);
            if (c)
                out += '|';
            out += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        out += '\n';
    }
    if (rc != SQLITE_DONE)
        return std::string("error: ") + sqlite3_errmsg(db);
    return out;
}

} // namespace

std::string tableState(const std::string& path)
{
    // Opening read-write rolls back a hot journal, as the program's next start would.
    Handle db = openForCheck(path);
    return rows(db.get(), "SELECT quote(code), quote(category), quote(item), quote(warranty), "
                          "quote(price), quote(stock), quote(sale) FROM tblProducts "
                          "WHERE code <> 'FOLLOW' ORDER BY code");
}

bool hasFollowUp(const std::string& path)
{
    Handle db = openForCheck(path);
    // True only for exactly one such row. An error string or a count of 0 or 2 gives false.
    return rows(db.get(), "SELECT count(*) FROM tblProducts WHERE code = 'FOLLOW'") == "1\n";
}

std::string integrity(const std::string& path)
{
    Handle db = openForCheck(path);
    // A sound file gives the single row "ok". Stripping the last newline lets callers compare with
    // "ok" directly.
    std::string result = rows(db.get(), "PRAGMA integrity_check");
    if (!result.empty() && result.back() == '\n')
        result.pop_back();
    return result;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Truncates any earlier contents. A failed write throws instead of leaving a short file
    // unnoticed.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

void removeDataFile(const std::string& path)
{
    // Missing files, and any failure to remove, are ignored.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(path + "-journal", ignored);
}

std::string baselineBytes()
{
    // Built once per process in its own temporary folder from SmallRows plus the generated rows.
    // Every caller gets a copy of the same bytes.
    static const std::string bytes = [] {
        testdata::TempDir dir("computerdb-baseline");
        const std::string path = dir.file("computerdb.accdb");
        testdata::makeDataFile(path, std::string(testdata::SmallRows) + GeneratedRows);
        return readFile(path);
    }();
    return bytes;
}

bool namesTheFailure(const std::string& message)
{
    // True when the message holds any one of these phrases.
    for (const char* phrase :
         {"read-only", "in use by another program", "is full", "input/output error",
          "not a database", "is damaged", "not enough memory", "cannot be opened", "was cancelled"})
        if (message.find(phrase) != std::string::npos)
            return true;
    return false;
}

} // namespace faults
