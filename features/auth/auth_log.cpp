#include "features/auth/auth_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcAuth, "qm.auth")

} // namespace qm
