#include "app/startup/startup_timing.h"

#include <malloc.h>

namespace qm {

Q_LOGGING_CATEGORY(lcStartup, "qm.startup", QtInfoMsg)

std::size_t heapInUse() {
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

} // namespace qm
