#pragma once

namespace bench {

// The check of the whole data file that runs after Open: what it costs the
// first change, and its processor time.
void registerFileCheck();

} // namespace bench
