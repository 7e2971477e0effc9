#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace db {

// Fixed-size blocks of memory for the row store.  Freed blocks are kept (up to
// a limit) and handed out again, so that re-running a listing does not pay for
// fresh pages.  Used from the GUI thread only.
class SlabPool {
public:
    static constexpr size_t SlabSize = size_t{256} * 1024;

    using Slab = std::unique_ptr<std::byte[]>;

    static Slab take();
    static void give(Slab slab) noexcept;
    // Lets the kept blocks go, for example when memory is short.
    static void trim() noexcept;
    static size_t keptBytes() noexcept;
};

} // namespace db
