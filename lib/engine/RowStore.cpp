/*
 * Keeps a result's rows as 16-byte cells, row after row, in pool slabs, with text and blob bytes
 * copied into text slabs or, when large, into blocks of their own. Rows are found by physical
 * position until the first insert or removal; from then on m_order maps each shown row to a
 * physical one. A row counts only at addRow, after all its cells are written, and the destructor
 * hands every slab back to the pool.
 */
#include "RowStore.h"

#include "DbError.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace db {

// CellsPerSlab is 16384, so 10 columns give 1638 rows per slab; zero columns or more than 16384
// columns give 0 and are refused.
RowStore::RowStore(int columnCount, int keyParts)
    : m_columns(columnCount)
    , m_rowsPerSlab(columnCount > 0 ? CellsPerSlab / static_cast<size_t>(columnCount) : 0)
    , m_keys(keyParts > 0 ? std::make_unique<RowKeys>(keyParts) : nullptr)
{
    if (m_rowsPerSlab == 0)
        throw Error("A result with so many columns cannot be shown");
}

RowStore::~RowStore()
{
    for (auto& slab : m_cellSlabs)
        SlabPool::give(std::move(slab));
    for (auto& slab : m_textSlabs)
        SlabPool::give(std::move(slab));
}

// With 1638 rows per slab, physical row 2000 is row 362 of slab 1.
RowStore::Cell* RowStore::physicalRow(size_t physical) const
{
    auto* cells = reinterpret_cast<Cell*>(m_cellSlabs[physical / m_rowsPerSlab].get());
    return cells + (physical % m_rowsPerSlab) * static_cast<size_t>(m_columns);
}

size_t RowStore::physicalIndex(size_t row) const
{
    return m_reordered ? m_order.at(row) : row;
}

RowStore::Cell* RowStore::freeRowSlowly()
{
    // Physical indices must fit the 32-bit entries of m_order.
    if (m_physicalRows >= UINT32_MAX)
        throw Error("The result has too many rows to be shown");
    if (m_rowsLeftInSlab == 0) {
        m_cellSlabs.push_back(SlabPool::take());
        m_nextRow = reinterpret_cast<Cell*>(m_cellSlabs.back().get());
        m_rowsLeftInSlab = m_rowsPerSlab;
    }
    // The row's index must go in without allocating once the row is written.
    if (m_reordered && m_order.size() == m_order.capacity())
        m_order.reserve(m_order.size() * 2 + 64);
    return m_nextRow;
}

// Sizes above 65536 bytes get their own block and leave the current text slab in use; otherwise a
// fresh text slab takes over, and what was left of the old one goes unused.
const char* RowStore::keepInNewBlock(const char* bytes, size_t size)
{
    // Large values get a block of their own so that slabs stay densely used.
    if (size > SlabPool::SlabSize / 4) {
        auto copy = std::make_unique<char[]>(size);
        std::memcpy(copy.get(), bytes, size);
        m_largeTexts.push_back(std::move(copy));
        return m_largeTexts.back().get();
    }
    m_textSlabs.push_back(SlabPool::take());
    char* target = reinterpret_cast<char*>(m_textSlabs.back().get());
    std::memcpy(target, bytes, size);
    m_textNext = target + size;
    m_textFree = SlabPool::SlabSize - size;
    return target;
}

void RowStore::write(Cell* cells, const std::vector<Value>& values)
{
    for (int c = 0; c < m_columns; ++c) {
        Cell& cell = cells[c];
        // Values beyond the vector's end take a default CellView.
        const CellView view =
            static_cast<size_t>(c) < values.size() ? viewOf(values[c]) : CellView{};
        cell.type = view.type;
        // Size and integer are cleared first, so no earlier contents remain in the cell.
        cell.size = 0;
        cell.integer = 0;
        switch (view.type) {
        case CellType::Integer:
            cell.integer = view.integer;
            break;
        case CellType::Real:
            cell.real = view.real;
            break;
        case CellType::Text:
        case CellType::Blob:
            cell.bytes = keep(view.text.data(), view.text.size());
            cell.size = static_cast<std::uint32_t>(view.text.size());
            break;
        case CellType::Null:
            break;
        }
    }
}

void RowStore::reorder()
{
    if (m_reordered)
        return;
    // The order starts as the identity, 0 to n-1.
    m_order.resize(m_physicalRows);
    std::iota(m_order.begin(), m_order.end(), 0u);
    m_reordered = true;
}

void RowStore::insert(size_t row, const std::vector<Value>& values)
{
    // A position past the end appends the row.
    row = std::min(row, rowCount());
    reorder();
    write(freeRow(), values);
    // Adding an empty key keeps the keys indexed by physical row, in step with addRow.
    if (m_keys)
        m_keys->addNone();
    addRow(); // appends its index at the end of m_order, to be moved to its place
    // The new index moves from the end to its place: order [0,1,2] with a row inserted at 1
    // becomes [0,1,2,3], then [0,3,1,2].
    std::rotate(m_order.begin() + static_cast<std::ptrdiff_t>(row), m_order.end() - 1,
                m_order.end());
}

void RowStore::replace(size_t row, const std::vector<Value>& values)
{
    // Written aside first, so that a failure leaves the row as it was.
    std::vector<Cell> cells(static_cast<size_t>(m_columns));
    write(cells.data(), values);
    std::copy(cells.begin(), cells.end(), physicalRow(physicalIndex(row)));
}

void RowStore::remove(size_t row)
{
    if (row >= rowCount())
        return;
    reorder();
    // Only the index goes; the row's cells and text stay in their slabs.
    m_order.erase(m_order.begin() + static_cast<std::ptrdiff_t>(row));
}

std::vector<Value> RowStore::key(size_t row) const
{
    return m_keys ? m_keys->key(physicalIndex(row)) : std::vector<Value>();
}

void RowStore::setKey(size_t row, std::vector<Value> key)
{
    if (m_keys)
        m_keys->setKey(physicalIndex(row), std::move(key));
}

CellView RowStore::cell(size_t row, int column) const
{
    const Cell& cell = physicalRow(physicalIndex(row))[column];
    CellView view;
    view.type = cell.type;
    switch (cell.type) {
    case CellType::Integer:
        view.integer = cell.integer;
        break;
    case CellType::Real:
        view.real = cell.real;
        break;
    case CellType::Text:
    case CellType::Blob:
        // keep stores empty text as a null pointer, so the view points at an empty literal
        // instead.
        view.text = std::string_view(cell.bytes ? cell.bytes : "", cell.size);
        break;
    case CellType::Null:
        break;
    }
    return view;
}

std::vector<Value> RowStore::row(size_t row) const
{
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(m_columns));
    for (int c = 0; c < m_columns; ++c)
        values.push_back(cell(row, c).value());
    return values;
}

} // namespace db
