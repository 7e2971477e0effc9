/*
 * Keeps freed slabs in one program-wide vector: take reuses the most recently given slab or
 * allocates a new one, give returns one, settle cuts the vector to the reserve, and trim empties
 * it.
 */
#include "SlabPool.h"

namespace db {

namespace {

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
    try {
        kept().push_back(std::move(slab));
    } catch (...) {
        // Out of memory while keeping a block: just let it go.
    }
}

void SlabPool::settle() noexcept
{
    auto& slabs = kept();
    if (slabs.size() > ReserveSlabs)
        slabs.resize(ReserveSlabs);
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
