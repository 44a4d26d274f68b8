/*
 * Brings the selected shop's session up and down and keeps the model the screens read. A start in
 * init loads the shop, tests the router connection, audits the firewall and, where allowed, sweeps
 * retired rules and audits again. The flows are coroutines over shared members, so after a wait
 * they first test that the view model still exists. A start then compares its shop id with the
 * stored one, while an adoption compares its turn number. Changes are announced through changed(),
 * at once or queued by safeNotify.
 */
#include "features/home/viewmodel/home_view_model.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"
#include "features/home/home_log.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

namespace qm {

namespace {
void homeLog(const QString& line) { qCDebug(lcHome).noquote() << line; }
// A missing or null name gives "My Shop".
QString homeShopName(const QVariantMap& data) {
    const QVariant n = data.value(QString::fromUtf8("name"));
    return n.isNull() ? QString::fromUtf8("My Shop") : n.toString();
}
// An empty judgement is a third answer, logged as "unknown" and not as "no".
QString judgementText(const std::optional<bool>& judged) {
    if (!judged) return QString::fromUtf8("unknown");
    return *judged ? QString::fromUtf8("yes") : QString::fromUtf8("no");
}
} // namespace

const QString HomeViewModel::kShopNotFound = QStringLiteral("Shop Not Found");
const QString HomeViewModel::kCheckConnection =
    QStringLiteral("Check your connection or connect to the correct network.");

HomeViewModel::HomeViewModel(ShopRouterPort& router, Clock& clock, SharedPrefs& prefs,
                             std::function<cloud::Cloud&()> cloud, QObject* parent)
    : ShopSession(parent), router_(router), clock_(clock), prefs_(prefs), cloud_(std::move(cloud)) {
    // Preferences that are not open yet are not read; the language is then "en", as it is when
    // none is stored.
    model_.language = prefs_.isOpen() ? prefs_.lang().value_or(QStringLiteral("en")) : QStringLiteral("en");
}

// The signal goes out from the event loop, so listeners run after the current step and read the
// model as it is by then.
void HomeViewModel::safeNotify() {
    QPointer<HomeViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) emit self->changed();
        },
        Qt::QueuedConnection);
}

QString HomeViewModel::displayShopName() const {
    return resolveDisplayShopName(router_.selectedRouterShopName(), model_.shopName);
}

// Returns the name to show first and calls `render` only for later changes. Without a screen or a
// callback it just returns the name.
QString HomeViewModel::watchDisplayShopName(QObject* screen, std::function<void(const QString&)> render) {
    if (screen && render) {
        QPointer<HomeViewModel> self(this);
        auto again = [self, render] {
            if (self) render(self->displayShopName());
        };
        // Both sources are needed, as the shown name comes from the router's shop or from the
        // model. With `screen` as context Qt ends this connection when the screen is destroyed.
        connect(this, &HomeViewModel::changed, screen, again);
        router_.watchChanges(screen, again);
    }
    return displayShopName();
}

// Blocks the signals but does not stop flows that are waiting: they go on, and their changed()
// reaches no one.
void HomeViewModel::dispose() {
    disposed_ = true;
    blockSignals(true);
}

QCoro::Task<> HomeViewModel::init(bool forceRefresh) {
    QPointer<HomeViewModel> self(this);
    const QString id = prefs_.shopDocId().value_or(QString());
    if (id.isEmpty()) {
        model_.isLoading = false;
        co_return;
    }
    // A start is for the shop and the router it opened: another router of the
    // same shop starts again (its connection test, audit and entry check).
    // While none is selected (an opening under way) the start stands.
    const QString routerId = router_.selectedRouterId();
    // After a start for shop A on router r1, another call with r1 or with no router selected ends
    // here, while r2 runs the whole start again. `forceRefresh` skips the test.
    if (!forceRefresh && startedShopId_ == id && (routerId.isEmpty() || startedRouterId_ == routerId)) co_return;
    // Another shop was chosen (or the member signed out) while this start waited:
    // the session belongs to that one now, so this start ends leaving nothing of its shop.
    auto overtaken = [this, &id] {
        if (prefs_.shopDocId().value_or(QString()) == id) return false;
        // The mark is cleared only if it is this start's own; one set by a newer start for another
        // shop stays.
        if (startedShopId_ == id) startedShopId_.reset();
        model_.isLoading = false;
        safeNotify();
        homeLog(QString::fromUtf8("Start for shop ") + id + QString::fromUtf8(" overtaken by a shop switch"));
        homeLog(QString::fromUtf8("--- SYSTEM INIT END ---"));
        return true;
    };
    homeLog(QString::fromUtf8("--- SYSTEM INIT START FOR SHOP: ") + id + QString::fromUtf8(" ---"));
    model_.isLoading = true;
    startError_.reset();
    // Takes the previous shop's name down before the new one is loaded. Reloading the same shop
    // keeps its name on screen meanwhile.
    if (model_.shopId && *model_.shopId != id) {
        model_.shopName = QString();
        model_.shopId.reset();
        safeNotify();
    }
    try {
        const auto shop = co_await cloud_().documents().get(QString::fromUtf8("shops/") + id);
        // The order matters: overtaken reads members, so it may run only when the view model still
        // exists.
        if (!self || overtaken()) co_return;
        if (!shop.exists) {
            startError_ = kShopNotFound;
        } else {
            // The shop is set before the connection test, so its name shows even when the router
            // cannot be reached.
            model_.shopId = id;
            model_.shopName = homeShopName(shop.data);
            const bool online = co_await router_.checkConnection();
            if (!self || overtaken()) co_return;
            if (!online) {
                startError_ = kCheckConnection;
            } else {
                // Marked before the audit, so a second init for the same shop and router returns
                // early while the audit waits.
                startedShopId_ = id;
                startedRouterId_ = routerId;
                co_await checkVpnBlockedStatus();
                if (!self || overtaken()) co_return;
                co_await removeRetiredRules();
                if (!self || overtaken()) co_return;
                // Counts starts that got through all steps. An audit that fails does not prevent
                // this, as it ends in the vulnerable state instead of an error.
                ++startCount_;
            }
        }
    } catch (...) {
        // The start's end: its failure is logged and becomes the screen's error.
        const QString error = failureText(std::current_exception());
        homeLog(QString::fromUtf8("INIT ERROR: ") + error);
        if (!self || overtaken()) co_return;
        // With the mark gone, the next init tries again without being forced.
        startedShopId_.reset();
        startError_ = QString::fromUtf8("Could not start up: ") + error;
    }
    // Reached after success, a missing shop, a failed connection test and a caught failure alike,
    // so the loading state ends in each case.
    model_.isLoading = false;
    safeNotify();
    homeLog(QString::fromUtf8("--- SYSTEM INIT END ---"));
}

// Audits the selected router and sets the verdict, with failures ending as vulnerable.
QCoro::Task<> HomeViewModel::checkVpnBlockedStatus() {
    QPointer<HomeViewModel> self(this);
    homeLog(QString::fromUtf8("[VPN] checkVpnBlockedStatus start"));
    vpnState_ = VpnState::Checking;
    // The old audit and its firewall are dropped first, so removeRetiredRules cannot act on an
    // outdated reading.
    lastAudit_.reset();
    audited_.reset();
    emit changed();
    // Two attempts of up to 20 seconds with a pause of 2 come to about 42 seconds at worst.
    constexpr int kAttempts = 2;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) {
            co_await delay(clock_, std::chrono::seconds(2));
            if (!self) co_return;
        }
        try {
            // Thrown into the catch below, so a router that is not ready uses up an attempt and
            // gets the second one after the pause.
            if (!router_.hasChannel() || !firewallFactory)
                throw AppException(QString::fromUtf8("Router not ready yet"));
            // Shared ownership lets the firewall outlive this call: on success `audited_` keeps it
            // for the sweep.
            std::shared_ptr<VpnFirewall> firewall = firewallFactory();
            const auto started = clock_.monotonic();
            VpnAudit audit = co_await withDeadline(clock_, std::chrono::seconds(20), firewall->audit(),
                                                   QString::fromUtf8("firewall audit"));
            if (!self) co_return;
            const auto ms = (clock_.monotonic() - started).count();
            if (audit.errorText) {
                homeLog(QString::fromUtf8("[VPN] audit unreadable after ") + QString::number(ms) +
                        QString::fromUtf8("ms: ") + *audit.errorText);
                // An audit that answers with an error text is no verdict, so it goes to the next
                // attempt just like a thrown failure.
                continue;
            }
            lastAudit_ = audit;
            audited_ = firewall;
            vpnState_ = audit.secure ? VpnState::Secure : VpnState::Vulnerable;
            // `vpnBlocked` true is the good outcome: it repeats the audit's `secure`.
            model_.vpnBlocked = audit.secure;
            homeLog(
                QString::fromUtf8("[VPN] audit %1ms present=%2 expected=%3 legacy=%4 scoped=%5 ordered=%6 verdict=%7")
                    .arg(ms)
                    .arg(audit.present)
                    .arg(audit.expected)
                    .arg(audit.legacy)
                    .arg(judgementText(audit.scoped), judgementText(audit.ordered),
                         audit.secure ? QString::fromUtf8("secure") : QString::fromUtf8("vulnerable")));
            emit changed();
            co_return;
        } catch (...) {
            // Each attempt's failure is logged; the next attempt follows.
            homeLog(QString::fromUtf8("[VPN] attempt %1/%2 failed: ").arg(attempt).arg(kAttempts) +
                    failureText(std::current_exception()));
        }
        if (!self) co_return;
    }
    homeLog(QString::fromUtf8("[VPN] exhausted retries; defaulting to vulnerable"));
    // No reading counts as vulnerable and never as secure. `lastAudit_` stays empty, so no sweep
    // follows.
    vpnState_ = VpnState::Vulnerable;
    model_.vpnBlocked = false;
    emit changed();
}

// Sweeps without asking the user, so each condition below must hold first; otherwise it returns
// and the audit's verdict stands.
QCoro::Task<> HomeViewModel::removeRetiredRules() {
    QPointer<HomeViewModel> self(this);
    // Needs a readable audit that found at least one retired rule and at least one present one.
    if (!lastAudit_ || lastAudit_->errorText || lastAudit_->retired < 1 || lastAudit_->present < 1) co_return;
    const QString routerId = router_.selectedRouterId();
    if (!router_.hasChannel() || routerId.isEmpty() || !audited_) co_return;
    // Only the router the audit read is swept, through the firewall that read it.
    if (!lastAudit_->routerId.isEmpty() && lastAudit_->routerId != routerId) co_return;
    // A permission check that was never set counts as a refusal.
    if (!can || !can(QString::fromUtf8("router.admin"))) co_return;
    if (sweptRouters_.contains(routerId)) co_return;
    // Marked before the wait, so another start for the same router does not sweep it a second time
    // meanwhile.
    sweptRouters_.insert(routerId);
    vpnState_ = VpnState::Checking;
    safeNotify();
    try {
        // An audit begun during the sweep resets `audited_`; this copy keeps the firewall alive
        // until the sweep ends.
        const std::shared_ptr<VpnFirewall> firewall = audited_;
        const auto sweep = co_await withDeadline(clock_, std::chrono::seconds(45), firewall->sweepRetired(),
                                                 QString::fromUtf8("retired rules"));
        QString line = QString::fromUtf8("[VPN] retired rules removed unprompted: ") + QString::number(sweep.removed);
        if (sweep.failed > 0)
            line += QString::fromUtf8(", ") + QString::number(sweep.failed) + QString::fromUtf8(" failed");
        homeLog(line);
    } catch (...) {
        // Retired rules are removed again on the next start.
        homeLog(QString::fromUtf8("[VPN] retired-rule removal failed: ") + failureText(std::current_exception()));
    }
    if (!self) co_return;
    // Audits again whether the sweep worked or failed, because the state was set to Checking above
    // and needs a new verdict.
    co_await checkVpnBlockedStatus();
}

// Switches the session to another shop and loads its name, without testing the router or auditing
// it; that is left to init.
QCoro::Task<> HomeViewModel::adoptShop(QString shopId) {
    QPointer<HomeViewModel> self(this);
    if (shopId.isEmpty()) co_return;
    homeLog(QString::fromUtf8("Adopting shop: ") + shopId + QString::fromUtf8(" (was: ") +
            model_.shopId.value_or(QString::fromUtf8("none")) + QString::fromUtf8(")"));
    // A later adoption or a sign-out owns the session once it begins.
    const quint64 turn = ++shopTurn_;
    // Clears the old shop before the load, so its name does not stand while the new one is
    // fetched, and the next init runs in full.
    startedShopId_.reset();
    model_.shopName = QString();
    model_.isLoading = false;
    model_.shopId.reset();
    startError_.reset();
    safeNotify();
    try {
        const auto shop = co_await cloud_().documents().get(QString::fromUtf8("shops/") + shopId);
        if (!self || shopTurn_ != turn) co_return;
        if (!shop.exists) {
            startError_ = kShopNotFound;
            safeNotify();
            co_return;
        }
        model_.shopId = shopId;
        model_.shopName = homeShopName(shop.data);
    } catch (...) {
        // The shop stays as it was; the log says why.
        homeLog(QString::fromUtf8("Could not adopt shop ") + shopId + QString::fromUtf8(": ") +
                failureText(std::current_exception()));
        if (!self) co_return;
    }
    safeNotify();
}

QCoro::Task<> HomeViewModel::logout() {
    QPointer<HomeViewModel> self(this);
    homeLog(QString::fromUtf8("Cleaning up session data..."));
    // Advanced before the first wait, so an adoption still loading drops its shop when the reply
    // comes.
    ++shopTurn_;
    startedShopId_.reset();
    // A device copy that cannot be stored (a full disk) does not keep the session open:
    // the in-memory preferences already hold the change, and the sign-out goes on.
    try {
        // The empty id also stops a waiting start, which finds that the stored shop is no longer
        // its own.
        co_await prefs_.setShopDocId(QString());
    } catch (...) {
        homeLog(QString::fromUtf8("Logout: the shop could not be stored: ") + failureText(std::current_exception()));
    }
    if (!self) co_return;
    model_.shopName = QString();
    model_.isLoading = false;
    model_.shopId.reset();
    try {
        co_await router_.clearSelectedRouter();
    } catch (...) {
        homeLog(QString::fromUtf8("Logout: the router could not be cleared: ") + failureText(std::current_exception()));
    }
    if (!self) co_return;
    homeLog(QString::fromUtf8("Logout Complete."));
    emit changed();
    // Comes last, once the session is cleared and the change announced.
    if (goToLogin) goToLogin();
}

// Removes only the mark of the start: the shop and its name stay in the model, and the next init
// runs in full.
void HomeViewModel::stopDashboard() {
    homeLog(QString::fromUtf8("Stopping Dashboard timers for disconnect..."));
    startedShopId_.reset();
}

void HomeViewModel::switchLanguage(const QString& code) {
    // The storing runs on its own, so the language changes without waiting for it.
    detach(prefs_.setLang(code), QStringLiteral("LANG"));
    model_.language = code;
    emit changed();
    LocaleController::instance().setLocale(code);
}

// Callers get the interface and need not know the view model's type. `router` is held by
// reference, so it must outlive the session.
std::unique_ptr<ShopSession> ShopSession::make(ShopRouterPort& router, Clock& clock, SharedPrefs& prefs,
                                               std::function<cloud::Cloud&()> cloud) {
    return std::make_unique<HomeViewModel>(router, clock, prefs, std::move(cloud));
}

} // namespace qm
