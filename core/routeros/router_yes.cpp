#include "core/routeros/router_yes.h"

namespace qm {

bool isYes(const QString& value) { return value == QLatin1String("yes") || value == QLatin1String("true"); }

} // namespace qm
