/*
 * Fingerprints product rows so that two readings of the same table can be compared. For each row,
 * add counts the row and folds every value into a running hash: first a one-byte type tag, then
 * the value's bytes. checksumOfDatabase reads every row of tblProducts in rowid order and feeds
 * each one to add. Two checksums are equal only when both their row counts and their hashes match.
 */
#include "ProductChecksum.h"

#include "DbError.h"
#include "Statement.h"

#include <bit>
#include <cstdio>
#include <type_traits>

namespace importer {

namespace {

enum Tag : unsigned char { NullTag, IntegerTag, RealTag, TextTag, BlobTag };

} // namespace

// Each byte is XORed into the hash, which is then multiplied by the prime, in the FNV-1a manner
// the header names.
void ProductChecksum::addBytes(const void* bytes, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        m_hash ^= p[i];
        m_hash *= 1099511628211ull;
    }
}

// Writes the least significant byte first, so the hash does not depend on the machine's byte
// order: 258 adds the bytes 02 01 00 00 00 00 00 00.
void ProductChecksum::addNumber(std::uint64_t number)
{
    unsigned char bytes[8];
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(number & 0xff);
        number >>= 8;
    }
    addBytes(bytes, sizeof bytes);
}

void ProductChecksum::add(const db::access::ProductRow& row)
{
    ++m_rows;
    for (const db::Value& value : row) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                auto tag = [&](Tag t) { addBytes(&t, 1); };
                if constexpr (std::is_same_v<T, std::monostate>) {
                    tag(NullTag);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    tag(IntegerTag);
                    addNumber(static_cast<std::uint64_t>(v));
                } else if constexpr (std::is_same_v<T, double>) {
                    tag(RealTag);
                    // Hashes the bit pattern of the double, so 0.0 and -0.0 give different
                    // checksums.
                    addNumber(std::bit_cast<std::uint64_t>(v));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    tag(TextTag);
                    // The length goes in before the bytes, so "ab","c" and "a","bc" in
                    // neighbouring columns give different hashes.
                    addNumber(v.size());
                    addBytes(v.data(), v.size());
                } else {
                    tag(BlobTag);
                    addNumber(v.bytes.size());
                    addBytes(v.bytes.data(), v.bytes.size());
                }
            },
            value);
    }
}

std::string ProductChecksum::text() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%llu rows, checksum %016llx",
                  static_cast<unsigned long long>(m_rows), static_cast<unsigned long long>(m_hash));
    return text;
}

ProductChecksum checksumOfDatabase(sqlite3* db)
{
    db::Statement statement(db, "SELECT code, category, item, warranty, price, stock, sale FROM "
                                "tblProducts ORDER BY rowid");
    ProductChecksum checksum;
    db::access::ProductRow row;
    while (statement.step()) {
        for (size_t c = 0; c < row.size(); ++c)
            row[c] = statement.columnValue(static_cast<int>(c));
        checksum.add(row);
    }
    return checksum;
}

} // namespace importer
