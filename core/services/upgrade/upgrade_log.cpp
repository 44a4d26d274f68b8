#include "core/services/upgrade/upgrade_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcUpgrade, "qm.upgrade")

} // namespace qm
