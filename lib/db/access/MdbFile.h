#pragma once

#include "DbError.h"
#include "Libmdb.h"

#include <memory>
#include <string>
#include <vector>

namespace db::access {

// An Access file opened for reading only, with its catalog read.  libmdb opens
// it with fopen(..., "rb"): nothing is ever written, locked or created beside it.
// Throws db::Error saying what to do when the file cannot be read, encrypted
// and password-protected files included.
class MdbFile {
public:
    explicit MdbFile(const std::string& path);
    MdbFile(const MdbFile&) = delete;
    MdbFile& operator=(const MdbFile&) = delete;

    const std::string& path() const { return m_path; }
    MdbHandle* handle() const { return m_handle.get(); }
    // The file's size when it was opened: no value in it can be longer.
    size_t size() const { return m_size; }
    // How many whole pages it has: no chain of pages can be longer.
    size_t pageCount() const;

    // The error for a file found damaged while reading `what` ("a row of the
    // table ..."), with the first line libmdb wrote about it, if any.
    Error damaged(const std::string& what, const std::string& libmdbLine = {}) const;

    // The catalog entry of a user table, its name compared without regard to
    // letter case as Access does; null when there is none.
    MdbCatalogEntry* findTable(const std::string& name) const;
    std::vector<std::string> tableNames() const;

private:
    struct Closer {
        void operator()(MdbHandle* handle) const noexcept { mdb_close(handle); }
    };

    std::string m_path;
    std::unique_ptr<MdbHandle, Closer> m_handle;
    size_t m_size = 0;
};

} // namespace db::access
