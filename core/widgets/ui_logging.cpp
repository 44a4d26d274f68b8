#include "core/widgets/ui_logging.h"

namespace qm {

Q_LOGGING_CATEGORY(lcUi, "qm.ui")

} // namespace qm
