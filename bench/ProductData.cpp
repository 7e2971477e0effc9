/*
 * Generates the SQLite product files the benchmarks read, and caches each under a name that
 * carries GeneratorVersion and the row count so later runs reuse it. file() builds a missing file
 * under a temporary name with generate(). generate() applies the schema, fills tblProducts from a
 * fixed-seed Rng with itemName() composing the names, and builds the indexes last. scratchCopy()
 * copies a cached file for benchmarks that change rows. For a given row count, the rows depend
 * only on the seed and the order of the Rng draws.
 */
#include "ProductData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

// Bump when the rows or the schema change, so that a stale cached file is never reused.
constexpr int GeneratorVersion = 3;
constexpr std::uint64_t Seed = 20240601;

struct Category {
    const char* code;
    std::array<const char*, 6> nouns;
};

// Ten categories of equal share, so a category matches about a tenth of the rows.
constexpr std::array<Category, 10> Categories{{
    {"Cab",
     {"HDMI cable", "USB-C cable", "network cable", "DisplayPort cable", "power cord",
      "audio cable"}},
    {"BAT",
     {"laptop battery", "rechargeable pack", "UPS battery", "power bank", "coin cell",
      "camera battery"}},
    {"BAG",
     {"laptop backpack", "notebook sleeve", "rolling case", "messenger bag", "tablet pouch",
      "camera bag"}},
    {"PRI",
     {"laser printer", "inkjet printer", "photo printer", "label printer", "receipt printer",
      "3D printer"}},
    {"MON",
     {"monitor", "curved monitor", "portable display", "touch screen", "gaming monitor",
      "office monitor"}},
    {"KEY",
     {"keyboard", "mechanical keyboard", "numeric keypad", "wireless keyboard",
      "ergonomic keyboard", "gaming keyboard"}},
    {"MOU", {"mouse", "trackball", "wireless mouse", "gaming mouse", "vertical mouse", "touchpad"}},
    {"RAM",
     {"memory module", "SO-DIMM kit", "DDR4 module", "DDR5 kit", "ECC module", "server memory"}},
    {"HDD", {"hard disk", "SSD drive", "NVMe drive", "external drive", "NAS disk", "backup drive"}},
    {"TAB",
     {"tablet", "drawing tablet", "e-reader", "rugged tablet", "kids tablet", "tablet stand"}},
}};

constexpr std::array<const char*, 12> Brands{"Acme",   "Zenith",  "Orion", "Vertex",
                                             "Nimbus", "Kestrel", "Polar", "Sable",
                                             "Tundra", "Quasar",  "Helix", "Lumen"};
constexpr std::array<const char*, 12> Specs{"black", "white",  "2 m",     "pro",
                                            "mini",  "plus",   "v2",      "XL",
                                            "eco",   "silver", "10 pack", "wireless"};

class Rng {
public:
    explicit Rng(std::uint64_t seed)
        : m_engine(seed)
    {
    }
    // Plain modulo: the same numbers on every standard library, unlike the distributions.
    size_t below(size_t n) { return static_cast<size_t>(m_engine() % n); }
    // Scales the top 53 bits by 2^-53, giving a double in [0, 1) in steps of 2^-53.
    double unit() { return static_cast<double>(m_engine() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 m_engine;
};

std::string itemName(Rng& rng, const Category& category)
{
    const size_t length = 10 + rng.below(31); // 10 to 40 characters
    std::string name = std::string(Brands[rng.below(Brands.size())]) + " " +
                       category.nouns[rng.below(category.nouns.size())];
    while (name.size() < length)
        name += std::string(" ") + Specs[rng.below(Specs.size())];
    name.resize(length);
    // A cut that ends on a space has that space turned into an x. For example, length 11 turns
    // "Acme mouse black" into "Acme mouse " and then into "Acme mousex".
    while (name.back() == ' ')
        name.back() = 'x';
    return name;
}

// SQLITE_DONE and SQLITE_ROW also count as success, so step results can pass through the same
// check.
void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string("generating products: ") + sqlite3_errmsg(db));
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The stream is in a failed state when the file could not be opened, and that case throws.
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return text.str();
}

void generate(const std::string& path, size_t rows)
{
    // Any earlier file of that name, such as one left by an interrupted run, is removed so that
    // sqlite3_open creates an empty database.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path);
    try {
        check(sqlite3_exec(db, readText(CDB_SCHEMA_SQL).c_str(), nullptr, nullptr, nullptr), db);
        // Indexes are made after the rows: one sort is far quicker than keys
        // that arrive in no order.
        std::vector<std::string> names, indexes;
        sqlite3_stmt* listed = nullptr;
        // Indexes whose sql is NULL are the ones SQLite makes itself for keys. They cannot be
        // dropped, so they stay in place.
        check(sqlite3_prepare_v2(db,
                                 "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND "
                                 "sql IS NOT NULL",
                                 -1, &listed, nullptr),
              db);
        while (sqlite3_step(listed) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(listed, 0)));
            indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(listed, 1)));
        }
        sqlite3_finalize(listed);
        for (const std::string& name : names)
            check(sqlite3_exec(db, ("DROP INDEX \"" + name + "\"").c_str(), nullptr, nullptr,
                               nullptr),
                  db);
        // Durability is switched off and the page cache is set to 262144 KiB, since a negative
        // cache_size counts kibibytes. All rows go into one transaction.
        check(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; BEGIN", nullptr,
                           nullptr, nullptr),
              db);
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO tblProducts (code, category, item, warranty, price, "
                                 "stock, sale) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                 -1, &insert, nullptr),
              db);
        Rng rng(Seed);
        for (size_t i = 0; i < rows; ++i) {
            // Each row draws in a fixed order, so changing the order or number of draws changes
            // every later row.
            const Category& category = Categories[rng.below(Categories.size())];
            char code[32];
            // For example, row index 0 in the BAG category gets the code BAG0000001.
            std::snprintf(code, sizeof code, "%s%07zu", category.code, i + 1);
            // Log-uniform between 1 and 20000: many cheap parts, few expensive machines.
            const double price =
                std::round(std::exp(rng.unit() * std::log(20000.0)) * 100.0) / 100.0;
            const bool noWarranty = rng.below(10) == 0;
            const auto warranty = static_cast<int>(rng.below(4));
            const std::string item = itemName(rng, category);
            sqlite3_bind_text(insert, 1, code, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, category.code, -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, item.c_str(), static_cast<int>(item.size()),
                              SQLITE_TRANSIENT);
            // About one row in ten has no warranty; the others get 0 to 3. The warranty value is
            // drawn either way.
            if (noWarranty)
                sqlite3_bind_null(insert, 4);
            else
                sqlite3_bind_int(insert, 4, warranty);
            // The log-uniform price is rounded to cents; for example, a draw of 0.5 gives
            // sqrt(20000), about 141.42. The clamp keeps the rounded price within 1 to 20000.
            sqlite3_bind_double(insert, 5, std::clamp(price, 1.0, 20000.0));
            sqlite3_bind_int(insert, 6, static_cast<int>(rng.below(501)));
            sqlite3_bind_int(insert, 7, static_cast<int>(rng.below(2)));
            check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The dropped indexes are rebuilt from their saved CREATE statements inside the same
        // transaction.
        for (const std::string& index : indexes)
            check(sqlite3_exec(db, index.c_str(), nullptr, nullptr, nullptr), db);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

} // namespace

std::string ProductData::folder()
{
    return CDB_BENCH_DATA_DIR;
}

std::string ProductData::file(size_t rows)
{
    // For example, version 3 and 1000 rows give products-v3-1000.db in the data folder.
    const std::string path = folder() + "/products-v" + std::to_string(GeneratorVersion) + "-" +
                             std::to_string(rows) + ".db";
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(folder());
        std::fprintf(stderr, "Generating %zu products into %s\n", rows, path.c_str());
        // Made under another name first: an interrupted run leaves no half file behind.
        const std::string partial = path + ".partial";
        generate(partial, rows);
        // The rename happens only after generate() has returned, so a file under the final name is
        // always a finished one.
        std::filesystem::rename(partial, path);
    }
    return path;
}

std::string ProductData::scratchCopy(size_t rows)
{
    const std::string source = file(rows);
    // There is one scratch file per row count, overwritten on each call, so every run that changes
    // rows starts from the cached rows.
    const std::string copy = folder() + "/scratch-" + std::to_string(rows) + ".db";
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    // A journal left beside an earlier copy would otherwise be taken as this copy's own and could
    // be rolled back into it.
    std::filesystem::remove(copy + "-journal");
    return copy;
}

} // namespace bench
