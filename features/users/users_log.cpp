#include "features/users/users_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcUsers, "qm.users")

} // namespace qm
