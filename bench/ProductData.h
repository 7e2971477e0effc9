#pragma once

#include <cstddef>
#include <string>

namespace bench {

// Data files of generated products, made once and kept in the build folder so
// that later runs reuse them.  The same seed always gives the same rows, and a
// smaller file holds the first rows of a larger one.
class ProductData {
public:
    static constexpr size_t FullRows = 1'000'000;
    static constexpr size_t SmallRows = 100'000;
    // Start-up on a bigger file, and the scale beyond.
    static constexpr size_t LargeRows = 4'000'000;
    static constexpr size_t HugeRows = 10'000'000;

    // The cached file of `rows` products, made when it is missing.
    static std::string file(size_t rows);
    // A fresh copy of the cached file for benchmarks that change rows.
    static std::string scratchCopy(size_t rows);
    static std::string folder();
};

} // namespace bench
