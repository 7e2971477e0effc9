#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <QSqlDatabase>

class QSqlQueryModel;
struct sqlite3;

namespace db {
class EngineConnection;
class TADOConnection;
class TADOQuery;
} // namespace db

namespace bench {

// A listing as the program sends it (named markers) and as the raw engine gets
// it ("?"), with the value of its one parameter, if any.
struct Listing {
    const char* name;
    const char* text;
    const char* engineText;
    const char* parameter;
    const char* value;
};

extern const std::array<Listing, 4> Listings;

// What a read produced: the row count, and a checksum of every value read so
// that no loop can be optimised away or skip a column.
struct ReadResult {
    size_t rows = 0;
    std::uint64_t checksum = 0;
};

// A bare SQLite connection set up the way the program sets up its own, so
// that writes pay for the same journal and syncs.
class RawConnection {
public:
    explicit RawConnection(const std::string& path);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// The engine's own loop: prepare, bind, step up to `maxRows`, read every column.
ReadResult rawRead(sqlite3* db, const Listing& listing, size_t maxRows = SIZE_MAX);
// Runs a change with one text parameter (or none); returns the rows changed.
long long rawExec(sqlite3* db, const char* sql, const char* value);

// The program's connection and shared query on a data file.
struct OurConnection {
    explicit OurConnection(const std::string& path);
    ~OurConnection();
    std::unique_ptr<db::TADOConnection> connection;
    std::unique_ptr<db::TADOQuery> query;
};

// As a listing command does it: close, set the text, bind, open.  Open returns
// once the first screen of rows is in the store.
void ourOpen(db::TADOQuery& query, const Listing& listing);
// Exactly `rows` rows through a row set of our own, without the query's first fetch.
// The SQLite handle under our connection, for the raw checks of a benchmark.
sqlite3* sqliteHandle(const db::TADOConnection& connection);

ReadResult ourRowSet(db::EngineConnection& engine, const Listing& listing, size_t rows);

// The stock Qt path: a QSqlQuery as the model's query.
class QtConnection {
public:
    explicit QtConnection(const std::string& path);
    ~QtConnection();
    QtConnection(const QtConnection&) = delete;
    QtConnection& operator=(const QtConnection&) = delete;

    // setQuery reads the model's first batch of rows.
    std::unique_ptr<QSqlQueryModel> open(const Listing& listing) const;

private:
    QString m_name;
};

void qtFetchAll(QSqlQueryModel& model);

} // namespace bench
