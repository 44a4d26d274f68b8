#include "core/widgets/bars/narrow_title_bar.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace qm {

NarrowTitleBar narrowTitleBar(const QString& title, const NarrowTitleBarLook& look) {
    NarrowTitleBar made;
    made.bar = new QWidget;
    DesktopTheme::fill(made.bar, DesktopTheme::accent);
    auto* row = new QHBoxLayout(made.bar);
    row->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    auto* label = plainLabel(title, QString(),
                             styledLook(DesktopTheme::Type::title, DesktopTheme::Tone::onAccent, nullptr, true));
    if (look.centred) label->setAlignment(Qt::AlignCenter);
    row->addWidget(label, 1);
    if (!look.refreshTip.isEmpty()) {
        made.refresh = new QToolButton;
        made.refresh->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::onAccent));
        made.refresh->setToolTip(look.refreshTip);
        // Only the glyph on the bar, no button face.
        made.refresh->setAutoRaise(true);
        row->addWidget(made.refresh);
    }
    return made;
}

} // namespace qm
