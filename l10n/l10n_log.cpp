#include "l10n/l10n_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcL10n, "qm.l10n")

} // namespace qm
