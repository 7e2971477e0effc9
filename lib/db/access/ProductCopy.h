#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct sqlite3;

namespace db::access {

class ProductReader;

// Called after every row copied, with the rows done so far.
using RowProgress = std::function<void(size_t rowsDone)>;

// Copies every product the reader gives into tblProducts of `db` in one
// transaction; nothing is kept when a row fails.  Returns the number of rows.
size_t copyProducts(ProductReader& reader, sqlite3* db, const RowProgress& progress = {});

} // namespace db::access
