#include "Conversion.h"

#include "DataFile.h"
#include "DbError.h"
#include "MdbFile.h"
#include "ProductCopy.h"
#include "ProductReader.h"
#include "ProductTable.h"
#include "SafeFiles.h"
#include "SqliteHandles.h"
#include "StagedDatabase.h"
#include "Statement.h"
#include "Text.h"

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace importer {

using db::quoted;

namespace {

db::DataFile accessFile(const std::string& source)
{
    if (!fileExists(source))
        throw db::Error("The file " + quoted(source) +
                        " does not exist. Name an Access file (.accdb or .mdb) to convert");
    db::DataFile file(source); // says what else keeps it from being read
    switch (file.kind()) {
    case db::DataFile::Kind::Access:
        return file;
    case db::DataFile::Kind::Sqlite:
    case db::DataFile::Kind::Link:
        throw db::Error("The file " + quoted(source) +
                        " is already in the program's format: there is nothing to convert");
    case db::DataFile::Kind::Other:
        break;
    }
    throw db::Error("The file " + quoted(source) +
                    " is not a Microsoft Access database (.accdb or .mdb)");
}

// When the original is no longer the file that was read, that, and not what
// reading the other file found, is what went wrong.
void requireUnreplaced(const db::DataFile& original)
{
    const std::string change = original.changedSince();
    if (!change.empty())
        throw db::Error("The file " + quoted(original.path()) + " " + change +
                        " while the conversion ran, so nothing was changed. Try again once "
                        "nothing else changes it");
}

// Copies the products into the staged file, through the engine, so that no
// table is held in memory.
void convertInto(const std::string& source, const StagedFile& staged, const Progress& progress,
                 Conversion& result)
{
    const db::access::MdbFile file(source);
    db::access::ProductReader reader(file);
    const size_t total = reader.rowCount();
    db::SqliteHandle db = openStagedDatabase(staged.descriptor(), SQLITE_OPEN_READWRITE,
                                             "Cannot write " + staged.name());
    // No one sees the file until it is checked whole, and a failure discards
    // it: neither a journal (which could not be kept beside it) nor a sync
    // per transaction has anything to protect.
    db::executeSql(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF",
                   "Cannot write " + staged.name());
    db::access::createProductTable(db.get(), staged.name());
    db::access::copyProducts(reader, db.get(), [&](size_t done) {
        if (progress)
            progress("Copying", done, total);
    });
    result.ignoredColumns = reader.ignoredColumns();
    result.inexactPrices = reader.inexactPrices();
    db.reset();
    staged.sync();
}

// Reads the source again, as a second witness, and compares it with the new file.
ProductChecksum verify(const std::string& source, const StagedFile& staged,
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

    const db::SqliteHandle copy = openStagedDatabase(staged.descriptor(), SQLITE_OPEN_READONLY,
                                                     "Cannot read back " + staged.name());
    db::Statement check(copy.get(), "PRAGMA integrity_check");
    if (!check.step() || check.columnValue(0) != db::Value(std::string("ok")))
        throw db::Error("The new file " + staged.name() +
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
    const db::DataFile original = accessFile(source);
    const bool inPlace = sameFile(source, target);
    // Replacing a file that this user may not write would take it from its
    // owners; and the backup, a second link, would be refused.
    if (inPlace) {
        const std::string why = original.whyNotReplaceable();
        if (!why.empty())
            throw db::Error(why);
    }
    if (!inPlace && fileExists(target))
        throw db::Error("The file " + quoted(target) +
                        " already exists, and this tool never replaces a file. Move it away or "
                        "name another target and try again");

    Conversion result;
    result.source = source;
    result.target = target;
    // In place through a link, the file is converted where it lives and the
    // link stays as it is.
    const std::string real = inPlace ? realPath(target) : target;
    result.removedTemporaries = removeStaleTemporaries(real);
    if (inPlace)
        result.backup = keepBackup(real);
    try {
        StagedFile staged(real);
        try {
            convertInto(source, staged, progress, result);
            result.checksum = verify(source, staged, progress);
        } catch (const db::Error&) {
            requireUnreplaced(original);
            throw;
        }
        if (inPlace) {
            // Replace only the very file that was backed up.
            requireUnreplaced(original);
            if (!sameFile(result.backup, real))
                throw db::Error("The file " + quoted(target) +
                                " could not be kept as a backup before it is replaced, so it was "
                                "left alone. Try again");
            staged.placeReplacing();
        } else {
            staged.placeWithoutReplacing();
        }
        syncFolderOf(real);
    } catch (...) {
        // The original still has its name, so the backup is not needed.
        if (!result.backup.empty() && fileExists(real))
            ::unlink(result.backup.c_str());
        throw;
    }
    return result;
}

} // namespace importer
