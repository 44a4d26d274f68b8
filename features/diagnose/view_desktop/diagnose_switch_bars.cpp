#include "features/diagnose/view_desktop/diagnose_switch_bars.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/services/enrolment/router_flag_switches.h"
#include "core/utils/async.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/fields/switch_box.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "core/services/router/selected_router.h"
#include "features/diagnose/viewmodel/diagnose_switches.h"
#include "features/diagnose/widgets/diagnose_parts.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

namespace qm {

namespace diagnose_switch_bars_detail {
namespace {

QCoro::Task<> runChange(QPointer<DiagnoseSwitchBar> bar, std::shared_ptr<DiagnoseSwitches> switches,
                        DiagnoseSwitchBar::Kind kind, bool value) {
    auto shown = [bar] { return !bar.isNull(); };
    const std::optional<QString> problem = kind == DiagnoseSwitchBar::Kind::sharing
                                               ? co_await switches->setBlockRouterSharing(value, shown)
                                               : co_await switches->setLockoutEnabled(value, shown);
    if (!bar) co_return;
    if (problem) showAppToast(bar, *problem);
}

} // namespace
} // namespace diagnose_switch_bars_detail

DiagnoseSwitchBar::DiagnoseSwitchBar(Kind kind, SelectedRouter& routers, RouterFlagSwitches* flags,
                                     std::shared_ptr<DiagnoseSwitches> switches, QWidget* parent)
    : QWidget(parent), kind_(kind), routers_(routers), flags_(flags), switches_(std::move(switches)),
      toggle_(new SwitchBox), spinner_(new Spinner(18)) {
    const bool sharing = kind == Kind::sharing;
    setObjectName(sharing ? QStringLiteral("diagSharingBar") : QStringLiteral("diagLockoutBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    DesktopTheme::apply(this, DesktopTheme::Role::card, {.name = objectName(), .scope = DesktopTheme::Scope::widget});
    const AppLocalizations& l = AppLocalizations::current();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    row->setSpacing(DesktopTheme::spaceS);
    if (sharing) {
        auto* icon = new QLabel;
        AppIcons::show(icon, QStringLiteral("router"), 20, DesktopTheme::secondaryText);
        row->addWidget(icon);
    }
    QLabel* title = diagnosePlain(l.text(sharing ? "dgsSwitchSharing" : "dgsSwitchLockout"));
    title->setObjectName(sharing ? QStringLiteral("diagSharingTitle") : QStringLiteral("diagLockoutTitle"));
    DesktopTheme::style(title, DesktopTheme::Type::label);
    row->addWidget(title, 1);
    spinner_->setObjectName(sharing ? QStringLiteral("sharing-spinner") : QStringLiteral("lockout-spinner"));
    toggle_->setObjectName(sharing ? QStringLiteral("sharing-switch") : QStringLiteral("lockout-switch"));
    row->addWidget(spinner_);
    row->addWidget(toggle_);
    connect(toggle_, &SwitchBox::clicked, this, [this](bool value) { change(value); });
    connect(&routers_, &SelectedRouter::changed, this, [this] { refresh(); });
    if (flags_) connect(flags_, &RouterFlagSwitches::changed, this, [this] { refresh(); });
    refresh();
}

void DiagnoseSwitchBar::refresh() {
    const bool sharing = kind_ == Kind::sharing;
    const bool busy = flags_ && (sharing ? flags_->sharingBusy() : flags_->lockoutBusy());
    const std::optional<RouterModel>& router = routers_.selectedRouter();
    spinner_->setVisible(busy);
    toggle_->setVisible(!busy);
    toggle_->setEnabled(router.has_value() && switches_ != nullptr);
    const bool on = router ? (sharing ? router->blockRouterSharing : router->lockoutEnabled) : !sharing;
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(on);
}

void DiagnoseSwitchBar::change(bool value) {
    refresh();
    if (!switches_ || !routers_.selectedRouter()) return;
    detach(diagnose_switch_bars_detail::runChange(QPointer<DiagnoseSwitchBar>(this), switches_, kind_, value),
           QStringLiteral("DIAGNOSE"));
}

} // namespace qm
