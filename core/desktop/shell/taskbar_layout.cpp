#include "core/desktop/shell/taskbar_layout.h"

#include <algorithm>

namespace qm {

TaskbarButtonMetrics taskbarButtonMetrics(int windows, double available) {
    TaskbarButtonMetrics m;
    const int n = std::max(1, windows);
    double w = (available - 16 - 4.0 * (n - 1)) / n;
    w = std::clamp(w, 26.0, 168.0);
    m.showLabel = w >= 56;
    m.showIcon = !m.showLabel || w >= 104;
    if (!m.showLabel) w = std::clamp(w, 26.0, 34.0);
    m.width = w;
    return m;
}

} // namespace qm
