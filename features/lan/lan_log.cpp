#include "features/lan/lan_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcLan, "qm.lan")

} // namespace qm
