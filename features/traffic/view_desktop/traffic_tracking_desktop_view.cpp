#include "features/traffic/view_desktop/traffic_tracking_desktop_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "features/settings/api/router_flag_view_model.h"
#include "features/settings/api/traffic_tracking_confirm.h"
#include "l10n/app_localizations.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

namespace traffic_tracking_view_detail {
namespace {

QString ttvText(const char* key) { return AppLocalizations::current().text(key); }

} // namespace
} // namespace traffic_tracking_view_detail

TrafficTrackingDesktopView::TrafficTrackingDesktopView(TrafficTrackingViewModel& viewModel,
                                                       std::function<void()> openDiagnostics, QWidget* parent)
    : TrackingSwitchPanel(viewModel, QStringLiteral("tt"), AppLocalizations::current().text("dashTrafficLabel"),
                          {"dashTrafficLoading", "dashTrafficReadFailed", "dashTrafficOn", "dashTrafficOff"}, parent),
      vm_(viewModel), openDiagnostics_(std::move(openDiagnostics)) {
    setObjectName(QStringLiteral("trafficTrackingPage"));
    failed_ = addErrorLine(QStringLiteral("ttWriteFailed"));
    connect(&vm_, &RouterFlagViewModel::changed, this, [this] { rebuild(); });
    rebuild();
}

void TrafficTrackingDesktopView::openDiagnostics() {
    if (openDiagnostics_) openDiagnostics_();
}

void TrafficTrackingDesktopView::refresh() {
    error_.reset();
    detach(vm_.load(true), QStringLiteral("TrafficTrackingDesktopView"));
    detach(vm_.checkRemoteReady(), QStringLiteral("TrafficTrackingDesktopView"));
    rebuild();
}

void TrafficTrackingDesktopView::rebuild() {
    using namespace traffic_tracking_view_detail;
    const std::optional<bool> ready = vm_.remoteReady();
    const bool problem = ready.has_value() && !*ready;
    AppIcons::show(icon(), QStringLiteral("data_usage"), 22, problem ? DesktopTheme::neutral : DesktopTheme::accent);
    showFlag(!vm_.loading() && !vm_.loadFailed());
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
    const FlagChangeEnd end = co_await askTrafficTrackingChange(this, &vm_, value);
    if (!self) co_return;
    error_ = vm_.writeError();
    // Failed without a write error: nothing was written.
    if (end == FlagChangeEnd::failed && !error_)
        error_ = traffic_tracking_view_detail::ttvText(vm_.routerId() ? "ttWriteBusy" : "noRouterSelected");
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
    DesktopTheme::apply(box, DesktopTheme::Role::warningBox, {.name = QStringLiteral("trafficOffBox")});
    auto* line = new QHBoxLayout(box);
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("info"), 20, DesktopTheme::warning, QStyle::SP_MessageBoxInformation);
    line->addWidget(icon);
    auto* text = plainLabel(ttvText("dashTrafficOff"), QStringLiteral("trafficOffText"), PlainLabelLook{.wrap = true});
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
