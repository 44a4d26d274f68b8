#include "core/services/router/router_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcRouter, "qm.router")

} // namespace qm
