#include "SlicedWalk.h"

#include "DbError.h"
#include "Statement.h"

#include <algorithm>
#include <optional>
#include <sqlite3.h>

namespace db {

namespace {

using Clock = std::chrono::steady_clock;

// When the rows read since the clock was last looked at took less than this,
// the next look comes after twice as many: a look costs about as much as a
// small index entry, while a row with a long overflow chain may take a
// millisecond.
constexpr auto LookEvery = std::chrono::microseconds(100);

// Says when a slice's time is up, looking at the clock about every LookEvery.
class Pace {
public:
    Pace(Clock::time_point deadline, unsigned& stride)
        : m_deadline(deadline)
        , m_stride(stride)
        , m_lastLook(Clock::now())
    {
    }

    bool over()
    {
        if (++m_rows < m_stride)
            return false;
        m_rows = 0;
        const Clock::time_point now = Clock::now();
        if (now - m_lastLook < LookEvery)
            m_stride = std::min(m_stride * 2, 1024u);
        else if (now - m_lastLook > 2 * LookEvery)
            m_stride = std::max(m_stride / 2, 1u);
        m_lastLook = now;
        return now >= m_deadline;
    }

private:
    const Clock::time_point m_deadline;
    unsigned& m_stride;
    Clock::time_point m_lastLook;
    unsigned m_rows = 0;
};

std::string identifier(const std::string& name)
{
    std::string quoted = "\"";
    for (const char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string literal(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

bool equalNoCase(const std::string& a, const char* b)
{
    return sqlite3_stricmp(a.c_str(), b) == 0;
}

// Steps `statement` until it is done (true) or, when `budgeted`, the deadline
// has passed (false), when `onStop` sees the last row read.  The statement is
// reset either way, which ends its read transaction.
template <typename OnStop>
bool stepUntil(Statement& statement, Pace& pace, bool budgeted, OnStop&& onStop)
{
    while (statement.step()) {
        if (budgeted && pace.over()) {
            onStop();
            statement.reset();
            return false;
        }
    }
    statement.reset();
    return true;
}

} // namespace

struct SlicedWalk::Tree {
    explicit Tree(std::string what)
        : label(std::move(what))
    {
    }
    virtual ~Tree() = default;
    // True when the whole tree is read.
    virtual bool read(Clock::time_point deadline, std::string& damage) = 0;
    const std::string label;
    // Rows between two looks at the clock, kept from slice to slice.
    unsigned stride = 1;
};

namespace {

// A table's rows in rowid order, every stored column read: a column of no
// content (a NULL, a 0 or a 1) is read from the record's header alone, so
// only reading every column follows each overflow chain to its end.
class RowsTree final : public SlicedWalk::Tree {
public:
    RowsTree(sqlite3* db, const std::string& table, const std::string& rowid,
             const std::string& columns)
        : Tree("table " + identifier(table))
        , m_first(db, "SELECT " + rowid + ", " + columns + " FROM " + identifier(table) +
                          " ORDER BY " + rowid)
        , m_after(db, "SELECT " + rowid + ", " + columns + " FROM " + identifier(table) +
                          " WHERE " + rowid + " > ?1 ORDER BY " + rowid)
    {
    }

    // The engine trusts the tree's order: a rowid damaged into a larger one
    // would make the next slice skip the rows after it.  So every rowid must
    // exceed the one before, and a slice stops only once the row after its
    // last one has shown that; the next slice reads that row again.
    bool read(Clock::time_point deadline, std::string& damage) override
    {
        Statement& statement = m_started ? m_after : m_first;
        if (m_started)
            statement.bindValue(1, Value(m_last));
        bool any = m_started;
        bool stopping = false;
        std::int64_t previous = m_last;
        Pace pace(deadline, stride);
        while (statement.step()) {
            const std::int64_t rowid = sqlite3_column_int64(statement.handle(), 0);
            if (any && rowid <= previous) {
                statement.reset();
                damage = "the rowids of its " + label + " are out of order";
                return true;
            }
            if (stopping) {
                statement.reset();
                return false;
            }
            any = true;
            previous = rowid;
            if (pace.over()) {
                stopping = true;
                m_last = rowid;
                m_started = true;
            }
        }
        statement.reset();
        return true;
    }

private:
    Statement m_first;
    Statement m_after;
    bool m_started = false;
    std::int64_t m_last = 0;
};

// An index in key order, resumed after the last leading value read.  A slice
// that stops inside a run of equal leading values goes on with the rest of
// that run: by rowid when the index has one key column, else by reading the
// whole run again in one slice.
class IndexTree final : public SlicedWalk::Tree {
public:
    IndexTree(sqlite3* db, const std::string& table, const std::string& index,
              const std::string& leading, const std::string& collation, bool oneKeyColumn)
        : Tree("index " + identifier(index))
        , m_oneKeyColumn(oneKeyColumn)
        , m_first(db, text(table, index, leading, collation, ""))
        , m_runOf(db, text(table, index, leading, collation,
                           identifier(leading) + " = ?1 COLLATE " + identifier(collation) +
                               (oneKeyColumn ? " AND rowid > ?2" : "")))
        , m_runOfNull(
              db, text(table, index, leading, collation,
                       identifier(leading) + " IS NULL" + (oneKeyColumn ? " AND rowid > ?2" : "")))
        , m_after(db, text(table, index, leading, collation,
                           identifier(leading) + " COLLATE " + identifier(collation) + " > ?1"))
        , m_afterNull(db,
                      text(table, index, leading, collation, identifier(leading) + " IS NOT NULL"))
    {
    }

    bool read(Clock::time_point deadline, std::string&) override
    {
        for (;;) {
            Statement* statement = &m_first;
            bool budgeted = true;
            if (m_phase == Phase::Run) {
                statement = isNull(m_key) ? &m_runOfNull : &m_runOf;
                if (!isNull(m_key))
                    statement->bindValue(1, m_key);
                if (m_oneKeyColumn)
                    statement->bindValue(2, Value(m_rowid));
                budgeted = m_oneKeyColumn;
            } else if (m_phase == Phase::After) {
                statement = isNull(m_key) ? &m_afterNull : &m_after;
                if (!isNull(m_key))
                    statement->bindValue(1, m_key);
            }
            Pace pace(deadline, stride);
            const bool done = stepUntil(*statement, pace, budgeted, [&] {
                m_key = statement->columnValue(0);
                m_rowid = sqlite3_column_int64(statement->handle(), 1);
            });
            if (!done) {
                m_phase = Phase::Run;
                return false;
            }
            if (m_phase != Phase::Run)
                return true;
            m_phase = Phase::After;
            if (Clock::now() >= deadline)
                return false;
        }
    }

private:
    enum class Phase { First, Run, After };

    static std::string text(const std::string& table, const std::string& index,
                            const std::string& leading, const std::string& collation,
                            const std::string& where)
    {
        // The rowid is the last field of every entry: reading it parses the
        // whole entry.  The order is the index's own, so no sort is needed.
        return "SELECT " + identifier(leading) + ", rowid FROM " + identifier(table) +
               " INDEXED BY " + identifier(index) + (where.empty() ? "" : " WHERE " + where) +
               " ORDER BY " + identifier(leading) + " COLLATE " + identifier(collation);
    }

    const bool m_oneKeyColumn;
    Statement m_first;
    Statement m_runOf;
    Statement m_runOfNull;
    Statement m_after;
    Statement m_afterNull;
    Phase m_phase = Phase::First;
    Value m_key;
    std::int64_t m_rowid = 0;
};

// A table that cannot be read in key order, with its indexes, in one slice.
class WholeTable final : public SlicedWalk::Tree {
public:
    WholeTable(sqlite3* db, const std::string& table)
        : Tree("table " + identifier(table))
        , m_check(db, "PRAGMA quick_check(" + literal(table) + ")")
    {
    }

    bool read(Clock::time_point, std::string& damage) override
    {
        const bool row = m_check.step();
        const Value result = row ? m_check.columnValue(0) : Value();
        m_check.reset();
        if (result != Value(std::string("ok")))
            damage = "quick_check of " + label + " failed";
        return true;
    }

private:
    Statement m_check;
};

std::vector<std::string> column(sqlite3* db, const std::string& sql, const std::string& parameter)
{
    Statement statement(db, sql);
    statement.bindText(1, parameter);
    std::vector<std::string> values;
    while (statement.step()) {
        const Value value = statement.columnValue(0);
        values.push_back(std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                                    : std::string());
    }
    return values;
}

// The name that means the rowid in `table`, or empty when its columns take all three.
std::string rowidName(sqlite3* db, const std::string& table)
{
    const std::vector<std::string> names =
        column(db, "SELECT name FROM pragma_table_xinfo(?1)", table);
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        bool taken = false;
        for (const std::string& name : names)
            taken = taken || equalNoCase(name, candidate);
        if (!taken)
            return candidate;
    }
    return {};
}

bool hasRowid(sqlite3* db, const std::string& table, const std::string& rowid)
{
    sqlite3_stmt* probe = nullptr;
    const std::string sql = "SELECT " + rowid + " FROM " + identifier(table);
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &probe, nullptr);
    sqlite3_finalize(probe);
    return rc == SQLITE_OK;
}

struct IndexShape {
    std::string name;
    std::string leading;
    std::string collation;
    bool oneKeyColumn = false;
};

// The index's shape when the walk can resume it in key order.
std::optional<IndexShape> walkable(sqlite3* db, const std::string& index, bool partial)
{
    if (partial)
        return std::nullopt;
    Statement keys(db, "SELECT cid, name, desc, coll FROM pragma_index_xinfo(?1) WHERE key = 1 "
                       "ORDER BY seqno");
    keys.bindText(1, index);
    IndexShape shape{index, {}, {}, false};
    int count = 0;
    while (keys.step()) {
        if (count++ > 0)
            continue;
        const Value cid = keys.columnValue(0);
        const Value name = keys.columnValue(1);
        const Value desc = keys.columnValue(2);
        const Value coll = keys.columnValue(3);
        if (!std::holds_alternative<std::int64_t>(cid) || std::get<std::int64_t>(cid) < 0 ||
            desc != Value(std::int64_t{0}) || !std::holds_alternative<std::string>(name) ||
            !std::holds_alternative<std::string>(coll))
            return std::nullopt;
        shape.leading = std::get<std::string>(name);
        shape.collation = std::get<std::string>(coll);
    }
    if (count == 0)
        return std::nullopt;
    shape.oneKeyColumn = count == 1;
    return shape;
}

void addTable(sqlite3* db, const std::string& table,
              std::vector<std::unique_ptr<SlicedWalk::Tree>>& trees)
{
    const std::string rowid = rowidName(db, table);
    std::vector<IndexShape> indexes;
    bool inOrder = !rowid.empty() && hasRowid(db, table, rowid);
    if (inOrder) {
        Statement list(db, "SELECT name, partial FROM pragma_index_list(?1)");
        list.bindText(1, table);
        while (inOrder && list.step()) {
            const Value name = list.columnValue(0);
            const auto shape = std::holds_alternative<std::string>(name)
                                   ? walkable(db, std::get<std::string>(name),
                                              list.columnValue(1) != Value(std::int64_t{0}))
                                   : std::nullopt;
            if (shape)
                indexes.push_back(*shape);
            else
                inOrder = false;
        }
    }
    const std::vector<std::string> stored = column(
        db, "SELECT name FROM pragma_table_xinfo(?1) WHERE hidden IN (0, 3) ORDER BY cid", table);
    if (!inOrder || stored.empty()) {
        trees.push_back(std::make_unique<WholeTable>(db, table));
        return;
    }
    std::string columns;
    for (const std::string& name : stored)
        columns += (columns.empty() ? "" : ", ") + identifier(name);
    trees.push_back(std::make_unique<RowsTree>(db, table, rowid, columns));
    for (const IndexShape& index : indexes)
        trees.push_back(std::make_unique<IndexTree>(db, table, index.name, index.leading,
                                                    index.collation, index.oneKeyColumn));
}

} // namespace

SlicedWalk::SlicedWalk(sqlite3* db)
    : m_db(db)
{
    // Reading every column of the schema walks its own tree, page 1's.
    std::vector<std::string> tables;
    Statement schema(db, "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_schema");
    while (schema.step()) {
        const Value name = schema.columnValue(1);
        if (schema.columnValue(0) == Value(std::string("table")) &&
            schema.columnValue(3) != Value(std::int64_t{0}) &&
            std::holds_alternative<std::string>(name))
            tables.push_back(std::get<std::string>(name));
    }
    schema.reset();
    for (const std::string& table : tables)
        addTable(db, table, m_trees);
}

SlicedWalk::~SlicedWalk() = default;

bool SlicedWalk::slice(std::chrono::microseconds budget, std::string& damage)
{
    const Clock::time_point deadline = Clock::now() + budget;
    while (m_current < m_trees.size()) {
        if (!m_trees[m_current]->read(deadline, damage))
            return false;
        if (!damage.empty())
            return true;
        ++m_current;
        if (Clock::now() >= deadline)
            break;
    }
    return m_current == m_trees.size();
}

std::string SlicedWalk::reading() const
{
    return m_current < m_trees.size() ? m_trees[m_current]->label : std::string();
}

} // namespace db
