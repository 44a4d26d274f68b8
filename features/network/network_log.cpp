#include "features/network/network_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcNetwork, "qm.network")

} // namespace qm
