#include "core/services/enforcement/enforcement_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcEnforcement, "qm.enforcement")

} // namespace qm
