#include "features/users/viewmodel/voucher_check_view_model.h"

#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/selected_router.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/model/voucher_check_labels.h"
#include "features/users/service/extension_sale_recorder.h"
#include "features/users/service/voucher_check_service.h"
#include "features/vouchers/api/voucher_lists_log.h"

#include <QPointer>

namespace qm {

namespace voucher_check_view_model_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherCheck).noquote() << QStringLiteral("[VoucherCheck] ") + text; }

QString shopIdFromPrefs(const SharedPrefs& prefs) {
    try {
        return prefs.isOpen() ? prefs.shopDocId().value_or(QString()) : QString();
    } catch (...) {
        // Unreadable preferences: no stored shop, as when none is open.
        return {};
    }
}

} // namespace
} // namespace voucher_check_view_model_detail

VoucherCheckViewModel::VoucherCheckViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                                             const SharedPrefs& prefs, QObject* parent)
    : VoucherCheckViewModel(
          [&router, &scopes, sales, &prefs] {
              VoucherCheckDeps d = routerScreenDeps<VoucherCheckDeps>(router, scopes, sales);
              d.shopId = [p = &prefs] { return voucher_check_view_model_detail::shopIdFromPrefs(*p); };
              return d;
          }(),
          parent) {}

VoucherCheckViewModel::VoucherCheckViewModel(VoucherCheckDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (!deps_.shopId) deps_.shopId = [] { return QString(); };
    if (!deps_.sales) {
        noSales_ = std::make_unique<UnknownSalesPort>();
        deps_.sales = noSales_.get();
    }
    saleRecorder_ = std::make_unique<FirestoreExtensionSaleRecorder>(*deps_.sales, clock_, deps_.relayHost);
    // What was looked up on the old router goes; a look-up still running publishes nothing.
    onRouterSwitched(deps_.selection, this, [this] {
        ++lookupGeneration_;
        loading_ = false;
        // A press on the cleared voucher is told where it was looked up.
        if (info_) switchedFrom_ = router_;
        clear();
    });
}

VoucherCheckViewModel::~VoucherCheckViewModel() = default;

std::optional<BoundRouter> VoucherCheckViewModel::actionRouter() const {
    return router_ ? router_ : deps_.router ? deps_.router() : std::nullopt;
}

BoundRouter VoucherCheckViewModel::requireRouter() const {
    const std::optional<BoundRouter> router = actionRouter();
    if (!router) throw AppException(kNoChannel);
    return *router;
}

QString VoucherCheckViewModel::selectedRouterId() const {
    if (router_) return router_->id();
    return deps_.ownership.selectedRouterId ? deps_.ownership.selectedRouterId() : QString();
}

QString VoucherCheckViewModel::viewer() const {
    const auto email = deps_.ownership.signedInEmail ? deps_.ownership.signedInEmail() : std::nullopt;
    const QString e = email.value_or(QString()).trimmed();
    return e.isEmpty() ? QStringLiteral("unknown") : e;
}

std::optional<QString> VoucherCheckViewModel::refusal(ShopPermission permission) const {
    if (!mayChange_) return kVoucherViewOnlyRefusal;
    if (!deps_.can(permission)) return shopPermissionDenied(permission);
    return std::nullopt;
}

std::optional<QString> VoucherCheckViewModel::precheck(ShopPermission permission, const QString& noVoucher) const {
    if (!info_) return switchedFrom_ ? switchedFrom_->switchedText() : noVoucher;
    if (busy_) return QStringLiteral("Please wait...");
    return refusal(permission);
}

bool VoucherCheckViewModel::shows(const BoundRouter& router, const QString& code) const {
    return router_ && router_->sharedChannel() == router.sharedChannel() && info_ && info_->name == code;
}

void VoucherCheckViewModel::clear() {
    info_.reset();
    error_.reset();
    mayChange_ = false;
    viewOnly_.reset();
    notify();
}

QCoro::Task<bool> VoucherCheckViewModel::isOwn(QString routerId, QString email) {
    const auto batchId = batchIdFromEmail(email);
    if (!batchId) co_return false;
    BatchOwnerSession session;
    const QStringList ids{*batchId};
    const QSet<QString> own = co_await deps_.ownership.ownBatches(routerId, ids, &session);
    co_return own.contains(*batchId);
}

QCoro::Task<> VoucherCheckViewModel::lookup(QString codeText) {
    // Named first: g++ 12 destroys a conditional's temporary twice inside a co_await.
    std::optional<BoundRouter> router;
    if (deps_.router) router = deps_.router();
    co_await lookupOn(std::move(router), std::move(codeText));
}

QCoro::Task<> VoucherCheckViewModel::lookupOn(std::optional<BoundRouter> router, QString codeText) {
    // An action's read back after another router was selected: the screen stays cleared.
    if (router && !router->isCurrent()) co_return;
    const QString code = codeText.trimmed();
    if (code.isEmpty()) {
        error_ = QStringLiteral("Enter a voucher code.");
        info_.reset();
        notify();
        co_return;
    }
    QPointer<VoucherCheckViewModel> self(this);
    const qint64 generation = ++lookupGeneration_;
    const auto current = [&] { return self && lookupGeneration_ == generation; };
    loading_ = true;
    error_.reset();
    info_.reset();
    mayChange_ = false;
    viewOnly_.reset();
    router_ = std::move(router);
    switchedFrom_.reset();
    notify();

    const QString routerId = selectedRouterId();
    VoucherScope scope = VoucherScope::everything;
    if (!deps_.ownership.isAdmin()) {
        SaleTracking tracking = SaleTracking::unknown;
        try {
            tracking = co_await deps_.sales->trackingState(routerId);
        } catch (...) {
            // An unread switch stays "unknown" and the scope falls back below; the lookup goes on.
        }
        if (!current()) co_return;
        scope = tracking == SaleTracking::on    ? VoucherScope::mine
                : tracking == SaleTracking::off ? VoucherScope::everything
                                                : VoucherScope::blocked;
    }
    bool may = scope == VoucherScope::everything;
    std::optional<VoucherViewOnly> mark;
    if (scope == VoucherScope::blocked) mark = VoucherViewOnly::unchecked;

    std::exception_ptr failure;
    try {
        const BoundRouter onRouter = requireRouter();
        const Outcome<FoundVoucher> found = co_await voucher_check_service::findVoucher(onRouter, code);
        if (!current()) co_return;
        if (!found) throw AppException(found.failure().text, found.failure().kind);
        if (!found.value().exists) {
            error_ = QStringLiteral("No voucher found with code \"%1\".").arg(code);
            loading_ = false;
            notify();
            co_return;
        }
        if (!found.value().row) {
            error_ = QStringLiteral("Could not read voucher details.");
            loading_ = false;
            notify();
            co_return;
        }
        const RouterRow row = *found.value().row;
        VoucherInfo voucher = VoucherInfo::fromUserRow(row);
        if (scope == VoucherScope::mine) {
            try {
                const bool own = co_await isOwn(routerId, voucher.email);
                if (own)
                    may = true;
                else
                    mark = VoucherViewOnly::notYours;
            } catch (...) {
                // An unchecked owner makes the voucher view-only; the lookup goes on.
                voucher_check_view_model_detail::logLine(QStringLiteral("ownership lookup for %1 failed: %2")
                                                             .arg(code, failureText(std::current_exception())));
                mark = VoucherViewOnly::unchecked;
            }
            if (!current()) co_return;
        }
        const Outcome<RouterRows> sessions = co_await voucher_check_service::readSessions(onRouter, code);
        // No session reads: the voucher shows as offline.
        if (sessions) voucher.takeSessions(sessions.value());
        if (!current()) co_return;
        const QString sessionMac = voucher.sessionMac.trimmed().toUpper();
        const VoucherPhone phone = co_await readPhone(sessionMac.isEmpty() ? voucher.boundMac : sessionMac);
        if (!current()) co_return;
        voucher.phone = phone;
        info_ = std::make_shared<const VoucherInfo>(std::move(voucher));
        mayChange_ = may;
        viewOnly_ = may ? std::nullopt : std::optional<VoucherViewOnly>(mark.value_or(VoucherViewOnly::unchecked));
        error_.reset();
        loading_ = false;
        notify();
    } catch (...) {
        // The lookup's end: no channel or a failed read becomes the screen's error.
        failure = std::current_exception();
    }
    if (!failure || !current()) co_return;
    error_ = QStringLiteral("Lookup failed: ") + failureText(failure);
    info_.reset();
    loading_ = false;
    notify();
}

QCoro::Task<VoucherPhone> VoucherCheckViewModel::readPhone(QString macText) {
    const QString mac = macText.trimmed().toUpper();
    if (mac.isEmpty()) co_return VoucherPhone{};
    const std::optional<BoundRouter> router = actionRouter();
    if (!router) {
        // No channel: the phone stays unread.
        VoucherPhone phone;
        phone.mac = mac;
        phone.state = VoucherPhoneState::unread;
        co_return phone;
    }
    co_return co_await voucher_check_service::readPhone(*router, mac);
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::kick() {
    if (auto refused = precheck(ShopPermission::usersManage, QStringLiteral("Not online."))) co_return refused;
    if (!info_->online) co_return QStringLiteral("Not online.");
    QPointer<VoucherCheckViewModel> self(this);
    busy_ = true;
    notify();
    const std::optional<QString> result = co_await kickBody(*info_);
    if (!self) co_return result;
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::kickBody(VoucherInfo voucher) {
    try {
        const BoundRouter router = requireRouter();
        const Outcome<void> ended = co_await voucher_check_service::endSessions(router, voucher.name);
        if (!ended) co_return QStringLiteral("Failed to kick: ") + ended.failure().text;
        // A look-up made meanwhile (on another router, or of another code) stays shown.
        if (shows(router, voucher.name)) {
            const std::optional<BoundRouter> ranOn = router;
            co_await lookupOn(ranOn, voucher.name);
        }
        co_return std::nullopt;
    } catch (...) {
        // The flow's end: no channel or a failed step becomes the sheet's text.
        co_return QStringLiteral("Failed to kick: ") + failureText(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::deleteVoucher() {
    if (auto refused = precheck(ShopPermission::voucherDelete, QStringLiteral("No voucher loaded."))) co_return refused;
    QPointer<VoucherCheckViewModel> self(this);
    busy_ = true;
    notify();
    const std::optional<QString> result = co_await deleteBody(*info_);
    if (!self) co_return result;
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::deleteBody(VoucherInfo voucher) {
    try {
        const BoundRouter router = requireRouter();
        const Outcome<void> removed = co_await voucher_check_service::removeVoucher(router, voucher);
        if (!removed) co_return QStringLiteral("Failed to delete: ") + removed.failure().text;
        // A look-up made meanwhile (on another router, or of another code) stays shown.
        if (shows(router, voucher.name)) {
            info_.reset();
            error_.reset();
        }
        co_return std::nullopt;
    } catch (...) {
        // The flow's end: no channel or a failed step becomes the sheet's text.
        co_return QStringLiteral("Failed to delete: ") + failureText(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::updateMac(QString text) {
    if (auto refused = precheck(ShopPermission::usersManage, QStringLiteral("No voucher loaded."))) co_return refused;
    std::optional<QString> mac;
    if (!text.trimmed().isEmpty()) {
        mac = normaliseMac(text);
        if (!mac) co_return QStringLiteral("Invalid MAC. Use AA:BB:CC:DD:EE:FF (or leave empty to clear).");
    }
    QPointer<VoucherCheckViewModel> self(this);
    busy_ = true;
    notify();
    const std::optional<QString> result = co_await updateMacBody(*info_, mac);
    if (!self) co_return result;
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::updateMacBody(VoucherInfo voucher,
                                                                         std::optional<QString> mac) {
    try {
        const BoundRouter router = requireRouter();
        const Outcome<void> set = co_await voucher_check_service::setMac(router, voucher.id, mac);
        if (!set) co_return QStringLiteral("Failed to update MAC: ") + set.failure().text;
        // A look-up made meanwhile (on another router, or of another code) stays shown.
        if (shows(router, voucher.name)) {
            const std::optional<BoundRouter> ranOn = router;
            co_await lookupOn(ranOn, voucher.name);
        }
        co_return std::nullopt;
    } catch (...) {
        // The flow's end: no channel or a failed step becomes the sheet's text.
        co_return QStringLiteral("Failed to update MAC: ") + failureText(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::clearMac() {
    if (auto refused = precheck(ShopPermission::usersManage, QStringLiteral("No voucher loaded."))) co_return refused;
    QPointer<VoucherCheckViewModel> self(this);
    busy_ = true;
    notify();
    const std::optional<QString> result = co_await clearMacBody(*info_);
    if (!self) co_return result;
    busy_ = false;
    notify();
    co_return result;
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::clearMacBody(VoucherInfo voucher) {
    const QString code = voucher.name;
    try {
        const BoundRouter router = requireRouter();
        const Outcome<std::optional<QString>> freed =
            co_await voucher_check_service::freeForNewDevice(router, clock_, retryPause, code, voucher.boundMac);
        if (!freed) throw AppException(freed.failure().text, freed.failure().kind);
        const std::optional<QString> result = freed.value();
        voucher_check_view_model_detail::logLine(
            QStringLiteral("clear MAC on %1: %2").arg(code, result.value_or(QStringLiteral("free"))));
        // A look-up made meanwhile (on another router, or of another code) stays shown.
        if (shows(router, code)) {
            const std::optional<BoundRouter> ranOn = router;
            co_await lookupOn(ranOn, code);
        }
        co_return result;
    } catch (...) {
        // The flow's end: no channel or a failed step becomes the sheet's text.
        const QString text = failureText(std::current_exception());
        voucher_check_view_model_detail::logLine(QStringLiteral("clear MAC on %1 failed: %2").arg(code, text));
        co_return QStringLiteral("Failed to clear MAC: ") + text;
    }
}

void VoucherCheckViewModel::notify() {
    Seen now{info_, loading_, busy_, error_, mayChange_, viewOnly_};
    const bool voucher = now.info != seen_.info;
    const bool busy = now.loading != seen_.loading || now.busy != seen_.busy;
    const bool error = now.error != seen_.error;
    const bool access = now.mayChange != seen_.mayChange || now.viewOnly != seen_.viewOnly;
    seen_ = std::move(now);
    if (voucher) emit voucherChanged();
    if (busy) emit busyChanged();
    if (error) emit errorChanged();
    if (access) emit accessChanged();
}

} // namespace qm
