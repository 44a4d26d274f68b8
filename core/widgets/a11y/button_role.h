#pragma once

// Widgets that assistive tools announce as buttons: one that is not a button
// but acts as one (a tappable line or card), pressed through its action, and
// a toggle button.

#include <QToolButton>

#include <functional>

class QWidget;

namespace qm {

// While `press` is set, `widget` (of one of our own widget classes) is
// announced as a button whose press runs `press`; with none it is announced
// as a plain part of the screen again.
void announceAsButton(QWidget* widget, std::function<void()> press);

// A checkable tool button that assistive tools announce as a toggle button (a
// button with its on/off state), where Qt announces a check box.
class ToggleToolButton final : public QToolButton {
    Q_OBJECT
public:
    explicit ToggleToolButton(QWidget* parent = nullptr);
};

} // namespace qm
