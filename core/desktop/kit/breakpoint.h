#pragma once

class QWidget;

namespace qm {

// Width classes of the application window, in this order.
enum class Breakpoint { compact = 0, medium = 1, expanded = 2 };

// compact below 700 logical pixels, expanded from 1100, medium between.
Breakpoint breakpointForWidth(double width);
// The width class of the application window that holds `w`; inside a phone
// frame the display is 420 pixels wide.
Breakpoint breakpointOf(const QWidget* w);
// The display width seen by `w` (the top-level window's, or 420 in a phone frame).
int displayWidthOf(const QWidget* w);

} // namespace qm
