#include "core/routeros/routeros_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcRouterOs, "qm.routeros")

} // namespace qm
