#pragma once

namespace qm {

// Gives the pages of freed heap memory back to the system (the C library
// keeps them for later allocations otherwise). Called after a large working
// set was dropped; does nothing where the C library has no such call.
void releaseFreedHeap();

} // namespace qm
