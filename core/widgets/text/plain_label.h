#pragma once

// Labels for outside text (names and texts from routers, users or the cloud):
// always plain text, never taken for rich text.

#include "core/desktop/theme/desktop_theme.h"

#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace qm {

// How a plain label looks; each left empty keeps what the label inherits.
struct PlainLabelLook {
    std::optional<DesktopTheme::Type> type;
    std::optional<DesktopTheme::Tone> tone;
    bool wrap = false;
    QWidget* parent = nullptr;
    // A colour of its own in place of the tone's.
    std::optional<QColor> colour;
};

// A plain-text label; `objectName` is set when not empty.
QLabel* plainLabel(const QString& text, const QString& objectName = QString(), const PlainLabelLook& look = {});

// The look of DesktopTheme::style(type, tone): the tone only when not normal.
PlainLabelLook styledLook(DesktopTheme::Type type, DesktopTheme::Tone tone = DesktopTheme::Tone::normal,
                          QWidget* parent = nullptr, bool wrap = false);

} // namespace qm
