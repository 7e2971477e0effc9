#pragma once

#include "CellView.h"
#include "SlabPool.h"
#include "Value.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace db {

// The keys of a result's rows, hidden from whoever shows the rows: one key per
// row, in the order the rows were added, each of a fixed number of parts (the
// columns of the table's key).  A listing's keys mostly ascend, so each part
// is kept as a difference from the part of the row before: an integer as the
// difference itself, a text that ends in digits ("CAB0000123") as the number
// of its text before the digits, among those seen, and the difference of the
// digits, any other text as what it shares with the text before and the rest.
// Rows are coded in blocks that start afresh, so a key is read by decoding at
// most a block.  A key set later (a new row saved, a key changed) is kept
// aside.  Adding a key either adds it whole or, failing, changes nothing.
// Adding is on every listing's hot loop: the common key (integers and texts
// of a shape already seen, past a block's first row) is coded straight into
// its chunk, with no allocation; shapes are found by a hash of their stem.
class RowKeys {
public:
    explicit RowKeys(int parts);
    ~RowKeys();
    RowKeys(const RowKeys&) = delete;
    RowKeys& operator=(const RowKeys&) = delete;

    int parts() const { return m_parts; }
    size_t size() const { return m_count; }

    // The parts of the key to add next; views into the caller's memory, read
    // by add().
    void setPart(int part, const CellView& view) { m_pending[static_cast<size_t>(part)] = view; }
    // Adds the key set by setPart().
    void add();
    // Adds a row that has no key yet (a new row, not yet saved).
    void addNone();

    // The key of the row added `index`th; empty for a row without one.
    std::vector<Value> key(size_t index) const;
    void setKey(size_t index, std::vector<Value> key);

private:
    static constexpr size_t BlockRows = 32;
    // Keys of up to this many parts may take the quick way.
    static constexpr size_t QuickParts = 4;

    // A text that ends in digits: what comes before them and how many there are.
    struct Shape {
        std::string stem;
        std::uint8_t digits = 0;
    };
    // What each part's code is a difference from (a text: the last one coded
    // plainly); starts afresh at each block.
    struct Previous {
        std::int64_t integer = 0;
        std::uint64_t number = 0;
        std::string text;
    };

    // What the key being added changes of m_previous, applied by commit().
    struct Change {
        std::int64_t integer = 0;
        std::uint64_t number = 0;
        bool text = false; // the part's text, coded plainly
    };

    // Adds the pending key straight into the current chunk when it is of the
    // common kind and fits; false, changing nothing, when it does not.
    bool addQuickly() noexcept;
    void encode(bool none);
    void encodeText(const Previous& before, Change& change, std::string_view text);
    // The number of the shape of `text`, whose last `digits` bytes are its
    // digits, added when new and there is room; -1 when there is none.
    int shapeOf(std::string_view text, size_t digits);
    // The same, only of shapes already known.
    int knownShape(std::string_view text, size_t digits) const;
    // The slot of the index of shapes that holds this one, or the free slot where it would go.
    size_t slotOf(std::string_view text, size_t digits) const;
    void growShapeIndex();
    void commit() noexcept;
    void putByte(std::uint8_t byte) { m_scratch.push_back(static_cast<char>(byte)); }
    void putVarint(std::uint64_t value);
    void ensureRoom(size_t bytes);

    class Reader;

    int m_parts;
    size_t m_count = 0;
    std::vector<CellView> m_pending;
    std::vector<Previous> m_previous;
    std::vector<Change> m_changes;
    std::string m_scratch; // the key being added, coded
    std::vector<Shape> m_shapes;
    // The shapes by a hash of their stem's size, first eight bytes and
    // digits, open-addressed, a power of two in size; made with the first shape.
    struct ShapeSlot {
        std::uint64_t head = 0;
        std::uint32_t stemSize = 0;
        std::uint16_t shape = 0; // its number + 1; 0 for a free slot
        std::uint8_t digits = 0;
    };
    std::vector<ShapeSlot> m_shapeIndex;
    std::vector<SlabPool::Slab> m_chunks;
    size_t m_bytes = 0; // used of all chunks together
    std::vector<std::uint32_t> m_blockStarts;
    std::unordered_map<size_t, std::vector<Value>> m_setLater;
};

} // namespace db
