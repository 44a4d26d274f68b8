#include "core/services/log/log_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcLogFile, "qm.log")

} // namespace qm
