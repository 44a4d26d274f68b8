#include "features/plans/widgets/plan_form_parts.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/text/plain_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qm {

void markPlanField(QLabel* mark, bool valid) {
    mark->setText(valid ? QStringLiteral("✓") : QStringLiteral("✕"));
    DesktopTheme::apply(mark, DesktopTheme::Role::mark,
                        {.colour = valid ? DesktopTheme::success : DesktopTheme::error});
    mark->setProperty("valid", valid);
}

QVBoxLayout* planTileTexts(const QString& id, const QString& title, QWidget* tile, QLabel** summary) {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(DesktopTheme::spaceNone);
    auto* caption = plainLabel(title, QString(), PlainLabelLook{.parent = tile});
    DesktopTheme::apply(caption, DesktopTheme::Role::caption);
    texts->addWidget(caption);
    *summary = plainLabel(QString(), QString(), PlainLabelLook{.parent = tile});
    (*summary)->setObjectName(id + QStringLiteral("Summary"));
    return texts;
}

} // namespace qm
