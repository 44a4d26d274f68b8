#pragma once

#include <chrono>

class QWidget;

namespace qm {

// The hover time after which `widget` shows its tooltip (the widget's own, or
// what its help event shows, as an item view's delegate does), in place of the
// style's: the pointer must rest that long; a move starts the wait again, and
// leaving, a press or the wheel ends it. Timed on the UI clock.
void setToolTipDelay(QWidget* widget, std::chrono::milliseconds delay);

} // namespace qm
