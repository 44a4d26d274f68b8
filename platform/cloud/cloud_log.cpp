#include "platform/cloud/cloud_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcCloud, "qm.cloud")

} // namespace qm
