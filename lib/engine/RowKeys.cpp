#include "RowKeys.h"

#include "DbError.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace db {

namespace {

// The kind of a coded part, in the low three bits of its first byte.
enum Kind : std::uint8_t {
    NullPart = 0,
    IntegerPart = 1,
    NumberedText = 2, // the shape's number in the upper bits, or ShapeFollows
    PlainText = 3,
    RealPart = 4,
    BlobPart = 5,
    NoKey = 6, // the whole row: it has no key yet
};
constexpr std::uint8_t ShapeFollows = 31;
// Beyond this many shapes a text is coded plainly, so that keys without a
// common pattern neither grow the table of shapes nor make its search long.
constexpr size_t MaxShapes = 256;
// An unsigned 64-bit number holds any 18 decimal digits.
constexpr size_t MaxDigits = 18;

std::uint64_t zigzag(std::int64_t value)
{
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value)
{
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Differences wrap, as unsigned arithmetic does, so that any two integers have one.
std::int64_t difference(std::int64_t value, std::int64_t from)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) -
                                     static_cast<std::uint64_t>(from));
}

std::int64_t plus(std::int64_t from, std::int64_t difference)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) +
                                     static_cast<std::uint64_t>(difference));
}

// The digits a text ends in: how many (at most MaxDigits) and their value.
struct Ending {
    size_t digits = 0;
    std::uint64_t number = 0;
};

constexpr std::uint64_t everyByte(std::uint8_t byte)
{
    return 0x0101010101010101ull * byte;
}

constexpr bool LittleEndian = std::endian::native == std::endian::little;

Ending digitsAtEndSlowly(std::string_view text)
{
    Ending ending;
    std::uint64_t scale = 1;
    for (size_t i = text.size(); i > 0 && ending.digits < MaxDigits; --i) {
        const unsigned digit = static_cast<unsigned char>(text[i - 1]) - unsigned{'0'};
        if (digit > 9)
            break;
        ending.number += digit * scale;
        scale *= 10;
        ++ending.digits;
    }
    return ending;
}

Ending digitsAtEnd(std::string_view text)
{
    if constexpr (LittleEndian) {
        // The last eight bytes at once, the common key's digits all among them.
        if (text.size() >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + text.size() - 8, sizeof word);
            // A byte is a digit when its upper half is 3 and stays 3 once 6 is
            // added.  A byte above 0xF9 carries into the one after it, which
            // then seems no digit: the ending found is only shorter.
            const std::uint64_t other =
                ((word & everyByte(0xF0)) ^ everyByte(0x30)) |
                (((word + everyByte(0x06)) & everyByte(0xF0)) ^ everyByte(0x30));
            if (other != 0) {
                const int digits = std::countl_zero(other) / 8;
                if (digits == 0)
                    return {};
                // The digits left where they are, the bytes before them made
                // leading zeros, then summed in pairs, fours and eights.
                const int before = 64 - 8 * digits;
                std::uint64_t v = (word & everyByte(0x0F)) >> before << before;
                v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
                v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
                v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
                return {static_cast<size_t>(digits), v};
            }
        }
    }
    return digitsAtEndSlowly(text);
}

// Up to the first eight bytes of a text's stem, the rest zero.
std::uint64_t headOf(std::string_view text, size_t stemSize)
{
    std::uint64_t head = 0;
    if (LittleEndian && text.size() >= 8) {
        std::memcpy(&head, text.data(), sizeof head);
        if (stemSize < 8)
            head &= (std::uint64_t{1} << (8 * stemSize)) - 1;
        return head;
    }
    for (size_t i = 0; i < std::min<size_t>(stemSize, 8); ++i)
        head |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    return head;
}

// The index of shapes starts small (a listing's keys have few) and doubles
// whenever it would be more than half full.
constexpr size_t FirstShapeSlots = 16;

std::uint64_t shapeHash(std::uint64_t head, size_t stemSize, size_t digits)
{
    return (head ^ (std::uint64_t{stemSize} << 8 | digits) * 0xff51afd7ed558ccdull) *
           0x9e3779b97f4a7c15ull;
}

// A varint at `out`, which has room for ten bytes; returns the end.
char* putVarintAt(char* out, std::uint64_t value)
{
    while (value >= 0x80) {
        *out++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

// The most a part takes the quick way: its kind, a shape's number, a varint.
constexpr size_t QuickPartBytes = 1 + 2 + 10;

std::string numberText(std::uint64_t number, size_t digits)
{
    std::string text(digits, '0');
    for (size_t i = digits; i > 0 && number > 0; --i) {
        text[i - 1] = static_cast<char>('0' + number % 10);
        number /= 10;
    }
    return text;
}

} // namespace

class RowKeys::Reader {
public:
    Reader(const std::vector<SlabPool::Slab>& chunks, size_t position)
        : m_chunks(chunks)
        , m_position(position)
    {
    }

    std::uint8_t byte()
    {
        const auto value = static_cast<std::uint8_t>(
            m_chunks[m_position / SlabPool::SlabSize][m_position % SlabPool::SlabSize]);
        ++m_position;
        return value;
    }

    std::uint64_t varint()
    {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = byte();
            value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return value;
        }
    }

    std::string bytes(size_t count)
    {
        std::string text(count, '\0');
        for (char& c : text)
            c = static_cast<char>(byte());
        return text;
    }

private:
    const std::vector<SlabPool::Slab>& m_chunks;
    size_t m_position;
};

RowKeys::RowKeys(int parts)
    : m_parts(parts)
    , m_pending(static_cast<size_t>(parts))
    , m_previous(static_cast<size_t>(parts))
    , m_changes(static_cast<size_t>(parts))
{
    m_scratch.reserve(64);
}

RowKeys::~RowKeys()
{
    for (auto& chunk : m_chunks)
        SlabPool::give(std::move(chunk));
}

void RowKeys::putVarint(std::uint64_t value)
{
    while (value >= 0x80) {
        putByte(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    putByte(static_cast<std::uint8_t>(value));
}

size_t RowKeys::slotOf(std::string_view text, size_t digits) const
{
    const size_t stemSize = text.size() - digits;
    const std::uint64_t head = headOf(text, stemSize);
    const size_t mask = m_shapeIndex.size() - 1;
    for (size_t slot = (shapeHash(head, stemSize, digits) >> 32) & mask;;
         slot = (slot + 1) & mask) {
        const ShapeSlot& s = m_shapeIndex[slot];
        if (s.shape == 0)
            return slot;
        if (s.head != head || s.stemSize != stemSize || s.digits != digits)
            continue;
        // Only a stem of up to eight bytes is all in the head.
        if (stemSize <= 8 || m_shapes[s.shape - 1].stem == text.substr(0, stemSize))
            return slot;
    }
}

int RowKeys::knownShape(std::string_view text, size_t digits) const
{
    if (m_shapeIndex.empty())
        return -1;
    return m_shapeIndex[slotOf(text, digits)].shape - 1;
}

void RowKeys::growShapeIndex()
{
    std::vector<ShapeSlot> grown(std::max(FirstShapeSlots, m_shapeIndex.size() * 2));
    const size_t mask = grown.size() - 1;
    for (const ShapeSlot& s : m_shapeIndex) {
        if (s.shape == 0)
            continue;
        size_t slot = (shapeHash(s.head, s.stemSize, s.digits) >> 32) & mask;
        while (grown[slot].shape != 0)
            slot = (slot + 1) & mask;
        grown[slot] = s;
    }
    m_shapeIndex = std::move(grown);
}

int RowKeys::shapeOf(std::string_view text, size_t digits)
{
    if (m_shapeIndex.empty())
        growShapeIndex();
    size_t found = slotOf(text, digits);
    if (m_shapeIndex[found].shape != 0)
        return m_shapeIndex[found].shape - 1;
    if (m_shapes.size() >= MaxShapes)
        return -1;
    if ((m_shapes.size() + 1) * 2 > m_shapeIndex.size()) {
        growShapeIndex();
        found = slotOf(text, digits);
    }
    // Kept even when the key then fails to be added: an unused shape is harmless.
    const size_t stemSize = text.size() - digits;
    if (m_shapes.empty())
        m_shapes.reserve(FirstShapeSlots / 2);
    m_shapes.push_back({std::string(text.substr(0, stemSize)), static_cast<std::uint8_t>(digits)});
    m_shapeIndex[found] = {headOf(text, stemSize), static_cast<std::uint32_t>(stemSize),
                           static_cast<std::uint16_t>(m_shapes.size()),
                           static_cast<std::uint8_t>(digits)};
    return static_cast<int>(m_shapes.size() - 1);
}

void RowKeys::encodeText(const Previous& before, Change& change, std::string_view text)
{
    const Ending ending = digitsAtEnd(text);
    const int shape = ending.digits > 0 ? shapeOf(text, ending.digits) : -1;
    if (shape >= 0) {
        const std::uint64_t number = ending.number;
        if (shape < ShapeFollows) {
            putByte(static_cast<std::uint8_t>(NumberedText | (shape << 3)));
        } else {
            putByte(static_cast<std::uint8_t>(NumberedText | (ShapeFollows << 3)));
            putVarint(static_cast<std::uint64_t>(shape));
        }
        putVarint(zigzag(difference(static_cast<std::int64_t>(number),
                                    static_cast<std::int64_t>(before.number))));
        change.number = number;
        return;
    }
    // Only a text coded plainly is what the next plain one is coded against.
    const auto mismatch =
        std::mismatch(text.begin(), text.end(), before.text.begin(), before.text.end());
    const auto shared = static_cast<size_t>(mismatch.first - text.begin());
    putByte(PlainText);
    putVarint(shared);
    putVarint(text.size() - shared);
    m_scratch.append(text.substr(shared));
    change.text = true;
}

void RowKeys::encode(bool none)
{
    m_scratch.clear();
    static const Previous Fresh;
    const bool fresh = m_count % BlockRows == 0;
    if (none) {
        putByte(NoKey);
        for (size_t p = 0; p < m_changes.size(); ++p) {
            const Previous& before = fresh ? Fresh : m_previous[p];
            m_changes[p] = {before.integer, before.number, false};
        }
        return;
    }
    for (size_t p = 0; p < m_pending.size(); ++p) {
        const Previous& before = fresh ? Fresh : m_previous[p];
        Change& change = m_changes[p];
        change = {before.integer, before.number, false};
        const CellView& view = m_pending[p];
        switch (view.type) {
        case CellType::Null:
            putByte(NullPart);
            break;
        case CellType::Integer:
            putByte(IntegerPart);
            putVarint(zigzag(difference(view.integer, before.integer)));
            change.integer = view.integer;
            break;
        case CellType::Real: {
            putByte(RealPart);
            char bytes[sizeof(double)];
            std::memcpy(bytes, &view.real, sizeof bytes);
            m_scratch.append(bytes, sizeof bytes);
            break;
        }
        case CellType::Text:
            encodeText(before, change, view.text);
            break;
        case CellType::Blob:
            putByte(BlobPart);
            putVarint(view.text.size());
            m_scratch.append(view.text);
            break;
        }
    }
}

void RowKeys::ensureRoom(size_t bytes)
{
    if (m_bytes + bytes > UINT32_MAX)
        throw Error("The result has too many rows to be shown");
    while (m_chunks.size() * SlabPool::SlabSize < m_bytes + bytes)
        m_chunks.push_back(SlabPool::take());
    if (m_count % BlockRows == 0 && m_blockStarts.size() == m_blockStarts.capacity())
        m_blockStarts.reserve(m_blockStarts.size() * 2 + 64);
    // So that commit() copies a text without allocating.
    for (size_t p = 0; p < m_changes.size(); ++p)
        if (m_changes[p].text)
            m_previous[p].text.reserve(m_pending[p].text.size());
}

void RowKeys::commit() noexcept
{
    const bool fresh = m_count % BlockRows == 0;
    if (fresh)
        m_blockStarts.push_back(static_cast<std::uint32_t>(m_bytes));
    size_t written = 0;
    while (written < m_scratch.size()) {
        const size_t offset = m_bytes % SlabPool::SlabSize;
        const size_t piece = std::min(m_scratch.size() - written, SlabPool::SlabSize - offset);
        std::memcpy(m_chunks[m_bytes / SlabPool::SlabSize].get() + offset,
                    m_scratch.data() + written, piece);
        written += piece;
        m_bytes += piece;
    }
    for (size_t p = 0; p < m_changes.size(); ++p) {
        Previous& previous = m_previous[p];
        previous.integer = m_changes[p].integer;
        previous.number = m_changes[p].number;
        if (m_changes[p].text)
            previous.text.assign(m_pending[p].text); // room reserved by ensureRoom()
        else if (fresh)
            previous.text.clear();
    }
    ++m_count;
}

bool RowKeys::addQuickly() noexcept
{
    const size_t parts = m_pending.size();
    // A block's first row starts afresh, and a key that may not fit in what
    // is left of the chunk is split across chunks: both the long way.
    if (m_count % BlockRows == 0 || parts > QuickParts)
        return false;
    const size_t chunk = m_bytes / SlabPool::SlabSize;
    const size_t offset = m_bytes % SlabPool::SlabSize;
    const size_t most = parts * QuickPartBytes;
    if (chunk >= m_chunks.size() || SlabPool::SlabSize - offset < most ||
        m_bytes + most > UINT32_MAX)
        return false;
    char* const start = reinterpret_cast<char*>(m_chunks[chunk].get()) + offset;
    char* out = start;
    // What each part's next difference is from, set only once the whole key is coded.
    std::array<std::uint64_t, QuickParts> next{};
    for (size_t p = 0; p < parts; ++p) {
        const CellView& view = m_pending[p];
        const Previous& before = m_previous[p];
        switch (view.type) {
        case CellType::Null:
            *out++ = static_cast<char>(NullPart);
            next[p] = 0;
            break;
        case CellType::Integer:
            *out++ = static_cast<char>(IntegerPart);
            out = putVarintAt(out, zigzag(difference(view.integer, before.integer)));
            next[p] = static_cast<std::uint64_t>(view.integer);
            break;
        case CellType::Text: {
            const Ending ending = digitsAtEnd(view.text);
            if (ending.digits == 0)
                return false;
            const int known = knownShape(view.text, ending.digits);
            if (known < 0)
                return false; // a new shape: added the long way
            const auto shape = static_cast<std::uint32_t>(known);
            if (shape < ShapeFollows) {
                *out++ = static_cast<char>(NumberedText | (shape << 3));
            } else {
                *out++ = static_cast<char>(NumberedText | (ShapeFollows << 3));
                out = putVarintAt(out, shape);
            }
            out = putVarintAt(out, zigzag(difference(static_cast<std::int64_t>(ending.number),
                                                     static_cast<std::int64_t>(before.number))));
            next[p] = ending.number;
            break;
        }
        default:
            return false;
        }
    }
    for (size_t p = 0; p < parts; ++p) {
        switch (m_pending[p].type) {
        case CellType::Integer:
            m_previous[p].integer = static_cast<std::int64_t>(next[p]);
            break;
        case CellType::Text:
            m_previous[p].number = next[p];
            break;
        default:
            break;
        }
    }
    m_bytes += static_cast<size_t>(out - start);
    ++m_count;
    return true;
}

void RowKeys::add()
{
    if (addQuickly())
        return;
    encode(false);
    ensureRoom(m_scratch.size());
    commit();
}

void RowKeys::addNone()
{
    encode(true);
    ensureRoom(m_scratch.size());
    commit();
}

std::vector<Value> RowKeys::key(size_t index) const
{
    if (!m_setLater.empty()) {
        const auto found = m_setLater.find(index);
        if (found != m_setLater.end())
            return found->second;
    }
    if (index >= m_count)
        return {};
    const size_t block = index / BlockRows;
    Reader reader(m_chunks, m_blockStarts[block]);
    std::vector<Previous> previous(static_cast<size_t>(m_parts));
    std::vector<Value> key;
    for (size_t row = block * BlockRows;; ++row) {
        key.clear();
        for (size_t p = 0; p < previous.size(); ++p) {
            const std::uint8_t tag = reader.byte();
            switch (tag & 7) {
            case NoKey:
                p = previous.size(); // the row's one byte
                break;
            case NullPart:
                key.emplace_back();
                break;
            case IntegerPart:
                previous[p].integer = plus(previous[p].integer, unzigzag(reader.varint()));
                key.emplace_back(previous[p].integer);
                break;
            case NumberedText: {
                const std::uint64_t id = (tag >> 3) == ShapeFollows ? reader.varint() : tag >> 3;
                const Shape& shape = m_shapes[id];
                previous[p].number = static_cast<std::uint64_t>(
                    plus(static_cast<std::int64_t>(previous[p].number), unzigzag(reader.varint())));
                key.emplace_back(shape.stem + numberText(previous[p].number, shape.digits));
                break;
            }
            case PlainText: {
                const auto shared = static_cast<size_t>(reader.varint());
                const auto rest = static_cast<size_t>(reader.varint());
                previous[p].text = previous[p].text.substr(0, shared) + reader.bytes(rest);
                key.emplace_back(previous[p].text);
                break;
            }
            case RealPart: {
                const std::string bytes = reader.bytes(sizeof(double));
                double real = 0;
                std::memcpy(&real, bytes.data(), sizeof real);
                key.emplace_back(real);
                break;
            }
            case BlobPart:
                key.emplace_back(Blob{reader.bytes(static_cast<size_t>(reader.varint()))});
                break;
            default:
                throw Error("A row's key cannot be read back");
            }
        }
        if (row == index)
            return key;
    }
}

void RowKeys::setKey(size_t index, std::vector<Value> key)
{
    m_setLater[index] = std::move(key);
}

} // namespace db
