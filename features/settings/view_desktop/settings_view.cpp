#include "features/settings/view_desktop/settings_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/failure_text.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/widgets/text/wrapping_text.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/fields/switch_box.h"
#include "features/auth/api/member_session.h"
#include "features/home/api/shop_session.h"
#include "core/services/router/selected_router.h"
#include "features/settings/view_desktop/settings_dialogs.h"
#include "features/settings/api/router_flag_view_model.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace qm {

namespace {

// A row that answers a click inside it (after the event, so the handler may rebuild the list).
class SettingsRowFrame final : public QFrame {
public:
    SettingsRowFrame(std::function<void()> onTap, QWidget* parent) : QFrame(parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) {
            auto fn = onTap_;
            QTimer::singleShot(0, this, [fn] { fn(); });
        }
        QFrame::mouseReleaseEvent(e);
    }

private:
    std::function<void()> onTap_;
};

QString settingsRowIcon(SettingsRowId id) {
    using I = SettingsRowId;
    switch (id) {
    case I::profile: return QStringLiteral("account_circle");
    case I::userAccounts: return QStringLiteral("admin_panel_settings");
    case I::myShops: return QStringLiteral("store");
    case I::topology: return QStringLiteral("account_tree");
    case I::lanManagement: return QStringLiteral("lan");
    case I::rentedPorts: return QStringLiteral("settings_ethernet");
    case I::hotspotServers: return QStringLiteral("wifi_tethering");
    case I::diagnostics: return QStringLiteral("healing");
    case I::watchTower: return QStringLiteral("visibility");
    case I::wifi: return QStringLiteral("wifi");
    case I::changeRouterPassword: return QStringLiteral("vpn_key");
    case I::routerClock: return QStringLiteral("schedule");
    case I::networkLayout: return QStringLiteral("swap_horiz");
    case I::blockRouterSharing: return QStringLiteral("block");
    case I::lockout: return QStringLiteral("lock");
    case I::saleTracking: return QStringLiteral("point_of_sale");
    case I::dataUsageTracking: return QStringLiteral("data_usage");
    case I::softwareVersion: return QStringLiteral("info");
    case I::language: return QStringLiteral("translate");
    }
    return QStringLiteral("settings");
}

bool settingsRowIsSwitch(const SettingsRowSpec& spec) {
    return spec.kind == SettingsRowKind::routerSwitch || spec.kind == SettingsRowKind::trackingSwitch;
}

QString settingsNotAvailableText() { return AppLocalizations::current().text("settingsNotAvailableYet"); }

} // namespace

SettingsView::SettingsView(SettingsViewDeps deps, SettingsOpenPage openPage, SettingsHooks hooks, QWidget* parent)
    : QWidget(parent), deps_(deps), openPage_(std::move(openPage)), hooks_(std::move(hooks)) {
    if (!deps_.auth || !deps_.router || !deps_.home || !deps_.saleTracking)
        throw AppException(
            QStringLiteral("SettingsView needs the session, router, shop and sale-tracking view models"));
    setObjectName(QStringLiteral("settingsView"));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget;
    list_->setObjectName(QStringLiteral("settingsList"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceM, DesktopTheme::spaceM,
                                    DesktopTheme::spaceM);
    listLayout_->setSpacing(DesktopTheme::spaceXs);
    listLayout_->addStretch();
    scroll->setWidget(list_);
    scaffold_ = new DesktopScaffold(AppLocalizations::current().text("settingsTitle"), scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(DesktopTheme::noMargins);
    layout->addWidget(scaffold_);

    connect(deps_.auth, &MemberSession::changed, this, [this] {
        if (shownAdmin_ != deps_.auth->can(wire(ShopPermission::routerAdmin))) rebuildRows();
    });
    connect(&LocaleController::instance(), &LocaleController::localeChanged, this, [this] {
        scaffold_->setTitle(AppLocalizations::current().text("settingsTitle"));
        rebuildRows();
    });
    // Row titles follow the stored language's size.
    connect(deps_.home, &ShopSession::changed, this, [this] {
        if (shownEnglish_ != storedEnglish()) rebuildRows();
    });
    connect(deps_.router, &SelectedRouter::changed, this, [this] { refreshRows(); });
    connect(deps_.saleTracking, &RouterFlagViewModel::changed, this, [this] { refreshRows(); });
    if (deps_.trafficTracking)
        connect(deps_.trafficTracking, &RouterFlagViewModel::changed, this, [this] { refreshRows(); });
    // The ring of the router-side switches follows their runs, also those
    // started on another screen.
    if (hooks_.watchRouterSwitches) hooks_.watchRouterSwitches(this, [this] { refreshRows(); });
    rebuildRows();

    // After the first frame: fresh flags and readiness.
    QTimer::singleShot(0, this, [this] {
        for (RouterFlagViewModel* vm : {static_cast<RouterFlagViewModel*>(deps_.saleTracking),
                                        static_cast<RouterFlagViewModel*>(deps_.trafficTracking)}) {
            if (!vm) continue;
            detach(vm->load(true), vm->tag());
            detach(vm->checkRemoteReady(), vm->tag());
        }
    });
}

SettingsView::~SettingsView() = default;

QStringList SettingsView::rowKeys() const {
    QStringList keys;
    for (const auto& r : rows_) keys << QString::fromLatin1(r.spec.key);
    return keys;
}

void SettingsView::rebuildRows() {
    const auto& l10n = AppLocalizations::current();
    for (auto& r : rows_) {
        listLayout_->removeWidget(r.frame);
        // Gone at once for lookups; deleted after the event that may be running in it.
        r.frame->setObjectName(QString());
        r.frame->hide();
        r.frame->deleteLater();
    }
    rows_.clear();
    const bool admin = deps_.auth->can(wire(ShopPermission::routerAdmin));
    shownAdmin_ = admin;
    const bool english = storedEnglish();
    shownEnglish_ = english;
    int at = 0;
    for (const auto& spec : visibleSettingsRows(admin, deps_.trafficTracking != nullptr)) {
        Row row;
        row.spec = spec;
        const SettingsRowId id = spec.id;
        auto* frame = new SettingsRowFrame([this, id] { tapRow(id); }, list_);
        frame->setObjectName(QStringLiteral("settingsRow_") + QString::fromLatin1(spec.key));
        DesktopTheme::apply(frame, DesktopTheme::Role::panel, {.name = frame->objectName()});
        auto* h = new QHBoxLayout(frame);
        h->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
        auto* icon = new QLabel(frame);
        AppIcons::show(icon, settingsRowIcon(id), 22, DesktopTheme::accent, QStyle::SP_FileIcon);
        h->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(DesktopTheme::spaceNone);
        row.title = new QLabel(l10n.text(spec.textKey), frame);
        row.title->setObjectName(QStringLiteral("settingsRowTitle"));
        row.title->setTextFormat(Qt::PlainText);
        QFont f = row.title->font();
        f.setPointSize(english ? 16 : 15);
        row.title->setFont(f);
        texts->addWidget(row.title);
        row.subtitle = new WrappingLabel(QString(), frame);
        row.subtitle->setObjectName(QStringLiteral("settingsRowSubtitle"));
        row.subtitle->setTextFormat(Qt::PlainText);
        DesktopTheme::setTone(row.subtitle, DesktopTheme::Tone::muted);
        row.subtitle->hide();
        texts->addWidget(row.subtitle);
        h->addLayout(texts, 1);
        if (settingsRowIsSwitch(spec)) {
            row.ring = new Spinner(20, frame);
            row.ring->setObjectName(QStringLiteral("settingsRing"));
            h->addWidget(row.ring);
            row.toggle = new SwitchBox(frame);
            row.toggle->setObjectName(QStringLiteral("settingsSwitch"));
            h->addWidget(row.toggle);
            connect(row.toggle, &QCheckBox::clicked, this, [this, id](bool checked) {
                refreshRows();
                switchChanged(id, checked);
            });
        } else if (spec.route) {
            auto* arrow = new QLabel(frame);
            arrow->setObjectName(QStringLiteral("settingsRowArrow"));
            AppIcons::show(arrow, QStringLiteral("chevron_right"), 20, DesktopTheme::secondaryText,
                           QStyle::SP_ArrowRight);
            h->addWidget(arrow);
        }
        row.frame = frame;
        listLayout_->insertWidget(at++, frame);
        rows_.push_back(row);
    }
    refreshRows();
}

RouterFlagViewModel* SettingsView::trackingOf(SettingsRowId id) const {
    if (id == SettingsRowId::saleTracking) return deps_.saleTracking;
    if (id == SettingsRowId::dataUsageTracking) return deps_.trafficTracking;
    return nullptr;
}

SettingsView::SwitchState SettingsView::switchState(SettingsRowId id) const {
    SwitchState s;
    const auto& router = deps_.router->selectedRouter();
    if (id == SettingsRowId::blockRouterSharing || id == SettingsRowId::lockout) {
        const bool sharing = id == SettingsRowId::blockRouterSharing;
        s.greyed = !router.has_value();
        const auto& busy = sharing ? hooks_.sharingBusy : hooks_.lockoutBusy;
        s.ring = busy && busy();
        s.value = router ? (sharing ? router->blockRouterSharing : router->lockoutEnabled) : !sharing;
        s.disabled = s.greyed;
        return s;
    }
    RouterFlagViewModel* vm = trackingOf(id);
    if (!vm) return s;
    const auto& ready = vm->remoteReady();
    s.greyed = ready.has_value() && !*ready;
    s.ring = vm->loading() || !ready.has_value();
    s.value = vm->enabled();
    s.disabled = s.greyed || vm->saving();
    s.subtitle = s.greyed;
    return s;
}

void SettingsView::refreshRows() {
    const auto& l10n = AppLocalizations::current();
    for (auto& r : rows_) {
        if (!settingsRowIsSwitch(r.spec)) continue;
        const SwitchState s = switchState(r.spec.id);
        r.ring->setVisible(s.ring);
        r.toggle->setVisible(!s.ring);
        r.toggle->setChecked(s.value);
        r.toggle->setEnabled(!s.disabled);
        DesktopTheme::setTone(r.title, s.greyed ? DesktopTheme::Tone::hint : DesktopTheme::Tone::normal);
        r.frame->setProperty("greyed", s.greyed);
        r.subtitle->setText(s.subtitle ? l10n.text("settingsRemoteNotWorking") : QString());
        r.subtitle->setVisible(s.subtitle);
    }
}

void SettingsView::tapRow(SettingsRowId id) {
    const SettingsRowSpec* spec = nullptr;
    for (const auto& r : rows_)
        if (r.spec.id == id) spec = &r.spec;
    if (!spec) return;
    if (spec->kind == SettingsRowKind::page) {
        openRoute(QString::fromLatin1(spec->route), id == SettingsRowId::diagnostics);
        return;
    }
    if (id == SettingsRowId::language) {
        showLanguageDialog();
        return;
    }
    if (id == SettingsRowId::changeRouterPassword) {
        changeRouterPassword();
        return;
    }
    const SwitchState s = switchState(id);
    if (spec->kind == SettingsRowKind::trackingSwitch && s.greyed) {
        openRoute(kDiagnoseRoute, true);
        return;
    }
    // A tap on a settled, switchable row flips it.
    if (!s.ring && !s.disabled) switchChanged(id, !s.value);
}

void SettingsView::openRoute(const QString& route, bool recheckWhenClosed) {
    if (!openPage_) return;
    QWidget* page = openPage_(route);
    if (!page || !recheckWhenClosed) return;
    connect(page, &QObject::destroyed, this, [this] {
        if (isVisible()) recheckRemote();
    });
}

void SettingsView::recheckRemote() {
    detach(deps_.saleTracking->checkRemoteReady(), deps_.saleTracking->tag());
    if (deps_.trafficTracking) detach(deps_.trafficTracking->checkRemoteReady(), deps_.trafficTracking->tag());
}

void SettingsView::notAvailable() { showAppToast(this, settingsNotAvailableText()); }

void SettingsView::showLanguageDialog() {
    ShopSession* home = deps_.home;
    openLanguageDialog(this, [home](const QString& code) { home->switchLanguage(code); });
}

void SettingsView::changeRouterPassword() {
    const auto& router = deps_.router->selectedRouter();
    if (!router) {
        showFloatingSnackBar(this, AppLocalizations::current().text("noRouterSelected"));
        return;
    }
    if (!hooks_.changeRouterPassword) {
        notAvailable();
        return;
    }
    hooks_.changeRouterPassword(this, *router);
}

void SettingsView::switchChanged(SettingsRowId id, bool value) {
    const SwitchState s = switchState(id);
    if (s.ring || s.disabled) return;
    switch (id) {
    case SettingsRowId::saleTracking: detach(saleSwitch(value), QStringLiteral("SettingsView")); break;
    case SettingsRowId::dataUsageTracking:
        if (hooks_.confirmTrafficTracking)
            hooks_.confirmTrafficTracking(this, value);
        else
            notAvailable();
        break;
    case SettingsRowId::blockRouterSharing: detach(sharingSwitch(value), QStringLiteral("SettingsView")); break;
    case SettingsRowId::lockout: detach(lockoutSwitch(value), QStringLiteral("SettingsView")); break;
    default: break;
    }
}

bool SettingsView::storedEnglish() const {
    const SharedPrefs& prefs = deps_.auth->devicePrefs();
    return prefs.isOpen() && prefs.lang() == QStringLiteral("en");
}

std::optional<QString> SettingsView::storedRouterId(const SharedPrefs& prefs) {
    if (!prefs.isOpen()) return std::nullopt;
    const auto map = prefs.routerMapOrNone();
    if (!map) return std::nullopt;
    const QString id = map->value(QStringLiteral("id")).toString();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

QCoro::Task<> SettingsView::saleSwitch(bool value) {
    QPointer<SettingsView> self(this);
    try {
        bool held = false;
        if (hooks_.saleIsHeld) {
            auto isHeld = hooks_.saleIsHeld;
            held = co_await isHeld();
        } else {
            const auto& router = deps_.router->selectedRouter();
            held = router && router->upgradeHold.has_value();
        }
        if (!self) co_return;
        if (held) {
            co_await heldSaleSwitch(value);
            co_return;
        }
        confirmSaleSwitch(value);
    } catch (...) {
        // The switch's failure is the snack bar's text.
        if (self && self->isVisible())
            showFloatingSnackBar(self, AppLocalizations::current().format("settingsFailedToUpdate",
                                                                          {failureText(std::current_exception())}));
    }
}

void SettingsView::confirmSaleSwitch(bool value) {
    QPointer<SettingsView> self(this);
    const std::optional<RouterFlagViewModel::FlagRouter> askedOn = deps_.saleTracking->flagRouter();
    openSaleConfirmDialog(this, value, [self, value, askedOn](bool confirmed) {
        if (confirmed && self) detach(self->saleConfirmed(value, askedOn), QStringLiteral("SettingsView"));
    });
}

QCoro::Task<> SettingsView::saleConfirmed(bool value, std::optional<RouterFlagViewModel::FlagRouter> askedOn) {
    QPointer<SettingsView> self(this);
    const std::optional<QString> stored = storedRouterId(deps_.auth->devicePrefs());
    if (!stored) co_return;
    SaleTrackingViewModel* sale = deps_.saleTracking;
    auto setEnabled = hooks_.saleSetEnabled;
    auto heldAtSwitch = hooks_.saleHeldAtSwitch;
    auto invalidate = hooks_.invalidateSaleFlag;
    try {
        // The yes is about the router of the question: another selected since is switched by nothing.
        if (askedOn && sale->routerId() != askedOn->id)
            throw AppException(routerSwitchedText(askedOn->name), FailureKind::routerSwitched);
        if (setEnabled)
            co_await setEnabled(value);
        else
            co_await sale->setEnabled(value);
        if (heldAtSwitch && heldAtSwitch()) {
            if (self) co_await self->heldSaleSwitch(value);
            co_return;
        }
        if (invalidate) invalidate(*stored);
    } catch (...) {
        // The switch's failure is the snack bar's text.
        if (self && self->isVisible())
            showFloatingSnackBar(self, AppLocalizations::current().format("settingsFailedToUpdate",
                                                                          {failureText(std::current_exception())}));
    }
}

QCoro::Task<> SettingsView::heldSaleSwitch(bool value) {
    if (!hooks_.askHeldSaleSwitch) {
        notAvailable();
        co_return;
    }
    QPointer<SettingsView> self(this);
    auto ask = hooks_.askHeldSaleSwitch;
    auto invalidate = hooks_.invalidateSaleFlag;
    const SharedPrefs& prefs = deps_.auth->devicePrefs();
    const HeldSwitchEnd end = co_await ask(this, value);
    if (end.switched && !end.problem) {
        const auto stored = storedRouterId(prefs);
        if (stored && invalidate) invalidate(*stored);
    }
    if (!self || !self->isVisible()) co_return;
    const auto& l10n = AppLocalizations::current();
    if (end.queued)
        showFloatingSnackBar(self, l10n.text("settingsHeldQueued"));
    else if (end.problem)
        showFloatingSnackBar(self, l10n.format("settingsHeldNotChanged", {*end.problem}));
}

QCoro::Task<> SettingsView::sharingSwitch(bool value) {
    if (!hooks_.setBlockRouterSharing) {
        notAvailable();
        co_return;
    }
    QPointer<SettingsView> self(this);
    auto set = hooks_.setBlockRouterSharing;
    QCoro::Task<RouterSwitchOutcome> running = set(value);
    refreshRows();
    const RouterSwitchOutcome outcome = co_await std::move(running);
    // The ring gives its place back to the switch.
    if (self) self->refreshRows();
    if (outcome.success || !outcome.text || !self || !self->isVisible()) co_return;
    showFloatingSnackBar(self, *outcome.text);
}

QCoro::Task<> SettingsView::lockoutSwitch(bool value) {
    if (!hooks_.setLockoutEnabled) {
        notAvailable();
        co_return;
    }
    QPointer<SettingsView> self(this);
    // The text is shown even when the hub was left meanwhile.
    QPointer<QWidget> window(this->window());
    auto set = hooks_.setLockoutEnabled;
    QCoro::Task<RouterSwitchOutcome> running = set(value);
    refreshRows();
    const RouterSwitchOutcome outcome = co_await std::move(running);
    // The ring gives its place back to the switch.
    if (self) self->refreshRows();
    if (outcome.success || !outcome.text) co_return;
    QWidget* context = self ? static_cast<QWidget*>(self.data()) : window.data();
    if (context) showFloatingSnackBar(context, *outcome.text);
}

} // namespace qm
