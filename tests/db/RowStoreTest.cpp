/*
 * Checks that RowStore keeps rows in the order they are shown and keeps their values exactly, and
 * that memory freed back to SlabPool by one store is taken up again by the next.
 */
#include "RowStore.h"
#include "SlabPool.h"

#include <gtest/gtest.h>

namespace {

std::string text(const db::RowStore& store, size_t row)
{
    return std::get<std::string>(store.value(row, 0));
}

TEST(RowStore, InsertReplaceAndRemoveKeepTheShownOrder)
{
    db::RowStore store(2);
    for (const char* name : {"a", "b", "c"})
        store.insert(store.rowCount(), {std::string(name), std::int64_t{1}});
    // The order is now a, new, b, c; replacing row 3 turns c into C, and removing row 0 leaves
    // new, b, C.
    store.insert(1, {std::string("new"), db::Value{}});
    store.replace(3, {std::string("C"), 2.5});
    store.remove(0);
    ASSERT_EQ(store.rowCount(), 3u);
    EXPECT_EQ(text(store, 0), "new");
    EXPECT_TRUE(db::isNull(store.value(0, 1)));
    EXPECT_EQ(text(store, 1), "b");
    EXPECT_EQ(text(store, 2), "C");
    EXPECT_EQ(std::get<double>(store.value(2, 1)), 2.5);
    store.remove(0);
    store.remove(0);
    store.remove(0);
    EXPECT_EQ(store.rowCount(), 0u);
}

TEST(RowStore, LargeAndEmptyValuesSurviveExactly)
{
    db::RowStore store(3);
    // Twice a slab's size, stored next to an empty text and a blob holding a zero byte.
    const std::string large(db::SlabPool::SlabSize * 2, 'x');
    store.insert(0, {large, std::string(), db::Blob{std::string("\0\1", 2)}});
    EXPECT_EQ(std::get<std::string>(store.value(0, 0)), large);
    EXPECT_EQ(std::get<std::string>(store.value(0, 1)), "");
    EXPECT_EQ(std::get<db::Blob>(store.value(0, 2)).bytes, std::string("\0\1", 2));
}

TEST(RowStore, FreedSlabsAreUsedAgain)
{
    // Trimmed first, so keptBytes counts only the slabs this test frees.
    db::SlabPool::trim();
    {
        db::RowStore store(1);
        for (int i = 0; i < 20000; ++i)
            store.insert(store.rowCount(), {std::string(40, 'y')});
    }
    const size_t kept = db::SlabPool::keptBytes();
    EXPECT_GT(kept, 0u);
    {
        db::RowStore store(1);
        store.insert(0, {std::string(40, 'y')});
        // A single small row takes a kept slab, so fewer bytes stay kept.
        EXPECT_LT(db::SlabPool::keptBytes(), kept);
    }
}

} // namespace
