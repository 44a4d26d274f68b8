#include "app/app_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcApp, "qm.app")

} // namespace qm
