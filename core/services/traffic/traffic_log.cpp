/*
 * Holds the single definition of the logging category that the traffic code shares.
 */
#include "core/services/traffic/traffic_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcTraffic, "qm.traffic")

} // namespace qm
