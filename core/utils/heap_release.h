#pragma once

#include <cstddef>

namespace qm {

// Gives the pages of freed heap memory back to the system (the C library
// keeps them for later allocations otherwise). Called after a large working
// set was dropped; does nothing where the C library has no such call.
void releaseFreedHeap();

// Asks the system to back the whole 2 MB stretches of a large block that is
// not written yet with huge pages: one page fault for each 2 MB instead of
// one for each 4 KB page it fills. Blocks under 4 MB are left as they are;
// does nothing where the system has no such advice.
void adviseHugePages(void* block, std::size_t bytes);

} // namespace qm
