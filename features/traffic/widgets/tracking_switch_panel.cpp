/*
 * Builds the card, the title bar and the refresh button shared by the router flag panels, and
 * leaves reading and writing the flag to subclasses through virtual hooks. The first show queues
 * refresh(); later presses of the refresh button call the same hook. Nothing here subscribes to
 * the flag, so a subclass calls showFlag() whenever the flag's state changes. Extra widgets go
 * between the card and the stretch that closes the column.
 */
#include "features/traffic/widgets/tracking_switch_panel.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/text/plain_label.h"
#include "features/settings/api/router_flag_view_model.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace tracking_switch_panel_detail {
namespace {

QString tsText(const char* key) { return AppLocalizations::current().text(key); }

constexpr int kColumnWidth = 560;

} // namespace
} // namespace tracking_switch_panel_detail

// Keeps the flag by reference and the state keys as plain character pointers, so the view model
// and the key strings must outlive the panel. No virtual hook is called here, only from the
// connected handlers, because the subclass is not yet constructed.
TrackingSwitchPanel::TrackingSwitchPanel(RouterFlagViewModel& flag, const QString& prefix, const QString& title,
                                         StateKeys keys, QWidget* parent)
    : QWidget(parent), flag_(flag), keys_(keys) {
    using namespace tracking_switch_panel_detail;
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);

    auto* card = new QFrame;
    card->setObjectName(prefix + QStringLiteral("Card"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setMaximumWidth(kColumnWidth);
    auto* cardCol = new QVBoxLayout(card);
    auto* nameCaption = plainLabel(tsText("stRouterName"));
    DesktopTheme::setTextColour(nameCaption, DesktopTheme::secondaryText);
    cardCol->addWidget(nameCaption);
    routerName_ = plainLabel(QString(), prefix + QStringLiteral("Router"));
    QFont nf = routerName_->font();
    nf.setBold(true);
    routerName_->setFont(nf);
    cardCol->addWidget(routerName_);
    auto* line = new QHBoxLayout;
    icon_ = new QLabel;
    icon_->setObjectName(prefix + QStringLiteral("Icon"));
    line->addWidget(icon_);
    state_ = plainLabel(QString(), prefix + QStringLiteral("State"), PlainLabelLook{.wrap = true});
    line->addWidget(state_, 1);
    spinner_ = new Spinner(18);
    spinner_->setObjectName(prefix + QStringLiteral("Spinner"));
    line->addWidget(spinner_);
    switch_ = new SwitchBox;
    switch_->setObjectName(prefix + QStringLiteral("Switch"));
    // clicked fires for user action and not for setChecked(), so putting the switch back does not
    // re-enter this handler. The switch returns to the flag's current value before changeTo()
    // runs, so it never shows a state the flag has not taken; the wanted value survives in
    // `checked`.
    connect(switch_, &QCheckBox::clicked, this, [this](bool checked) {
        switch_->setChecked(flag_.enabled());
        changeTo(checked);
    });
    line->addWidget(switch_);
    cardCol->addLayout(line);
    blocked_ = new QWidget;
    blocked_->setObjectName(prefix + QStringLiteral("Blocked"));
    auto* blockedLine = new QHBoxLayout(blocked_);
    blockedLine->setContentsMargins(DesktopTheme::noMargins);
    auto* blockedText = plainLabel(tsText("stBlocked"), QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::setTextColour(blockedText, DesktopTheme::warning);
    blockedLine->addWidget(blockedText, 1);
    auto* diagnose = new QPushButton(tsText("stDiagnostics"));
    diagnose->setObjectName(prefix + QStringLiteral("Diagnose"));
    connect(diagnose, &QPushButton::clicked, this, [this] { openDiagnostics(); });
    blockedLine->addWidget(diagnose);
    cardCol->addWidget(blocked_);
    column_->addWidget(card);
    column_->addStretch(1);

    refresh_ = new QToolButton;
    refresh_->setObjectName(prefix + QStringLiteral("Refresh"));
    refresh_->setToolTip(tsText("stRetry"));
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(refresh_, &QToolButton::clicked, this, [this] { refresh(); });
    auto* scaffold = new DesktopScaffold(title, body, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
}

// The panel can be shown many times, but started_ lets only the first show load the flag. The zero
// timer lets the current event finish before refresh() runs, and having the panel as its context
// cancels it if the panel is destroyed first.
void TrackingSwitchPanel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    QPointer<TrackingSwitchPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->refresh();
    });
}

QLabel* TrackingSwitchPanel::addErrorLine(const QString& objectName) {
    using namespace tracking_switch_panel_detail;
    QLabel* l = plainLabel(QString(), objectName, PlainLabelLook{.wrap = true});
    l->setMaximumWidth(kColumnWidth);
    DesktopTheme::setTextColour(l, DesktopTheme::error);
    addBelow(l);
    return l;
}

void TrackingSwitchPanel::addBelow(QWidget* w) {
    // Only a wider limit is lowered to the card's width; a widget that already has a narrower
    // maximum keeps it.
    if (w->maximumWidth() > tracking_switch_panel_detail::kColumnWidth)
        w->setMaximumWidth(tracking_switch_panel_detail::kColumnWidth);
    // Before the closing stretch.
    column_->insertWidget(column_->count() - 1, w);
}

// Works from three separate facts: whether the flag is loading or failed, whether it was read, and
// whether remote access is ready, not ready or still unknown. Loading takes precedence over a
// failure in the state line.
void TrackingSwitchPanel::showFlag(bool loaded) {
    using namespace tracking_switch_panel_detail;
    refresh_->setEnabled(!flag_.loading() && !flag_.saving());
    const auto& router = flag_.selection().selectedRouter();
    routerName_->setText(router ? router->shownName() : QString());
    const std::optional<bool> ready = flag_.remoteReady();
    if (flag_.loading()) {
        state_->setText(tsText(keys_.loading));
        DesktopTheme::apply(state_, DesktopTheme::Role::plain);
    } else if (flag_.loadFailed()) {
        state_->setText(tsText(keys_.loadFailed));
        DesktopTheme::setTextColour(state_, DesktopTheme::error);
    } else {
        state_->setText(tsText(flag_.enabled() ? keys_.on : keys_.off));
        DesktopTheme::apply(state_, DesktopTheme::Role::plain);
    }
    // An unknown readiness counts as waiting only after the flag was read. With loaded true and
    // ready empty, the spinner shows and the switch is hidden; once ready becomes false, the
    // switch appears disabled beside the blocked hint.
    const bool waiting = flag_.loading() || (loaded && !ready.has_value());
    spinner_->setVisible(waiting);
    switch_->setVisible(!waiting && loaded && !flag_.loadFailed());
    switch_->setChecked(flag_.enabled());
    switch_->setEnabled(ready.value_or(false) && !flag_.saving());
    blocked_->setVisible(ready.has_value() && !*ready);
}

} // namespace qm
