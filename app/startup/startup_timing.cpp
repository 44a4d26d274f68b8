#include "app/startup/startup_timing.h"

namespace qm {

Q_LOGGING_CATEGORY(lcStartup, "qm.startup", QtInfoMsg)

} // namespace qm
