#include "core/utils/utils_log.h"

namespace qm {

Q_LOGGING_CATEGORY(lcAsync, "qm.async")
Q_LOGGING_CATEGORY(lcText, "qm.text")

} // namespace qm
