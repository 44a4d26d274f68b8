#include "core/desktop/desktop_logging.h"

namespace qm {

Q_LOGGING_CATEGORY(lcDesktop, "qm.desktop")

} // namespace qm
