#include "RowKeys.h"
#include "RowStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using Key = std::vector<db::Value>;

struct KeyCase {
    const char* name;
    std::vector<Key> keys;
};

Key text(const std::string& t)
{
    return {t};
}

// Keys of every shape the coding tells apart, each read back exactly: the
// differences wrap at the extremes, digits keep their leading zeros, and a
// text that only looks numbered keeps what comes before the digits.
std::vector<KeyCase> keyCases()
{
    constexpr auto Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto Max = std::numeric_limits<std::int64_t>::max();
    std::vector<KeyCase> cases = {
        {"integers up, down and at the extremes",
         {{std::int64_t{1}},
          {std::int64_t{2}},
          {std::int64_t{-5}},
          {Max},
          {Min},
          {Max},
          {std::int64_t{0}}}},
        {"numbered texts",
         {text("CAB0000001"), text("BAT0000002"), text("CAB0000003"), text("CAB1"), text("007"),
          text("7"), text("x99999999999999999999"), text("MOU0000000")}},
        {"plain texts sharing beginnings",
         {text("apple"), text("applesauce"), text("app"), text(""), text("zebra"),
          text(std::string("a\0b", 3)), text("Ärger")}},
        {"a text that ends in a digit after one that does not",
         {text("plain"), text("plain1"), text("plain"), text("1plain")}},
        {"nulls, reals and blobs",
         {{db::Value{}}, {2.5}, {-0.0}, {db::Blob{std::string("\0\xff", 2)}}, {db::Value{}}}},
        {"keys of two parts",
         {{std::int64_t{1}, std::string("A1")},
          {std::int64_t{1}, std::string("A2")},
          {std::int64_t{2}, std::string("A1")},
          {db::Value{}, std::string("b")}}},
    };
    // Where the digits are read eight bytes at once: all eight digits, a byte
    // above 0xF9 just before them, stems longer than eight bytes that share
    // their first eight, texts of exactly eight bytes.
    KeyCase edges{"digits and stems at the edges of a word", {}};
    for (int i = 0; i < 40; ++i)
        for (const std::string& t :
             {std::string("12345678"), std::string("A1234567"), std::string("\xfa") + "9999999",
              "\xff\xff" + std::to_string(i), "LONGSTEM-A-" + std::to_string(i),
              "LONGSTEM-B-" + std::to_string(i), "0000000" + std::to_string(i % 10),
              "x" + std::to_string(99999999 - i)})
            edges.keys.push_back(text(t));
    cases.push_back(std::move(edges));
    // More shapes than the short coding of a shape's number holds, and more
    // than are kept: the rest are coded plainly.
    KeyCase shapes{"three hundred shapes, each seen twice", {}};
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 300; ++i)
            shapes.keys.push_back(text("S" + std::to_string(i) + "-" + std::to_string(round)));
    cases.push_back(std::move(shapes));
    // Keys far apart, so that the coded keys fill more than one chunk of the
    // pool and some are split across two.
    KeyCase chunks{"keys across chunks", {}};
    for (std::int64_t i = 0; i < 40000; ++i)
        chunks.keys.push_back({i % 2 ? i * 1000003 : -i * 999983,
                               std::string("P") + std::to_string((i * 7919) % 1000000)});
    cases.push_back(std::move(chunks));
    // Many rows: keys in several blocks, read in any order.
    KeyCase many{"three thousand ascending codes with gaps", {}};
    for (int i = 0; i < 3000; ++i)
        many.keys.push_back(text((i % 3 ? "K" : "Q") + std::to_string(100000 + i * (i % 7 + 1))));
    cases.push_back(std::move(many));
    return cases;
}

TEST(RowKeys, EveryKeyReadsBackAsItWasAdded)
{
    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.name);
        const int parts = static_cast<int>(c.keys.front().size());
        db::RowStore store(1, parts);
        for (size_t r = 0; r < c.keys.size(); ++r) {
            db::RowStore::NewRow row = store.newRow();
            row.setInteger(0, static_cast<std::int64_t>(r));
            for (int p = 0; p < parts; ++p)
                row.setKey(p, db::viewOf(c.keys[r][static_cast<size_t>(p)]));
            row.add();
        }
        ASSERT_EQ(store.rowCount(), c.keys.size());
        // From the end backwards, so that no read leans on the one before.
        for (size_t r = c.keys.size(); r-- > 0;)
            ASSERT_EQ(store.key(r), c.keys[r]) << "row " << r;
    }
}

TEST(RowKeys, KeysFollowTheirRowsThroughInsertsRemovalsAndLaterKeys)
{
    db::RowStore store(1, 1);
    for (int i = 0; i < 100; ++i) {
        db::RowStore::NewRow row = store.newRow();
        row.setInteger(0, i);
        row.setKey(0, db::viewOf(db::Value(std::int64_t{1000 + i})));
        row.add();
    }
    store.insert(50, {std::int64_t{-1}}); // a new row: no key until it is saved
    EXPECT_TRUE(store.key(50).empty());
    EXPECT_EQ(store.key(51), Key{std::int64_t{1050}});
    store.setKey(50, {std::int64_t{7}});
    store.remove(10);
    EXPECT_EQ(store.key(49), Key{std::int64_t{7}});
    EXPECT_EQ(store.key(50), Key{std::int64_t{1050}});
    EXPECT_EQ(store.key(9), Key{std::int64_t{1009}});
    EXPECT_EQ(store.key(10), Key{std::int64_t{1011}});
    store.setKey(0, {std::int64_t{-3}}); // a key changed by a post
    EXPECT_EQ(store.key(0), Key{std::int64_t{-3}});
    EXPECT_EQ(store.key(1), Key{std::int64_t{1001}});
}

TEST(RowKeys, RowsWithoutKeysHaveNone)
{
    db::RowStore store(1);
    store.insert(0, {std::int64_t{1}});
    EXPECT_EQ(store.keyParts(), 0);
    EXPECT_TRUE(store.key(0).empty());
}

} // namespace
