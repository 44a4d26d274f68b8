#pragma once

// A widget that is not a button but acts as one (a tappable line or card):
// assistive tools announce it as a button and press it through its action.

#include <functional>

class QWidget;

namespace qm {

// While `press` is set, `widget` (of one of our own widget classes) is
// announced as a button whose press runs `press`; with none it is announced
// as a plain part of the screen again.
void announceAsButton(QWidget* widget, std::function<void()> press);

} // namespace qm
