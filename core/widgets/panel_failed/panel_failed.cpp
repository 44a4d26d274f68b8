/*
 * Builds parts of the screen behind a catch-all, so that one failing part leaves a warning panel
 * in its place instead of ending the build around it. installErrorWidget() sets a process-wide
 * flag that guardedBuild() reads on each call; a caught exception is logged and replaced by a
 * PanelFailed, which lays out an icon and two texts in the middle.
 */
#include "core/widgets/panel_failed/panel_failed.h"

#include "core/services/log/desktop_log.h"
#include "core/utils/async.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

namespace panel_failed_detail {
namespace {
bool& installed() {
    static bool flag = false;
    return flag;
}
} // namespace
} // namespace panel_failed_detail

using namespace panel_failed_detail;

PanelFailed::PanelFailed(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panelFailed"));
    DesktopTheme::fill(this, DesktopTheme::alternateBackground);

    const auto& l10n = AppLocalizations::current();
    auto* layout = new QVBoxLayout(this);
    // Equal stretches here and at the end keep the content centred vertically.
    layout->addStretch();
    auto* icon = new QLabel(this);
    AppIcons::show(icon, QStringLiteral("error_outline"), 40, DesktopTheme::warning, QStyle::SP_MessageBoxWarning);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new WrappingLabel(l10n.text("panelFailedToLoad"), this);
    text->setObjectName(QStringLiteral("panelFailedText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* hint = new QLabel(l10n.text("panelFailedHint"), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignCenter);
    QFont small = hint->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    hint->setFont(small);
    DesktopTheme::setTone(hint, DesktopTheme::Tone::muted);
    layout->addWidget(hint);
    layout->addStretch();
}

void installErrorWidget() { installed() = true; }
bool errorWidgetInstalled() { return installed(); }

QWidget* guardedBuild(const std::function<QWidget*()>& build, QWidget* parent) {
    // With the guard off, the builder's result is returned untouched and parent is not applied to
    // it.
    if (!installed()) return build();
    try {
        QWidget* w = build();
        // A null from the builder is passed on as null; only an exception brings the placeholder.
        if (w && parent) w->setParent(parent);
        return w;
    } catch (...) {
        DesktopLog::writeError(QStringLiteral("WIDGET BUILD"), exceptionText(std::current_exception()), QString());
        return new PanelFailed(parent);
    }
}

} // namespace qm
