#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace db {

// Fixed-size blocks of memory for the row store.  The blocks of a closed
// result are all kept and handed out again, so that the listing that follows
// does not pay for fresh pages (about a second per gigabyte); that never
// raises the program's peak, which the closed result set.  Once the next
// result is complete, or a statement without rows has run, all but a small
// reserve go (settle).  Used from the GUI thread only.
class SlabPool {
public:
    static constexpr size_t SlabSize = size_t{256} * 1024;
    // Kept for good: enough for a listing of a few hundred thousand rows.
    static constexpr size_t ReserveSlabs = 512;

    using Slab = std::unique_ptr<std::byte[]>;

    static Slab take();
    static void give(Slab slab) noexcept;
    // Lets the kept blocks beyond the reserve go.
    static void settle() noexcept;
    // Lets every kept block go, for example when memory is short.
    static void trim() noexcept;
    static size_t keptBytes() noexcept;
};

} // namespace db
