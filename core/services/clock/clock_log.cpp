#include "core/services/clock/clock_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcClock, "qm.clock")

} // namespace qm
