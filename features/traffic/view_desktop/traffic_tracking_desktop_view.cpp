#include "features/traffic/view_desktop/traffic_tracking_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/fields/switch_box.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/viewmodel/router_flag_view_model.h"
#include "features/settings/widgets/traffic_tracking_confirm.h"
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

namespace traffic_tracking_view_detail {
namespace {

QString ttvText(const char* key) { return AppLocalizations::current().text(key); }

QLabel* plainLabel(const QString& text, const QString& objectName = QString()) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty()) l->setObjectName(objectName);
    return l;
}

QString colour(const QColor& c) { return QStringLiteral("color:%1;").arg(c.name()); }

} // namespace
} // namespace traffic_tracking_view_detail

TrafficTrackingDesktopView::TrafficTrackingDesktopView(TrafficTrackingViewModel& viewModel,
                                                       std::function<void()> openDiagnostics, QWidget* parent)
    : QWidget(parent), vm_(viewModel), openDiagnostics_(std::move(openDiagnostics)) {
    using namespace traffic_tracking_view_detail;
    setObjectName(QStringLiteral("trafficTrackingPage"));
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("ttCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setMaximumWidth(560);
    auto* cardCol = new QVBoxLayout(card);
    auto* nameCaption = plainLabel(ttvText("stRouterName"));
    DesktopTheme::setSheet(nameCaption, colour(DesktopTheme::secondaryText));
    cardCol->addWidget(nameCaption);
    routerName_ = plainLabel(QString(), QStringLiteral("ttRouter"));
    QFont nf = routerName_->font();
    nf.setBold(true);
    routerName_->setFont(nf);
    cardCol->addWidget(routerName_);
    auto* line = new QHBoxLayout;
    icon_ = new QLabel;
    icon_->setObjectName(QStringLiteral("ttIcon"));
    line->addWidget(icon_);
    state_ = plainLabel(QString(), QStringLiteral("ttState"));
    state_->setWordWrap(true);
    line->addWidget(state_, 1);
    spinner_ = plainLabel(QStringLiteral("…"), QStringLiteral("ttSpinner"));
    line->addWidget(spinner_);
    switch_ = new SwitchBox;
    switch_->setObjectName(QStringLiteral("ttSwitch"));
    connect(switch_, &QCheckBox::clicked, this, [this](bool checked) {
        switch_->setChecked(vm_.enabled());
        changeTo(checked);
    });
    line->addWidget(switch_);
    cardCol->addLayout(line);
    blocked_ = new QWidget;
    blocked_->setObjectName(QStringLiteral("ttBlocked"));
    auto* blockedLine = new QHBoxLayout(blocked_);
    blockedLine->setContentsMargins(DesktopTheme::noMargins);
    auto* blockedText = plainLabel(ttvText("stBlocked"));
    blockedText->setWordWrap(true);
    DesktopTheme::setSheet(blockedText, colour(DesktopTheme::warning));
    blockedLine->addWidget(blockedText, 1);
    auto* diagnose = new QPushButton(ttvText("stDiagnostics"));
    diagnose->setObjectName(QStringLiteral("ttDiagnose"));
    connect(diagnose, &QPushButton::clicked, this, [this] {
        if (openDiagnostics_) openDiagnostics_();
    });
    blockedLine->addWidget(diagnose);
    cardCol->addWidget(blocked_);
    col->addWidget(card);

    failed_ = plainLabel(QString(), QStringLiteral("ttWriteFailed"));
    failed_->setWordWrap(true);
    failed_->setMaximumWidth(560);
    DesktopTheme::setSheet(failed_, colour(DesktopTheme::error));
    col->addWidget(failed_);
    col->addStretch(1);

    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("ttRefresh"));
    refresh_->setToolTip(ttvText("stRetry"));
    refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    connect(refresh_, &QToolButton::clicked, this, [this] { refresh(); });
    auto* scaffold = new DesktopScaffold(ttvText("dashTrafficLabel"), body, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    connect(&vm_, &RouterFlagViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

void TrafficTrackingDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    QPointer<TrafficTrackingDesktopView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->refresh();
    });
}

void TrafficTrackingDesktopView::refresh() {
    error_.reset();
    detach(vm_.load(true), QStringLiteral("TrafficTrackingDesktopView"));
    detach(vm_.checkRemoteReady(), QStringLiteral("TrafficTrackingDesktopView"));
    rebuild();
}

void TrafficTrackingDesktopView::rebuild() {
    using namespace traffic_tracking_view_detail;
    refresh_->setEnabled(!vm_.loading() && !vm_.saving());
    const auto& router = vm_.routerViewModel().selectedRouter();
    routerName_->setText(router ? router->name : QString());
    const std::optional<bool> ready = vm_.remoteReady();
    const bool problem = ready.has_value() && !*ready;
    AppIcons::show(icon_, QStringLiteral("data_usage"), 22, problem ? DesktopTheme::neutral : DesktopTheme::accent);
    if (vm_.loading()) {
        state_->setText(ttvText("dashTrafficLoading"));
        DesktopTheme::setSheet(state_, QString());
    } else if (vm_.loadFailed()) {
        state_->setText(ttvText("dashTrafficReadFailed"));
        DesktopTheme::setSheet(state_, colour(DesktopTheme::error));
    } else {
        state_->setText(ttvText(vm_.enabled() ? "dashTrafficOn" : "dashTrafficOff"));
        DesktopTheme::setSheet(state_, QString());
    }
    const bool read = !vm_.loading() && !vm_.loadFailed();
    const bool waiting = vm_.loading() || (read && !ready.has_value());
    spinner_->setVisible(waiting);
    switch_->setVisible(!waiting && read);
    switch_->setChecked(vm_.enabled());
    switch_->setEnabled(ready.value_or(false) && !vm_.saving());
    blocked_->setVisible(problem);
    failed_->setVisible(error_.has_value());
    failed_->setText(ttvText("dashTrafficChangeFailed") + error_.value_or(QString()));
}

void TrafficTrackingDesktopView::changeTo(bool value) {
    detach(runChange(value), QStringLiteral("TrafficTrackingDesktopView"));
}

QCoro::Task<> TrafficTrackingDesktopView::runChange(bool value) {
    QPointer<TrafficTrackingDesktopView> self(this);
    error_.reset();
    rebuild();
    co_await confirmTrafficTrackingDesktop(this, &vm_, value);
    if (!self) co_return;
    error_ = vm_.writeError();
    rebuild();
}

TrafficTrackingOffNoteDesktop::TrafficTrackingOffNoteDesktop(TrafficTrackingViewModel* viewModel,
                                                             std::function<bool()> mayAdmin,
                                                             std::function<void(QString)> toast, QWidget* parent)
    : QWidget(parent), vm_(viewModel), mayAdmin_(std::move(mayAdmin)), toast_(std::move(toast)) {
    using namespace traffic_tracking_view_detail;
    setObjectName(QStringLiteral("trafficOffNote"));
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("trafficOffBox"));
    DesktopTheme::setSheet(box, DesktopTheme::boxSheet(QStringLiteral("QFrame#trafficOffBox"),
                                                       DesktopTheme::warningContainer, DesktopTheme::warning));
    auto* line = new QHBoxLayout(box);
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("info"), 20, DesktopTheme::warning, QStyle::SP_MessageBoxInformation);
    line->addWidget(icon);
    auto* text = plainLabel(ttvText("dashTrafficOff"), QStringLiteral("trafficOffText"));
    text->setWordWrap(true);
    line->addWidget(text, 1);
    turnOn_ = new QPushButton(ttvText("trafficTurnOn"));
    turnOn_->setObjectName(QStringLiteral("trafficTurnOn"));
    connect(turnOn_, &QPushButton::clicked, this,
            [this] { detach(turnOn(), QStringLiteral("TrafficTrackingOffNoteDesktop")); });
    line->addWidget(turnOn_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(box);
    if (vm_) connect(vm_, &RouterFlagViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

void TrafficTrackingOffNoteDesktop::rebuild() {
    const bool shown = vm_ && vm_->off();
    setVisible(shown);
    if (!shown) return;
    turnOn_->setVisible(mayAdmin_ && mayAdmin_());
    turnOn_->setEnabled(!vm_->saving());
}

QCoro::Task<> TrafficTrackingOffNoteDesktop::turnOn() {
    QPointer<TrafficTrackingOffNoteDesktop> self(this);
    QPointer<TrafficTrackingViewModel> vm(vm_);
    const bool changed = co_await confirmTrafficTrackingDesktop(this, vm_, true);
    if (!self || !vm || changed) co_return;
    if (vm->writeError() && isVisible() && toast_)
        toast_(traffic_tracking_view_detail::ttvText("dashTrafficChangeFailed") + *vm->writeError());
}

} // namespace qm
