#pragma once

namespace qm {

// Width and content of one taskbar button.
struct TaskbarButtonMetrics {
    double width = 0;
    bool showLabel = false;
    bool showIcon = false;
};

// For n windows in an available width: (W - 16 - 4 (n - 1)) / n within 26-168;
// the label from 56, the icon without label or from 104; icon-only buttons 26-34.
TaskbarButtonMetrics taskbarButtonMetrics(int windows, double available);

} // namespace qm
