#pragma once

// The cloud a test installed (cloud::Cloud::setInstance), handed to the classes
// that take the app's cloud as a source.

#include "platform/cloud/cloud.h"

namespace qm {

inline cloud::Cloud& testCloud() { return cloud::Cloud::instance(); }

} // namespace qm
