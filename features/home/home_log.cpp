#include "features/home/home_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcHome, "qm.home")

} // namespace qm
