#include "platform/credentials/credentials_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcCredentials, "qm.credentials")

} // namespace qm
