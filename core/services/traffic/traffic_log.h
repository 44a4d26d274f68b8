#pragma once

#include <QLoggingCategory>

namespace qm {

// Traffic accounting: the usage reader, the hourly cache, the live sampler.
Q_DECLARE_LOGGING_CATEGORY(lcTraffic)

} // namespace qm
