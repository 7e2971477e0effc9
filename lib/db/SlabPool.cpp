#include "SlabPool.h"

namespace db {

namespace {

// Enough to hold a large listing between two runs without keeping a lot of
// memory that no listing needs any more.
constexpr size_t MaxKeptSlabs = 512;

std::vector<SlabPool::Slab>& kept()
{
    static std::vector<SlabPool::Slab> slabs;
    return slabs;
}

} // namespace

SlabPool::Slab SlabPool::take()
{
    auto& slabs = kept();
    if (slabs.empty())
        return Slab(new std::byte[SlabSize]);
    Slab slab = std::move(slabs.back());
    slabs.pop_back();
    return slab;
}

void SlabPool::give(Slab slab) noexcept
{
    auto& slabs = kept();
    if (slabs.size() >= MaxKeptSlabs)
        return;
    try {
        slabs.push_back(std::move(slab));
    } catch (...) {
        // Out of memory while keeping a block: just let it go.
    }
}

void SlabPool::trim() noexcept
{
    kept().clear();
}

size_t SlabPool::keptBytes() noexcept
{
    return kept().size() * SlabSize;
}

} // namespace db
