/*
 * Shows the traffic tracking flag on the dashboard, as a switch for members who may change it and
 * as a status text for the others. The view model holds the state: its change signal runs rebuild,
 * which derives everything shown from it. A click does not move the switch but starts runChange,
 * which awaits the injected change function and then rebuilds. The control hides itself while
 * there is nothing to report.
 */
#include "features/dashboard/view_desktop/traffic_tracking_dash_control.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/settings/api/tracking_flag.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace qm {

namespace traffic_dash_detail {
namespace {
QString tdText(const char* key) { return AppLocalizations::current().text(key); }
} // namespace
} // namespace traffic_dash_detail

using namespace traffic_dash_detail;

TrafficTrackingDashControl::TrafficTrackingDashControl(TrackingFlag* viewModel, std::function<bool()> mayAdmin,
                                                       Change change, QWidget* parent)
    : QWidget(parent), vm_(viewModel), mayAdmin_(std::move(mayAdmin)), change_(std::move(change)) {
    setObjectName(QStringLiteral("dashTrafficTracking"));
    // Without a change function each request ends as declined, so runChange can call it unchecked.
    if (!change_) change_ = [](QWidget*, bool) -> QCoro::Task<FlagChangeEnd> { co_return FlagChangeEnd::declined; };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::noMargins);
    row->setSpacing(DesktopTheme::spaceS);
    icon_ = new QLabel(this);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    DesktopTheme::setType(label_, DesktopTheme::Type::bodySmall);
    switch_ = new SwitchBox(this);
    switch_->setObjectName(QStringLiteral("dashTrafficTrackingSwitch"));
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("dashTrafficTrackingState"));
    state_->setTextFormat(Qt::PlainText);
    busy_ = new Spinner(14, this);
    row->addWidget(icon_);
    row->addWidget(label_);
    row->addWidget(switch_);
    row->addWidget(state_);
    row->addWidget(busy_);
    // The click has already toggled the box, so it is put back first: with the flag off, a click
    // gives true, the box returns to off and true is requested. setChecked does not emit clicked,
    // so this does not loop.
    connect(switch_, &QCheckBox::clicked, this, [this](bool value) {
        // The switch shows the flag; the view model moves it once confirmed.
        switch_->setChecked(!value);
        detach(runChange(value), QStringLiteral("TrafficTrackingViewModel"));
    });
    if (viewModel) connect(viewModel, &TrackingFlag::changed, this, &TrafficTrackingDashControl::rebuild);
    rebuild();
}

void TrafficTrackingDashControl::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange) rebuild();
}

// Loading outranks an earlier failure, so a retry reads as loading.
QString TrafficTrackingDashControl::statusText() const {
    if (!vm_) return {};
    if (vm_->loading()) return tdText("dashTrafficLoading");
    if (vm_->loadFailed()) return tdText("dashTrafficReadFailed");
    return tdText(vm_->enabled() ? "dashTrafficOn" : "dashTrafficOff");
}

void TrafficTrackingDashControl::rebuild() {
    const bool shown = vm_ && (vm_->known() || vm_->loading() || vm_->loadFailed());
    setVisible(shown);
    if (!shown) return;
    const QString status = statusText();
    setToolTip(status);
    AppIcons::show(icon_, QStringLiteral("data_usage"), 18, vm_->enabled() ? DesktopTheme::accent : DesktopTheme::hint);
    // Switch and status text exclude each other: the switch needs permission and a known flag that
    // is not being loaded.
    const bool maySwitch = mayAdmin_ && mayAdmin_() && vm_->known() && !vm_->loading();
    label_->setText(tdText("dashTrafficLabel"));
    label_->setVisible(maySwitch);
    switch_->setVisible(maySwitch);
    switch_->setChecked(vm_->enabled());
    // An unknown tunnel state does not count as down; only a definite false disables the switch.
    const bool tunnelDown = vm_->remoteReady().has_value() && !*vm_->remoteReady();
    switch_->setEnabled(!vm_->saving() && !tunnelDown);
    state_->setVisible(!maySwitch);
    state_->setText(status);
    DesktopTheme::style(state_, DesktopTheme::Type::caption,
                        vm_->loadFailed() ? DesktopTheme::Tone::error : DesktopTheme::Tone::muted);
    busy_->setVisible(!maySwitch && vm_->loading());
}

QCoro::Task<> TrafficTrackingDashControl::runChange(bool value) {
    QPointer<TrafficTrackingDashControl> self(this);
    // The copy lives in the coroutine's frame, so the function survives if the control is
    // destroyed during the wait.
    auto change = change_;
    const FlagChangeEnd end = co_await change(this, value);
    // The control or its view model may be gone after the wait, so no member is touched before
    // `self` is checked.
    if (!self || !vm_) co_return;
    // Only a confirmed change that failed is reported; a cancelled dialog
    // says nothing, whatever an earlier change left behind.
    if (end == FlagChangeEnd::failed && vm_->writeError())
        showAppToast(this, tdText("dashTrafficChangeFailed") + *vm_->writeError());
    rebuild();
}

} // namespace qm
