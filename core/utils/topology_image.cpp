#include "core/utils/topology_image.h"

#include "core/utils/arith.h"

#include <algorithm>

namespace qm {

TopologyImage::Size TopologyImage::targetSize(int width, int height) {
    if (width < 1 || height < 1) return {0, 0};
    if (width <= kMaxSide && height <= kMaxSide) return {height, width};
    const bool wide = width >= height;
    const double longer = wide ? width : height;
    const double shorter = wide ? height : width;
    const int scaled = std::max<int>(1, static_cast<int>(roundHalfAway(shorter / longer * kMaxSide)));
    return wide ? Size{scaled, kMaxSide} : Size{kMaxSide, scaled};
}

} // namespace qm
