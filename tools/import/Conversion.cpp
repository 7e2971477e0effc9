#include "Conversion.h"

#include "DataFileKind.h"
#include "DbError.h"
#include "MdbFile.h"
#include "ProductCopy.h"
#include "ProductReader.h"
#include "ProductTable.h"
#include "SafeFiles.h"
#include "SqliteHandles.h"
#include "Statement.h"
#include "Text.h"

#include <unistd.h>

namespace importer {

using db::quoted;

namespace {

void requireAccessFile(const std::string& source)
{
    switch (db::sniffDataFile(source)) {
    case db::DataFileKind::Access:
        return;
    case db::DataFileKind::Missing:
        throw db::Error("The file " + quoted(source) +
                        " does not exist. Name an Access file "
                        "(.accdb or .mdb) to convert");
    case db::DataFileKind::Sqlite:
        throw db::Error("The file " + quoted(source) +
                        " is already in the program's format: there is nothing to convert");
    case db::DataFileKind::Unreadable:
        throw db::Error("The file " + quoted(source) +
                        " cannot be read: permission denied. Allow reading it and try again");
    default:
        throw db::Error("The file " + quoted(source) +
                        " is not a Microsoft Access database (.accdb or .mdb)");
    }
}

// Writes the products into the empty file `temporary`, durably.
void writeProducts(const std::string& source, const std::string& temporary,
                   const Progress& progress, Conversion& result)
{
    const db::access::MdbFile file(source);
    db::access::ProductReader reader(file);
    const size_t total = reader.rowCount();
    db::SqliteHandle db = db::access::createProductDatabase(temporary);
    db::executeSql(db.get(), "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL",
                   "Cannot prepare the new file " + quoted(temporary));
    db::access::copyProducts(reader, db.get(), [&](size_t done) {
        if (progress)
            progress("Copying", done, total);
    });
    result.ignoredColumns = reader.ignoredColumns();
    result.inexactPrices = reader.inexactPrices();
    if (sqlite3_close(db.release()) != SQLITE_OK)
        throw db::Error("Cannot finish writing the new file " + quoted(temporary));
}

// Reads the source again, as a second witness, and compares it with the new file.
ProductChecksum verify(const std::string& source, const std::string& temporary,
                       const Progress& progress)
{
    const db::access::MdbFile file(source);
    db::access::ProductReader reader(file);
    const size_t total = reader.rowCount();
    ProductChecksum expected;
    db::access::ProductRow row;
    while (reader.next(row)) {
        expected.add(row);
        if (progress)
            progress("Checking", expected.rows(), total);
    }
    if (expected.rows() != total)
        throw db::Error("The Access file " + quoted(source) + " says it holds " +
                        std::to_string(total) + " products, but " +
                        std::to_string(expected.rows()) +
                        " could be read. Run Compact and Repair on it in Microsoft Access and "
                        "try again");

    auto copy = db::openSqlite(temporary, SQLITE_OPEN_READONLY,
                               "Cannot read back the new file " + quoted(temporary));
    db::Statement check(copy.get(), "PRAGMA integrity_check");
    if (!check.step() || check.columnValue(0) != db::Value(std::string("ok")))
        throw db::Error("The new file " + quoted(temporary) +
                        " is damaged as written. Check the disk and try again");
    const ProductChecksum actual = checksumOfDatabase(copy.get());
    if (!(actual == expected))
        throw db::Error("The new file does not hold what the Access file holds (" + actual.text() +
                        " against " + expected.text() +
                        "). Nothing was changed; check the disk and try again");
    return actual;
}

} // namespace

Conversion convertAccessFile(const std::string& source, const std::string& target,
                             const Progress& progress)
{
    requireAccessFile(source);
    const bool inPlace = sameFile(source, target);
    if (!inPlace && fileExists(target))
        throw db::Error("The file " + quoted(target) +
                        " already exists, and this tool never replaces a file. Move it away or "
                        "name another target and try again");

    Conversion result;
    result.source = source;
    result.target = target;
    if (inPlace)
        result.backup = keepBackup(source);
    std::string temporary;
    try {
        temporary = createTemporaryBeside(target);
        writeProducts(source, temporary, progress, result);
        result.checksum = verify(source, temporary, progress);
        if (inPlace) {
            // Replace only the very file that was backed up.
            if (!sameFile(result.backup, target))
                throw db::Error("The file " + quoted(target) +
                                " changed while the conversion ran and was left alone. Try "
                                "again");
            placeReplacing(temporary, target);
        } else {
            placeWithoutReplacing(temporary, target);
        }
        syncFolderOf(target);
    } catch (...) {
        if (!temporary.empty()) {
            ::unlink(temporary.c_str());
            ::unlink((temporary + "-journal").c_str());
        }
        // The original still has its name, so the backup is not needed.
        if (!result.backup.empty() && fileExists(source))
            ::unlink(result.backup.c_str());
        throw;
    }
    return result;
}

} // namespace importer
