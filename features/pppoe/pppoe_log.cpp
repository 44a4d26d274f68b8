#include "features/pppoe/pppoe_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcPppoe, "qm.pppoe")

} // namespace qm
