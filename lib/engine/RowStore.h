#pragma once

#include "CellView.h"
#include "RowKeys.h"
#include "SlabPool.h"
#include "Value.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace db {

// The rows of a result, compact: each cell is 16 bytes, text and blobs live in
// shared slabs, and both come from the SlabPool, so there is no heap
// allocation per cell and growing never copies what is already stored.
// Rows keep the order they were added in until a row is inserted or removed.
// A row counts only once all its cells are written: a failure half-way (out of
// memory) leaves the store as it was.  Each row may carry a key besides its
// cells (the table's key, which finds the row again), hidden from whoever
// shows the cells.
class RowStore {
public:
    explicit RowStore(int columnCount, int keyParts = 0);
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    int columnCount() const { return m_columns; }
    int keyParts() const { return m_keys ? m_keys->parts() : 0; }
    size_t rowCount() const { return m_reordered ? m_order.size() : m_physicalRows; }

    class NewRow;
    // Room for one more row at the end; it counts once NewRow::add() is called,
    // so a failure while writing it leaves the store as it was.
    NewRow newRow();
    void insert(size_t row, const std::vector<Value>& values);
    void replace(size_t row, const std::vector<Value>& values);
    void remove(size_t row);

    CellView cell(size_t row, int column) const;
    Value value(size_t row, int column) const { return cell(row, column).value(); }
    std::vector<Value> row(size_t row) const;
    // The row's key; empty when the rows have none, or this row none yet.
    std::vector<Value> key(size_t row) const;
    void setKey(size_t row, std::vector<Value> key);

private:
    friend class NewRow;
    struct Cell {
        union {
            std::int64_t integer;
            double real;
            const char* bytes;
        };
        std::uint32_t size;
        CellType type;
    };
    static_assert(sizeof(Cell) == 16);
    static constexpr size_t CellsPerSlab = SlabPool::SlabSize / sizeof(Cell);

    // Room for one more row, not yet counted; throws before anything changes.
    // These three are on every listing's hot loop: the common case is inline,
    // a few compares and stores.
    Cell* freeRow();
    Cell* freeRowSlowly();
    // Counts the row written at freeRow().
    void addRow() noexcept;
    Cell* physicalRow(size_t physical) const;
    size_t physicalIndex(size_t row) const;
    const char* keep(const char* bytes, size_t size);
    const char* keepInNewBlock(const char* bytes, size_t size);
    // May throw part-way; only cells that do not count yet are written to.
    void write(Cell* cells, const std::vector<Value>& values);
    void reorder();

    int m_columns;
    size_t m_rowsPerSlab;
    size_t m_physicalRows = 0;
    Cell* m_nextRow = nullptr;
    size_t m_rowsLeftInSlab = 0;
    // Rows stay in the order they were fetched until the first insert or removal;
    // only then is an index per row kept.
    bool m_reordered = false;
    std::vector<std::uint32_t> m_order;
    std::vector<SlabPool::Slab> m_cellSlabs;
    std::vector<SlabPool::Slab> m_textSlabs;
    std::vector<std::unique_ptr<char[]>> m_largeTexts;
    std::unique_ptr<RowKeys> m_keys; // by physical row; none without keys
    char* m_textNext = nullptr;
    size_t m_textFree = 0;
};

// One row being appended by an engine, cell by cell; the hot loop of every
// listing, so each setter is a few stores.  Every cell must be set once.
class RowStore::NewRow {
public:
    void setNull(int column) noexcept { set(column, CellType::Null, 0).integer = 0; }
    void setInteger(int column, std::int64_t value) noexcept
    {
        set(column, CellType::Integer, 0).integer = value;
    }
    void setReal(int column, double value) noexcept { set(column, CellType::Real, 0).real = value; }
    // Copies the bytes into the store; may throw std::bad_alloc.
    void setText(int column, const char* bytes, size_t size)
    {
        set(column, CellType::Text, size).bytes = m_store.keep(bytes, size);
    }
    void setBlob(int column, const char* bytes, size_t size)
    {
        set(column, CellType::Blob, size).bytes = m_store.keep(bytes, size);
    }
    // Each part of the row's key, read by add(); a store made without room
    // for it (one that only reads the rows) lets it go.
    void setKey(int part, const CellView& view)
    {
        if (part < m_store.keyParts())
            m_store.m_keys->setPart(part, view);
    }
    // Counts the row, with its key.
    void add()
    {
        if (m_store.m_keys)
            m_store.m_keys->add();
        m_store.addRow();
    }

private:
    friend class RowStore;
    NewRow(RowStore& store, Cell* cells)
        : m_store(store)
        , m_cells(cells)
    {
    }
    Cell& set(int column, CellType type, size_t size) noexcept
    {
        Cell& cell = m_cells[column];
        cell.type = type;
        cell.size = static_cast<std::uint32_t>(size);
        return cell;
    }

    RowStore& m_store;
    Cell* m_cells;
};

inline RowStore::Cell* RowStore::freeRow()
{
    // Rows are placed one after another; only a full slab needs the arithmetic.
    if (m_rowsLeftInSlab != 0 && !m_reordered && m_physicalRows < UINT32_MAX)
        return m_nextRow;
    return freeRowSlowly();
}

inline void RowStore::addRow() noexcept
{
    if (m_reordered)
        m_order.push_back(static_cast<std::uint32_t>(m_physicalRows));
    ++m_physicalRows;
    --m_rowsLeftInSlab;
    m_nextRow += m_columns;
}

inline const char* RowStore::keep(const char* bytes, size_t size)
{
    if (size == 0)
        return nullptr;
    if (size <= m_textFree) {
        char* target = m_textNext;
        std::memcpy(target, bytes, size);
        m_textNext += size;
        m_textFree -= size;
        return target;
    }
    return keepInNewBlock(bytes, size);
}

inline RowStore::NewRow RowStore::newRow()
{
    return NewRow(*this, freeRow());
}

} // namespace db
