/*
 * Opens an Access file through libmdb and reads its catalog, turning each failure into a db::Error
 * that says what to do next. While the file opens, libmdb's output is captured so its first line
 * can go into that error. The constructor keeps the file's size from fstat, which pageCount and
 * other readers use to bound lengths and chains. findTable and tableNames walk the same catalog
 * through forEachUserTable, which stops as soon as its visitor returns true.
 */
#include "MdbFile.h"

#include "LibmdbMessages.h"
#include "PropertyCheck.h"
#include "Text.h"

#include <strings.h>
#include <sys/stat.h>

namespace db::access {

namespace {

// Calls visit on each catalog entry that is a user table, in catalog order, and stops at the first
// true return; a null catalog means no calls at all.
template <typename Visit> void forEachUserTable(MdbHandle* handle, Visit visit)
{
    GPtrArray* catalog = handle->catalog;
    for (guint i = 0; catalog && i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry))
            if (visit(entry))
                return;
    }
}

// libmdb's words, as a clause of our message.
std::string reportedAs(const std::string& libmdbLine)
{
    // Empty when libmdb wrote nothing, so the message then reads on with no clause.
    return libmdbLine.empty() ? std::string() : " (libmdb reports " + quoted(libmdbLine) + ")";
}

} // namespace

MdbFile::MdbFile(const std::string& path)
    : m_path(path)
{
    useLibmdbDefaults();
    // Kept for the whole constructor, so output from both mdb_open and mdb_read_catalog is
    // captured and can be quoted in either error.
    const LibmdbMessages messages;
    m_handle.reset(mdb_open(path.c_str(), MDB_NOFLAGS));
    if (!m_handle)
        throw Error("The Access file " + quoted(path) +
                    " cannot be opened: it is damaged or not an Access database" +
                    reportedAs(messages.firstLine()) +
                    ". Open it in Microsoft Access, run Compact and Repair, and try again");
    // If fstat fails, m_size stays 0, and pageCount then returns 0.
    struct stat info {};
    if (::fstat(::fileno(m_handle->f->stream), &info) == 0)
        m_size = static_cast<size_t>(info.st_size);
    // An encrypted file opens, then fails at its first page of table definitions.
    if (m_handle->f->db_key == 0)
        checkCatalogProperties(*this);
    // A failed catalog read with a nonzero db_key is reported as encryption rather than as damage.
    if (!mdb_read_catalog(m_handle.get(), MDB_ANY)) {
        if (m_handle->f->db_key != 0)
            throw Error("The Access file " + quoted(path) +
                        " is encrypted or protected by a password, so it cannot be read. Open "
                        "it in Microsoft Access with its password, remove the password (File, "
                        "Info, Decrypt Database), save it, and try again");
        throw Error("The Access file " + quoted(path) +
                    " cannot be read: its list of tables is damaged" +
                    reportedAs(messages.firstLine()) +
                    ". Open it in Microsoft Access, run Compact and Repair, and try again");
    }
}

size_t MdbFile::pageCount() const
{
    // Integer division drops a trailing partial page: 10,000 bytes with 4,096-byte pages gives 2.
    return m_size / static_cast<size_t>(m_handle->fmt->pg_size);
}

Error MdbFile::damaged(const std::string& what, const std::string& libmdbLine) const
{
    return Error("The Access file " + quoted(m_path) + " is damaged: " + what + " cannot be read" +
                 reportedAs(libmdbLine) +
                 ". Open it in Microsoft Access, run Compact and Repair, and try again");
}

MdbCatalogEntry* MdbFile::findTable(const std::string& name) const
{
    MdbCatalogEntry* found = nullptr;
    forEachUserTable(m_handle.get(), [&](MdbCatalogEntry* entry) {
        // Returning true on a match ends the walk, so the first match in catalog order wins.
        if (::strcasecmp(entry->object_name, name.c_str()) != 0)
            return false;
        found = entry;
        return true;
    });
    return found;
}

std::vector<std::string> MdbFile::tableNames() const
{
    std::vector<std::string> names;
    forEachUserTable(m_handle.get(), [&](MdbCatalogEntry* entry) {
        // Returning false keeps the walk going, so every user table is listed in catalog order.
        names.emplace_back(entry->object_name);
        return false;
    });
    return names;
}

} // namespace db::access
