/*
 * Builds and inspects SQLite data files for tests, outside the program's own connection. Each
 * helper opens its own handle through openFile, which a unique_ptr closes on every path. It runs
 * SQL through exec, which turns a failure into a std::runtime_error that carries the statement.
 * The handle closes on return, so no call keeps the file open afterwards. TempDir makes a unique
 * folder and removes it whole, and the row scripts fill the schema that makeDataFile loads first.
 */
#include "TestData.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>

namespace testdata {

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

using Handle = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// The handle is wrapped before rc is checked because sqlite3_open_v2 can hand back a handle even
// when it fails, and that handle must be closed too. The busy timeout lets a call wait up to 5000
// ms for a lock held by another connection instead of failing at once.
Handle openFile(const std::string& path, int flags)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Handle handle(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errstr(rc));
    sqlite3_busy_timeout(raw, 5000);
    return handle;
}

void exec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error(text + " in: " + sql);
    }
}

} // namespace

TempDir::TempDir(const std::string& prefix)
{
    // mkdtemp replaces the trailing XXXXXX in place, so the string must be writable and must end
    // in exactly that pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Owner permissions are added back first so that remove_all can still delete a folder that a
    // test made unreadable or unwritable. Errors are swallowed so the destructor never throws.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void makeDataFile(const std::string& path, const std::string& rowsSql)
{
    Handle db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec(db.get(), readAll(CDB_SCHEMA_SQL));
    // The schema always runs first, and an empty rowsSql leaves the tables empty.
    if (!rowsSql.empty())
        exec(db.get(), rowsSql);
}

std::string connectionStringFor(const std::string& path)
{
    return "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + path + ";Persist Security Info=False";
}

void runSql(const std::string& path, const std::string& sql)
{
    // The file is opened without SQLITE_OPEN_CREATE, so a missing file is an error rather than a
    // new empty database.
    Handle db = openFile(path, SQLITE_OPEN_READWRITE);
    exec(db.get(), sql);
}

std::string queryRows(const std::string& path, const std::string& sql)
{
    Handle db = openFile(path, SQLITE_OPEN_READONLY);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
    std::string rows;
    // Each row becomes one text line, so a row with code C2 and a null warranty reads "C2|NULL".
    // Stepping stops at the first result other than SQLITE_ROW.
    while (sqlite3_step(raw) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(raw); ++c) {
            if (c)
                rows += '|';
            const auto* text = sqlite3_column_text(raw, c);
            rows += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows += '\n';
    }
    return rows;
}

std::string fileChecksum(const std::string& path)
{
    // FNV-1a over the bytes: enough to tell a changed file from an unchanged one.
    const std::string bytes = readAll(path);
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return std::to_string(bytes.size()) + ":" + std::to_string(hash);
}

const char* const SmallRows = R"sql(
INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) VALUES
    ('C1', 'Cab', 'HDMI cable', 1, 12.5, 10, 0),
    ('C2', 'Cab', 'USB cable', NULL, 8, 0, 1),
    ('B1', 'BAG', 'Laptop bag', 0, 150, 5, 0),
    ('B2', 'BAG', 'Sleeve', 2, 40, 0, 0),
    ('T1', 'BAT', 'Power bank', NULL, 250, 3, 1),
    ('P1', 'PRI', 'Laser printer', 1, 2500, 2, 0),
    ('W1', 'TAB', 'Windows tablet', 1, 1999.99, 4, 0);
)sql";

const char* const SlowCheckRows = R"sql(
INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale) VALUES
    ('C1', 'Cab', 'HDMI cable', 1, 12.5, 10, 0),
    ('P1', 'PRI', 'Laser printer', 1, 2500, 2, 0),
    ('P2', 'PRI', 'Ink printer', NULL, 99, 1, 0);
CREATE TABLE tblPictures (code TEXT, picture BLOB);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 128)
INSERT INTO tblPictures SELECT 'P' || i, zeroblob(1048576) FROM n;
)sql";

// Row i = 1000 becomes code M01000 and category Cab, since 1000 % 3 = 1. Its item is "Item 01000 "
// plus 70000 v's, because hex doubles the 35000 zero bytes. Its warranty is NULL since i % 5 = 0,
// and it has price 10.5, stock 6 and sale 0.
const char* const ManyRows = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO tblProducts (code, category, item, warranty, price, stock, sale)
SELECT printf('M%05d', i),
       CASE i % 3 WHEN 0 THEN 'BAG' WHEN 1 THEN 'Cab' ELSE 'BAT' END,
       printf('Item %05d ', i) || replace(hex(zeroblob(CASE WHEN i % 1000 = 0 THEN 35000
                                                           ELSE 250 END)), '0', 'v'),
       CASE WHEN i % 5 = 0 THEN NULL ELSE i % 4 END, i % 90 + 0.5, i % 7, i % 2
FROM n;
)sql";

} // namespace testdata
