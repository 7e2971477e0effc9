#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace db {

// Reads every b-tree of a data file (each table by rowid, each index in key
// order) a slice at a time, so that no read transaction lasts longer than a
// slice and the file is never kept from a writer for longer than that.  Each
// slice resumes after the last key the one before read; every page of every
// tree is loaded on the way, every record's header parsed and every overflow
// chain followed, so that a damaged page or record fails the slice that meets
// it with the engine's error; a table's rowids must rise from row to row.  Tables the walk cannot
// resume in key order (without rowid, or with an index that does not start with a plain column in
// ascending order, or a partial one) are checked by PRAGMA quick_check of
// that table, in one slice.
class SlicedWalk {
public:
    // `db` is a read-only connection of the walk's own, in autocommit mode.
    // Reads the list of tables and indexes: throws db::Error when it cannot.
    explicit SlicedWalk(sqlite3* db);
    ~SlicedWalk();
    SlicedWalk(const SlicedWalk&) = delete;
    SlicedWalk& operator=(const SlicedWalk&) = delete;

    // Reads on until about `budget` has passed or everything is read, which it
    // returns.  A failed slice throws db::Error and is repeated at the next call;
    // a damage found by quick_check is returned in `damage` instead.
    bool slice(std::chrono::microseconds budget, std::string& damage);
    // What the walk is reading, for a message: `table "x"` or `index "y"`.
    std::string reading() const;

    struct Tree;

private:
    sqlite3* m_db;
    std::vector<std::unique_ptr<Tree>> m_trees;
    size_t m_current = 0;
};

} // namespace db
