#pragma once

#include "ProductReader.h"

#include <cstdint>
#include <string>

struct sqlite3;

namespace importer {

// A running fingerprint of product rows: the number of rows and a 64-bit
// FNV-1a hash over every value with its type, so that 1, 1.0 and "1" differ.
class ProductChecksum {
public:
    void add(const db::access::ProductRow& row);

    std::uint64_t rows() const { return m_rows; }
    std::uint64_t hash() const { return m_hash; }
    std::string text() const;
    bool operator==(const ProductChecksum&) const = default;

private:
    void addBytes(const void* bytes, size_t size);
    void addNumber(std::uint64_t number);

    std::uint64_t m_rows = 0;
    std::uint64_t m_hash = 14695981039346656037ull;
};

// The checksum of tblProducts in a database of our format, rows in the order
// they were added.  Throws db::Error when the table cannot be read.
ProductChecksum checksumOfDatabase(sqlite3* db);

} // namespace importer
