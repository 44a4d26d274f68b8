#include "core/widgets/panel_failed/panel_failed.h"

#include "core/services/log/desktop_log.h"
#include "core/utils/async.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

namespace {
bool& installed() {
    static bool flag = false;
    return flag;
}
} // namespace

PanelFailed::PanelFailed(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panelFailed"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
    setPalette(pal);

    const auto& l10n = AppLocalizations::current();
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* text = new QLabel(l10n.text("panelFailedToLoad"), this);
    text->setObjectName(QStringLiteral("panelFailedText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* hint = new QLabel(l10n.text("panelFailedHint"), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignCenter);
    QFont small = hint->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    hint->setFont(small);
    hint->setStyleSheet(QStringLiteral("color: #757575;"));
    layout->addWidget(hint);
    layout->addStretch();
}

void installErrorWidget() { installed() = true; }
bool errorWidgetInstalled() { return installed(); }

QWidget* guardedBuild(const std::function<QWidget*()>& build, QWidget* parent) {
    if (!installed()) return build();
    try {
        QWidget* w = build();
        if (w && parent) w->setParent(parent);
        return w;
    } catch (...) {
        DesktopLog::writeError(QStringLiteral("WIDGET BUILD"), exceptionText(std::current_exception()), QString());
        return new PanelFailed(parent);
    }
}

} // namespace qm
