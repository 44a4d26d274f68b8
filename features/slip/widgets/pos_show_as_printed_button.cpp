/*
 * Keeps a button's icon, text and tooltip in step with one flag. They are rebuilt on construction,
 * on a change of the flag and on each resize, because the visible text depends on the width.
 */
#include "features/slip/widgets/pos_show_as_printed_button.h"

#include "core/desktop/theme/desktop_theme.h"
#include "features/slip/widgets/pos_icons.h"
#include "l10n/app_localizations.h"
#include "core/utils/text_breaks.h"

#include <QFontMetrics>

namespace qm {

PosShowAsPrintedButton::PosShowAsPrintedButton(QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, [this] {
        // The click leaves the flag alone; the look changes only when setAsPrinted is called.
        if (onToggled) onToggled(!asPrinted_);
    });
    refresh();
}

void PosShowAsPrintedButton::setAsPrinted(bool asPrinted) {
    if (asPrinted == asPrinted_) return;
    asPrinted_ = asPrinted;
    refresh();
}

void PosShowAsPrintedButton::resizeEvent(QResizeEvent* e) {
    QToolButton::resizeEvent(e);
    refresh();
}

void PosShowAsPrintedButton::refresh() {
    const AppLocalizations& l10n = AppLocalizations::current();
    const QString full = l10n.text(asPrinted_ ? "posBackToEditing" : "posShowAsPrinted");
    setIcon(posIcon(asPrinted_ ? pos_icon::visibilityOff : pos_icon::visibility, DesktopTheme::accent, 18));
    setToolTip(full);
    setAccessibleName(full);
    full_ = full;
    // Cut with an ellipsis only when the layout gives less room than the text needs.
    const int room = width() - iconSize().width() - 20;
    // Without a maximum width the full text stays, however narrow the button is. With a 16 pixel
    // icon and a width of 120, the room is 120 - 16 - 20 = 84.
    const bool narrow =
        isVisible() && room > 0 && fontMetrics().horizontalAdvance(full) > room && maximumWidth() < QWIDGETSIZE_MAX;
    setText(narrow ? elideAtGrapheme(full, room, fontMetrics()) : full);
}

} // namespace qm
