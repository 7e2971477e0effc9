#include "Linking.h"

#include "DataFile.h"
#include "DbError.h"
#include "LinkConnection.h"
#include "LinkedTable.h"
#include "PgSession.h"
#include "PgTableWriter.h"
#include "ProductChecksum.h"
#include "SafeFiles.h"
#include "SampleSql.h"
#include "ServerConnection.h"
#include "ServerSchemaSql.h"
#include "SqliteHandles.h"
#include "Statement.h"
#include "Text.h"

#include <algorithm>
#include <memory>

namespace linker {

using db::quoted;
using importer::ProductChecksum;

namespace {

constexpr const char* Columns = "code, category, item, warranty, price, stock, sale";
constexpr size_t ColumnCount = 7;

using Row = db::access::ProductRow;

// The products of the data file, in the order they were added.
std::vector<Row> productsOf(sqlite3* file)
{
    db::Statement s(file, std::string("SELECT ") + Columns + " FROM tblProducts ORDER BY rowid");
    std::vector<Row> rows;
    while (s.step()) {
        Row row;
        for (size_t c = 0; c < ColumnCount; ++c)
            row[c] = s.columnValue(static_cast<int>(c));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Whether the data file's rows are exactly those of the package's sample
// data file, which a desk installed and never used: in any order, every value
// as the sample has it.
bool onlySampleRows(sqlite3* file, std::int64_t count)
{
    const db::SqliteHandle sample = db::openSqlite(
        ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "Cannot read the sample products");
    db::executeSql(sample.get(), SampleFileSql, "Cannot read the sample products");
    std::vector<Row> samples = productsOf(sample.get());
    // Read only when it can be the sample: a big file is not held in memory.
    if (count != static_cast<std::int64_t>(samples.size()))
        return false;
    std::vector<Row> rows = productsOf(file);
    // The sample's codes are texts; a row of the file without one is no sample.
    for (const Row& row : rows)
        if (!std::holds_alternative<std::string>(row[0]))
            return false;
    const auto byCode = [](const Row& a, const Row& b) {
        return std::get<std::string>(a[0]) < std::get<std::string>(b[0]);
    };
    std::sort(rows.begin(), rows.end(), byCode);
    std::sort(samples.begin(), samples.end(), byCode);
    return rows == samples;
}

bool holdsProductsTable(const std::string& path)
{
    const db::SqliteHandle file =
        db::openSqlite(path, SQLITE_OPEN_READONLY, "Cannot read the data file " + quoted(path));
    db::Statement s(file.get(), "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = "
                                "'tblProducts' COLLATE NOCASE");
    return s.step();
}

std::string copyField(const db::Value& value, const std::string& file)
{
    if (db::isNull(value))
        return "\\N";
    if (std::holds_alternative<db::Blob>(value))
        throw db::Error("The data file " + quoted(file) +
                        " holds binary data in the products table, which the server table "
                        "cannot take");
    const std::string text = *db::pg::parameterText(value);
    std::string field;
    for (char c : text) {
        switch (c) {
        case '\\':
            field += "\\\\";
            break;
        case '\n':
            field += "\\n";
            break;
        case '\r':
            field += "\\r";
            break;
        case '\t':
            field += "\\t";
            break;
        case '\0':
            throw db::Error("The data file " + quoted(file) +
                            " holds a text with a zero byte, which the server cannot keep");
        default:
            field += c;
        }
    }
    return field;
}

void exec(db::pg::PgSession& server, const std::string& sql)
{
    // Several statements at once, which only the simple protocol runs.
    const db::pg::PgResult result(PQexec(server.conn(), sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return;
    const std::string refusal = schemaRefusal(server.conn(), result.get());
    if (!refusal.empty())
        throw db::Error(refusal);
    throw db::Error("The server " + quoted(server.server()) +
                    " could not make the products table: " +
                    oneLine(PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY)));
}

constexpr const char* PriceCheck = "tblproducts_price_is_a_number";

// A table made before the schema refused NaN as a price takes what every
// listing of the data file would refuse; only its owner can add the check.
void requirePriceCheck(db::pg::PgSession& server)
{
    const db::pg::PgResult result =
        server.run("SELECT EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = to_regclass($1) "
                   "AND contype = 'c' AND conname = $2 AND convalidated)",
                   {std::string(RemoteTable), std::string(PriceCheck)});
    if (PQgetvalue(result.get(), 0, 0)[0] == 't')
        return;
    throw db::Error("The table " + std::string(RemoteTable) + " on the server " +
                    quoted(server.server()) +
                    " lacks the check that a price is a number, so it would keep NaN or an "
                    "infinity that the data file refuses. Have the table's owner add it: "
                    "ALTER TABLE " +
                    RemoteTable + " ADD CONSTRAINT " + PriceCheck +
                    " CHECK (price NOT IN ('NaN', 'Infinity', '-Infinity'))");
}

void requireTable(db::pg::PgSession& server)
{
    const db::pg::PgResult result =
        server.run("SELECT a.attname FROM pg_attribute a WHERE a.attrelid = to_regclass($1) "
                   "AND a.attnum > 0 AND NOT a.attisdropped",
                   {std::string(RemoteTable)});
    std::vector<std::string> missing;
    for (const char* wanted : {"code", "category", "item", "warranty", "price", "stock", "sale"}) {
        bool found = false;
        for (int r = 0; r < PQntuples(result.get()); ++r)
            found = found || std::string_view(PQgetvalue(result.get(), r, 0)) == wanted;
        if (!found)
            missing.emplace_back(wanted);
    }
    if (missing.size() == ColumnCount)
        throw db::Error("The server " + quoted(server.server()) + " holds no table " + RemoteTable +
                        ". Run computerdb-link with --upload to make it and copy the products "
                        "there");
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing)
            names += (names.empty() ? "" : ", ") + name;
        throw db::Error("The table " + std::string(RemoteTable) + " on the server " +
                        quoted(server.server()) + " lacks the columns " + names +
                        " that the program needs");
    }
    requirePriceCheck(server);
}

// The server's row as the data file types its values, so that both give one checksum.
Row asFileRow(const PGresult* result, int r, const Row& like)
{
    Row row;
    for (size_t c = 0; c < ColumnCount; ++c) {
        const int column = static_cast<int>(c);
        if (PQgetisnull(result, r, column))
            continue;
        const std::string text = PQgetvalue(result, r, column);
        if (std::holds_alternative<std::int64_t>(like[c]))
            row[c] = std::int64_t{std::atoll(text.c_str())};
        else if (std::holds_alternative<double>(like[c]))
            row[c] = std::strtod(text.c_str(), nullptr);
        else
            row[c] = text;
    }
    return row;
}

Row rowOf(db::Statement& s)
{
    Row row;
    for (size_t c = 0; c < ColumnCount; ++c)
        row[c] = s.columnValue(static_cast<int>(c));
    return row;
}

std::string productName(const Row& row)
{
    const auto* code = std::get_if<std::string>(&row[0]);
    return code ? "the product " + quoted(*code) : std::string("a product without a code");
}

// The server's rows of the copy, a slice at a time, in the byte order of the
// code, which the data file gives as well (BINARY there, "C" here).  The
// cursor ends with the transaction.
class ServerRows {
public:
    explicit ServerRows(db::pg::PgSession& server)
        : m_server(server)
    {
        server.run(std::string("DECLARE cdb_copy_check NO SCROLL CURSOR FOR SELECT ") + Columns +
                   " FROM " + server.table() + " ORDER BY code::text COLLATE \"C\"");
    }
    ServerRows(const ServerRows&) = delete;
    ServerRows& operator=(const ServerRows&) = delete;

    // Whether a row is there to take; reads the next slice when needed.
    bool more()
    {
        if (m_at == m_count && !m_ended) {
            m_slice = m_server.run("FETCH " + std::to_string(Slice) + " FROM cdb_copy_check");
            m_count = PQntuples(m_slice.get());
            m_at = 0;
            m_ended = m_count == 0;
        }
        return m_at < m_count;
    }
    // The code of the row to take, as the server keeps it (never NULL there).
    std::string_view code() const { return PQgetvalue(m_slice.get(), m_at, 0); }
    // The row, as the data file types the values of `like`.
    Row take(const Row& like) { return asFileRow(m_slice.get(), m_at++, like); }

private:
    static constexpr int Slice = 10000;
    db::pg::PgSession& m_server;
    db::pg::PgResult m_slice;
    int m_count = 0;
    int m_at = 0;
    bool m_ended = false;
};

// Reads the copy back and compares it with the data file's rows, row by row,
// both sides streamed in the order of the code.
ProductChecksum checkCopy(db::pg::PgSession& server, sqlite3* file)
{
    ServerRows copy(server);
    db::Statement local(file, std::string("SELECT ") + Columns +
                                  " FROM tblProducts ORDER BY code COLLATE BINARY");
    ProductChecksum checksum;
    const std::string nothingCopied = ". Nothing was copied";
    while (local.step()) {
        const Row row = rowOf(local);
        checksum.add(row);
        const auto* code = std::get_if<std::string>(&row[0]);
        if (!code)
            throw db::Error("The data file holds " + productName(row) +
                            ", which the server table cannot take" + nothingCopied);
        // Byte order, as both sides were read in.
        if (copy.more() && copy.code() < std::string_view(*code))
            throw db::Error("The copy on the server holds a product " +
                            quoted(std::string(copy.code())) +
                            " that the data file does not (the server added it)" + nothingCopied);
        if (!copy.more() || copy.code() != std::string_view(*code))
            throw db::Error("The copy on the server lacks " + productName(row) +
                            " that the data file holds" + nothingCopied);
        if (copy.take(row) != row)
            throw db::Error("The copy on the server does not hold " + productName(row) +
                            " as the data file does (a price with more than four decimals, or "
                            "a value the server changed)" +
                            nothingCopied);
    }
    if (copy.more())
        throw db::Error("The copy on the server holds a product " +
                        quoted(std::string(copy.code())) +
                        " that the data file does not (the server added it)" + nothingCopied);
    // Every row is the file's and there are no others: the copy's checksum is the file's.
    return checksum;
}

// Sends the data file's rows into the COPY under way, in slices; false when
// the connection would not take them.
bool sendRows(PGconn* conn, sqlite3* file, const std::string& path)
{
    db::Statement s(file, std::string("SELECT ") + Columns + " FROM tblProducts ORDER BY rowid");
    std::string chunk;
    bool sent = true;
    while (sent && s.step()) {
        const Row row = rowOf(s);
        for (size_t c = 0; c < ColumnCount; ++c) {
            if (c)
                chunk += '\t';
            chunk += copyField(row[c], path);
        }
        chunk += '\n';
        if (chunk.size() > 1 << 16) {
            sent = PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) == 1;
            chunk.clear();
        }
    }
    if (sent && !chunk.empty())
        sent = PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) == 1;
    return sent;
}

// The failed COPY's result, which says only that it was ended.
void discardCopy(db::pg::PgSession& server) noexcept
{
    try {
        server.finish(true, false);
    } catch (const db::Error&) {
    }
}

void upload(db::pg::PgSession& server, sqlite3* file, const std::string& path, LinkResult& result)
{
    server.begin();
    try {
        const db::pg::PgResult exists =
            server.run("SELECT to_regclass($1) IS NOT NULL", {std::string(RemoteTable)});
        if (PQgetvalue(exists.get(), 0, 0)[0] != 't') {
            exec(server, linker::ServerSchemaSql);
            result.createdTable = true;
        }
        requireTable(server);
        db::pg::createOutcomeMarks(server);
        // No other desk adds rows while they are copied and checked.
        server.run("LOCK TABLE " + server.table() + " IN EXCLUSIVE MODE");
        const db::pg::PgResult any =
            server.run("SELECT EXISTS (SELECT 1 FROM " + server.table() + ")");
        if (PQgetvalue(any.get(), 0, 0)[0] == 't')
            throw db::Error("The table " + std::string(RemoteTable) + " on the server " +
                            quoted(server.server()) +
                            " already holds rows, and an upload never mixes products. Empty it "
                            "or link to it without --upload (after emptying the data file)");
        PGconn* conn = server.conn();
        const db::pg::PgResult copying(
            PQexec(conn, ("COPY " + server.table() + " (" + Columns + ") FROM STDIN").c_str()));
        if (PQresultStatus(copying.get()) != PGRES_COPY_IN)
            throw db::Error("The server " + quoted(server.server()) +
                            " refused the copy: " + oneLine(PQerrorMessage(conn)));
        bool sent = false;
        try {
            sent = sendRows(conn, file, path);
        } catch (const db::Error&) {
            // The COPY is ended as failed before the transaction is rolled back.
            PQputCopyEnd(conn, "the data file could not be read");
            discardCopy(server);
            throw;
        }
        sent = PQputCopyEnd(conn, sent ? nullptr : "not sent whole") == 1 && sent;
        server.finish(true, false);
        if (!sent)
            throw db::Error("The rows could not be sent to the server " + quoted(server.server()));
        const ProductChecksum checksum = checkCopy(server, file);
        server.commit();
        result.uploaded = checksum.rows();
        result.checksum = checksum.text();
    } catch (...) {
        server.rollback();
        throw;
    }
}

// The bytes of a new link file.
std::string linkFileBytes(const std::string& connection)
{
    const db::SqliteHandle link = db::openSqlite(
        ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "Cannot make the link");
    db::executeSql(link.get(),
                   "CREATE TABLE tblProducts_link (connection TEXT NOT NULL, remote_table TEXT NOT "
                   "NULL)",
                   "Cannot make the link");
    db::Statement insert(link.get(), "INSERT INTO tblProducts_link VALUES (?1, ?2)");
    insert.bindText(1, connection);
    insert.bindText(2, RemoteTable);
    insert.step();
    sqlite3_int64 size = 0;
    const std::unique_ptr<unsigned char, decltype(&sqlite3_free)> image(
        sqlite3_serialize(link.get(), "main", &size, 0), &sqlite3_free);
    if (!image)
        throw db::Error("Not enough memory to make the link");
    return std::string(reinterpret_cast<const char*>(image.get()), static_cast<size_t>(size));
}

void placeLink(const std::string& connection, const std::string& real, bool exists,
               LinkResult& result)
{
    result.removedTemporaries = importer::removeStaleTemporaries(real);
    if (exists)
        result.backup = importer::keepBackup(real, "before-link");
    try {
        importer::StagedFile staged(real);
        const std::string bytes = linkFileBytes(connection);
        staged.write(bytes);
        if (staged.read() != bytes)
            throw db::Error("The link was not written as made. Check the disk and try again");
        if (exists) {
            if (!importer::sameFile(result.backup, real))
                throw db::Error("The data file " + quoted(real) +
                                " changed while the link was made and was left alone. Try again");
            staged.placeReplacing();
        } else {
            staged.placeWithoutReplacing();
        }
        importer::syncFolderOf(real);
    } catch (...) {
        if (!result.backup.empty() && importer::fileExists(real))
            ::unlink(result.backup.c_str());
        result.backup.clear();
        throw;
    }
}

} // namespace

LinkResult linkDataFile(const LinkRequest& request)
{
    db::pg::requireNoPassword(request.connection);
    LinkResult result;
    // A missing file becomes a new link; anything else at the path must be ours.
    std::unique_ptr<db::DataFile> existing;
    if (importer::fileExists(request.dataFile))
        existing = std::make_unique<db::DataFile>(request.dataFile);
    const bool exists = existing != nullptr;
    if (exists && existing->kind() != db::DataFile::Kind::Sqlite &&
        existing->kind() != db::DataFile::Kind::Link)
        throw db::Error("The file " + quoted(request.dataFile) +
                        " is not a data file of the program. Convert an Access file with "
                        "computerdb-import first");
    result.dataFile = exists ? existing->realPath() : request.dataFile;
    // A products table beside a link is a data file to link afresh, its
    // products no less than any other file's.
    const bool wasLink = exists && existing->kind() == db::DataFile::Kind::Link &&
                         !holdsProductsTable(result.dataFile);

    // Held open in a read transaction until the link is in place, so that no
    // program changes the products while they are copied.
    db::SqliteHandle file;
    std::int64_t count = 0;
    if (exists && !wasLink) {
        file = db::openSqlite(result.dataFile, SQLITE_OPEN_READONLY,
                              "Cannot read the data file " + quoted(result.dataFile));
        db::execute(file.get(), "BEGIN");
        db::Statement counted(file.get(), "SELECT count(*) FROM tblProducts");
        counted.step();
        count = std::get<std::int64_t>(counted.columnValue(0));
    }
    result.onlySample = !request.upload && count > 0 && onlySampleRows(file.get(), count);
    if (!request.upload && count > 0 && !result.onlySample)
        throw db::Error("The data file " + quoted(result.dataFile) + " holds " +
                        std::to_string(count) +
                        " products that are not only the sample ones, which a link would leave "
                        "behind. Run computerdb-link with --upload to copy them to the server "
                        "first, or, when the server holds the shop's products already, move the "
                        "file aside and link again");
    if (request.upload && !exists)
        throw db::Error("The data file " + quoted(request.dataFile) +
                        " does not exist, so there are no products to upload");
    if (request.upload && wasLink)
        throw db::Error("The data file " + quoted(result.dataFile) +
                        " is a link already and holds no products to upload");

    // Connected once first, to say why not in the words of each cause.
    result.server = db::pg::serverName(request.connection);
    {
        const db::pg::PgConnHandle first = connectTo(request.connection, result.server);
        result.tlsWarning = db::pg::tlsWarning(request.connection, first.get());
    }
    db::pg::PgSession server(request.connection, RemoteTable);
    silenceNotices(server.conn());
    result.server = server.server();
    if (request.upload)
        upload(server, file.get(), result.dataFile, result);
    else
        requireTable(server);
    try {
        placeLink(request.connection, result.dataFile, exists, result);
    } catch (const db::Error& e) {
        if (result.uploaded > 0)
            throw db::Error(std::string(e.what()) + ". The products are on the server now; "
                                                    "empty the data file's table and run "
                                                    "computerdb-link without --upload to link it");
        throw;
    }
    return result;
}

} // namespace linker
