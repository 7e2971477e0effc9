#include "Linking.h"

#include "DataFile.h"
#include "DbError.h"
#include "LinkConnection.h"
#include "LinkedTable.h"
#include "PgSession.h"
#include "PgTableWriter.h"
#include "ProductChecksum.h"
#include "SafeFiles.h"
#include "ServerSchemaSql.h"
#include "SqliteHandles.h"
#include "Statement.h"
#include "Text.h"

#include <map>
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
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw db::Error("The server " + quoted(server.server()) +
                        " could not make the products table: " +
                        PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY));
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

// Reads the copy back and compares it with the data file's rows, row by row.
ProductChecksum checkCopy(db::pg::PgSession& server, const std::vector<Row>& rows)
{
    const db::pg::PgResult result =
        server.run(std::string("SELECT ") + Columns + " FROM " + server.table());
    std::map<std::string, int> byCode;
    for (int r = 0; r < PQntuples(result.get()); ++r)
        byCode[PQgetvalue(result.get(), r, 0)] = r;
    ProductChecksum checksum;
    for (const Row& row : rows) {
        checksum.add(row);
        const auto* code = std::get_if<std::string>(&row[0]);
        const auto found = code ? byCode.find(*code) : byCode.end();
        const Row copy =
            found == byCode.end() ? Row{} : asFileRow(result.get(), found->second, row);
        if (copy != row)
            throw db::Error("The copy on the server does not hold the product " +
                            (code ? quoted(*code) : std::string("without a code")) +
                            " as the data file does (a price with more than four decimals, or "
                            "a value the server changed). Nothing was copied");
    }
    if (static_cast<size_t>(PQntuples(result.get())) != rows.size())
        throw db::Error("The copy on the server holds " + std::to_string(PQntuples(result.get())) +
                        " rows against " + std::to_string(rows.size()) +
                        " in the data file. Nothing was copied");
    // Every row is the file's and there are no others: the copy's checksum is the file's.
    return checksum;
}

void upload(db::pg::PgSession& server, const std::vector<Row>& rows, const std::string& file,
            LinkResult& result)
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
                            " refused the copy: " + PQerrorMessage(conn));
        std::string chunk;
        bool sent = true;
        for (const Row& row : rows) {
            for (size_t c = 0; c < ColumnCount; ++c) {
                if (c)
                    chunk += '\t';
                chunk += copyField(row[c], file);
            }
            chunk += '\n';
            if (chunk.size() > 1 << 16) {
                sent =
                    sent && PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) == 1;
                chunk.clear();
            }
        }
        if (!chunk.empty())
            sent = sent && PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) == 1;
        sent = PQputCopyEnd(conn, sent ? nullptr : "not sent whole") == 1 && sent;
        server.finish(true, false);
        if (!sent)
            throw db::Error("The rows could not be sent to the server " + quoted(server.server()));
        const ProductChecksum checksum = checkCopy(server, rows);
        server.commit();
        result.uploaded = rows.size();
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
    result.tlsWarning = db::pg::tlsWarning(request.connection);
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
    const bool wasLink = exists && existing->kind() == db::DataFile::Kind::Link;

    // Held open in a read transaction until the link is in place, so that no
    // program changes the products while they are copied.
    db::SqliteHandle file;
    std::vector<Row> rows;
    if (exists && !wasLink) {
        file = db::openSqlite(result.dataFile, SQLITE_OPEN_READONLY,
                              "Cannot read the data file " + quoted(result.dataFile));
        db::execute(file.get(), "BEGIN");
        rows = productsOf(file.get());
    }
    if (!request.upload && !rows.empty())
        throw db::Error("The data file " + quoted(result.dataFile) + " holds " +
                        std::to_string(rows.size()) +
                        " products, which a link would leave behind. Run computerdb-link with "
                        "--upload to copy them to the server first");
    if (request.upload && !exists)
        throw db::Error("The data file " + quoted(request.dataFile) +
                        " does not exist, so there are no products to upload");
    if (request.upload && wasLink)
        throw db::Error("The data file " + quoted(result.dataFile) +
                        " is a link already and holds no products to upload");

    db::pg::PgSession server(request.connection, RemoteTable);
    result.server = server.server();
    if (request.upload)
        upload(server, rows, result.dataFile, result);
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
