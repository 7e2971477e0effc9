#include "RowKeys.h"

#include "DbError.h"

#include <algorithm>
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

int RowKeys::shapeOf(std::string_view stem, size_t digits)
{
    // A listing's keys have few shapes, seen row after row: a small table of
    // the recent ones finds them without a search.
    std::uint32_t hash = 2166136261u ^ static_cast<std::uint32_t>(digits);
    for (char c : stem)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    std::uint32_t& recent = m_recentShapes[hash % m_recentShapes.size()];
    const auto same = [&](const Shape& shape) {
        return shape.digits == digits && shape.stem == stem;
    };
    if (recent != 0 && same(m_shapes[recent - 1]))
        return static_cast<int>(recent - 1);
    auto id = static_cast<std::uint32_t>(std::find_if(m_shapes.begin(), m_shapes.end(), same) -
                                         m_shapes.begin());
    if (id == m_shapes.size()) {
        if (m_shapes.size() >= MaxShapes)
            return -1;
        // Kept even when the key then fails to be added: an unused shape is harmless.
        m_shapes.push_back({std::string(stem), static_cast<std::uint8_t>(digits)});
    }
    recent = id + 1;
    return static_cast<int>(id);
}

void RowKeys::encodeText(const Previous& before, Change& change, std::string_view text)
{
    size_t digits = 0;
    while (digits < text.size() && digits < MaxDigits && text[text.size() - 1 - digits] >= '0' &&
           text[text.size() - 1 - digits] <= '9')
        ++digits;
    const int shape = digits > 0 ? shapeOf(text.substr(0, text.size() - digits), digits) : -1;
    if (shape >= 0) {
        std::uint64_t number = 0;
        for (char c : text.substr(text.size() - digits))
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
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

void RowKeys::add()
{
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
