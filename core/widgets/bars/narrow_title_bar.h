#pragma once

// The accent title bar over a narrow screen: the title and, when asked for,
// a refresh glyph on the right.

#include <QString>

class QToolButton;
class QWidget;

namespace qm {

struct NarrowTitleBarLook {
    bool centred = false;
    // The glyph's tip; no glyph when empty.
    QString refreshTip;
};

struct NarrowTitleBar {
    QWidget* bar = nullptr;
    // Null without a tip.
    QToolButton* refresh = nullptr;
};

NarrowTitleBar narrowTitleBar(const QString& title, const NarrowTitleBarLook& look = {});

} // namespace qm
