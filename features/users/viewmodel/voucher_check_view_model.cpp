#include "features/users/viewmodel/voucher_check_view_model.h"

#include "core/routeros/channel_outcome.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/trap_reason.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/selected_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/model/voucher_check_labels.h"
#include "features/users/service/extension_sale_recorder.h"
#include "features/vouchers/viewmodel/voucher_lists_log.h"

#include <QPointer>

namespace qm {

namespace voucher_check_view_model_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcVoucherCheck).noquote() << QStringLiteral("[VoucherCheck] ") + text; }

// The first "ret" as a whole number; 0 when there is none.
qint64 countOf(const RouterRows& rows) {
    if (rows.isEmpty()) return 0;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

QString normalisedMacOf(const RouterRow& row) {
    return boundMacOf(row.contains(QStringLiteral("mac-address"))
                          ? std::optional<QString>(rowText(row, QStringLiteral("mac-address")))
                          : std::nullopt);
}

QStringList macsOf(const RouterRows& rows) {
    QStringList out;
    for (const RouterRow& row : rows) {
        const QString mac = normalisedMacOf(row);
        if (!mac.isEmpty() && !out.contains(mac)) out << mac;
    }
    return out;
}

void addMacs(QStringList& to, const QStringList& macs) {
    for (const QString& m : macs)
        if (!to.contains(m)) to << m;
}

QString shopIdFromPrefs(const SharedPrefs& prefs) {
    try {
        return prefs.isOpen() ? prefs.shopDocId().value_or(QString()) : QString();
    } catch (...) {
        // Unreadable preferences: no stored shop, as when none is open.
        return {};
    }
}

// Sale tracking when no sales records are at hand: never known.
class UnknownSales final : public SalesPort {
public:
    QCoro::Task<SaleTracking> trackingState(QString) override { co_return SaleTracking::unknown; }
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord) override {
        co_return Outcome<void>(Failure{FailureKind::general, QStringLiteral("no sales records")});
    }
};

} // namespace
} // namespace voucher_check_view_model_detail

VoucherCheckViewModel::VoucherCheckViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                                             const SharedPrefs& prefs, QObject* parent)
    : VoucherCheckViewModel(
          [&router, &scopes, sales, &prefs] {
              VoucherCheckDeps d;
              d.router = routerBinderOf(router);
              d.selection = &router;
              d.sales = sales;
              d.shopId = [p = &prefs] { return voucher_check_view_model_detail::shopIdFromPrefs(*p); };
              d.can = [s = &scopes](ShopPermission p) { return s->can(p); };
              d.ownership = VoucherOwnership(nullptr, &scopes.shop);
              return d;
          }(),
          parent) {}

VoucherCheckViewModel::VoucherCheckViewModel(VoucherCheckDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (!deps_.shopId) deps_.shopId = [] { return QString(); };
    if (!deps_.sales) {
        noSales_ = std::make_unique<voucher_check_view_model_detail::UnknownSales>();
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

std::shared_ptr<CommandExecutorService> VoucherCheckViewModel::requireChannel() const {
    const std::optional<BoundRouter> router = router_ ? router_ : deps_.router ? deps_.router() : std::nullopt;
    if (!router) throw AppException(kNoChannel);
    return router->sharedChannel();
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
        auto ch = requireChannel();
        const QStringList countWords{HotspotUsers::sentences().command(QStringLiteral("print")),
                                     QStringLiteral("?name=") + code, QStringLiteral("=count-only=")};
        const RouterRows countReply = co_await ch->execute(countWords);
        if (!current()) co_return;
        if (voucher_check_view_model_detail::countOf(countReply) == 0) {
            error_ = QStringLiteral("No voucher found with code \"%1\".").arg(code);
            loading_ = false;
            notify();
            co_return;
        }
        const QStringList rowWords{HotspotUsers::sentences().command(QStringLiteral("print")),
                                   QStringLiteral("?name=") + code,
                                   QStringLiteral("=.proplist=.id,name,profile,comment,mac-address,uptime,limit-uptime,"
                                                  "bytes-in,bytes-out,limit-bytes-total,disabled,email")};
        const RouterRows rows = co_await ch->execute(rowWords);
        if (!current()) co_return;
        if (rows.isEmpty()) {
            error_ = QStringLiteral("Could not read voucher details.");
            loading_ = false;
            notify();
            co_return;
        }
        VoucherInfo voucher = VoucherInfo::fromUserRow(rows.first());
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
        try {
            const QStringList sessionCount{HotspotActive::sentences().command(QStringLiteral("print")),
                                           QStringLiteral("?user=") + code, QStringLiteral("=count-only=")};
            const RouterRows c = co_await ch->execute(sessionCount);
            if (voucher_check_view_model_detail::countOf(c) > 0) {
                const QStringList sessionWords{
                    HotspotActive::sentences().command(QStringLiteral("print")), QStringLiteral("?user=") + code,
                    QStringLiteral("=.proplist=address,mac-address,uptime,bytes-in,bytes-out")};
                const RouterRows sessions = co_await ch->execute(sessionWords);
                voucher.takeSessions(sessions);
            }
        } catch (...) {
            // No session reads: the voucher shows as offline.
            const VoucherInfo offline = VoucherInfo::fromUserRow(rows.first());
            voucher = offline;
        }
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
    try {
        auto ch = requireChannel();
        const QStringList words = phoneLeaseWords(mac);
        const RouterRows rows = co_await ch->execute(words);
        co_return VoucherPhone::fromLease(mac, rows.isEmpty() ? std::nullopt : std::optional<RouterRow>(rows.first()));
    } catch (...) {
        // No channel or no lease: the phone stays unread.
        voucher_check_view_model_detail::logLine(
            QStringLiteral("lease read for %1 failed: %2").arg(mac, failureText(std::current_exception())));
    }
    VoucherPhone phone;
    phone.mac = mac;
    phone.state = VoucherPhoneState::unread;
    try {
        auto ch = requireChannel();
        const QStringList words{DhcpLeases::sentences().command(QStringLiteral("print")),
                                QStringLiteral("?mac-address=") + mac, QStringLiteral("=count-only=")};
        const RouterRows reply = co_await ch->execute(words);
        const auto count = CommandExecutorService::countFrom(reply);
        if (count && *count == 0) phone.state = VoucherPhoneState::notConnected;
    } catch (...) {
        // No channel or no count: the phone stays unread.
        voucher_check_view_model_detail::logLine(
            QStringLiteral("lease count for %1 failed: %2").arg(mac, failureText(std::current_exception())));
    }
    co_return phone;
}

QCoro::Task<RouterRows> VoucherCheckViewModel::tableRows(std::shared_ptr<CommandExecutorService> ch, QString table,
                                                         QStringList query, QString properties) {
    QStringList countWords{table + QStringLiteral("/print")};
    countWords << query << QStringLiteral("=count-only=");
    const RouterRows reply = co_await ch->execute(countWords);
    const auto count = CommandExecutorService::countFrom(reply);
    if (count && *count == 0) co_return RouterRows{};
    QStringList words{table + QStringLiteral("/print")};
    words << query << QStringLiteral("=.proplist=") + properties;
    co_return co_await ch->execute(words);
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::removeRows(std::shared_ptr<CommandExecutorService> ch,
                                                                      QString table, RouterRows rows) {
    std::optional<QString> first;
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        try {
            const QStringList words{table + QStringLiteral("/remove"), QStringLiteral("=.id=") + id};
            co_await ch->execute(words);
        } catch (...) {
            // A row already gone is no failure; any other is kept for the caller's text.
            if (trapReasonOf(std::current_exception()) == TrapReason::noSuchItem) continue;
            const QString text = failureText(std::current_exception());
            voucher_check_view_model_detail::logLine(QStringLiteral("%1/remove %2 failed: %3").arg(table, id, text));
            if (!first) first = text;
        }
    }
    co_return first;
}

QCoro::Task<> VoucherCheckViewModel::endSessions(std::shared_ptr<CommandExecutorService> ch, QString code) {
    const QStringList words{HotspotActive::sentences().command(QStringLiteral("print")),
                            QStringLiteral("?user=") + code, QStringLiteral("=.proplist=.id")};
    const RouterRows rows = co_await ch->execute(words);
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (id.isEmpty()) continue;
        const QStringList remove{HotspotActive::sentences().command(QStringLiteral("remove")),
                                 QStringLiteral("=.id=") + id};
        co_await ch->execute(remove);
    }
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
        auto ch = requireChannel();
        co_await endSessions(ch, voucher.name);
        co_await lookupOn(router_, voucher.name);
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
        auto ch = requireChannel();
        try {
            co_await endSessions(ch, voucher.name);
        } catch (...) {
            // Sessions left behind end with the user's removal below.
        }
        const QStringList words{HotspotUsers::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=.id=") + voucher.id};
        co_await ch->execute(words);
        info_.reset();
        error_.reset();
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
        auto ch = requireChannel();
        const QStringList words{HotspotUsers::sentences().command(QStringLiteral("set")),
                                QStringLiteral("=.id=") + voucher.id,
                                QStringLiteral("=mac-address=") + mac.value_or(QStringLiteral("00:00:00:00:00:00"))};
        co_await ch->execute(words);
        co_await lookupOn(router_, voucher.name);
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
        auto ch = requireChannel();
        const std::optional<QString> result = co_await freeForNewDevice(ch, code, voucher.boundMac);
        voucher_check_view_model_detail::logLine(
            QStringLiteral("clear MAC on %1: %2").arg(code, result.value_or(QStringLiteral("free"))));
        co_await lookupOn(router_, code);
        co_return result;
    } catch (...) {
        // The flow's end: no channel or a failed step becomes the sheet's text.
        const QString text = failureText(std::current_exception());
        voucher_check_view_model_detail::logLine(QStringLiteral("clear MAC on %1 failed: %2").arg(code, text));
        co_return QStringLiteral("Failed to clear MAC: ") + text;
    }
}

QCoro::Task<std::optional<QString>> VoucherCheckViewModel::freeForNewDevice(std::shared_ptr<CommandExecutorService> ch,
                                                                            QString code, QString boundMac) {
    const QString gone = QStringLiteral("Voucher \"%1\" is no longer on the router.").arg(code);
    QStringList oldMacs;
    if (!boundMac.isEmpty()) oldMacs << boundMac;
    QStringList checked;
    std::optional<QString> heldError;
    Leftover last;
    for (int pass = 1; pass <= 2; ++pass) {
        const QStringList byName{QStringLiteral("?name=") + code};
        const RouterRows users =
            co_await tableRows(ch, QString::fromLatin1(HotspotUsers::kPath), byName, QStringLiteral(".id,mac-address"));
        if (users.isEmpty()) co_return gone;
        const QString userMac = voucher_check_view_model_detail::normalisedMacOf(users.first());
        if (!userMac.isEmpty()) voucher_check_view_model_detail::addMacs(oldMacs, {userMac});
        const Cleared cleared =
            co_await clearOnce(ch, code, rowText(users.first(), QStringLiteral(".id")), userMac, oldMacs);
        oldMacs = cleared.oldMacs;
        if (pass == 1) checked = oldMacs;
        co_await delay(clock_, retryPause);
        last = co_await leftover(ch, code, checked);
        if (last.gone) co_return gone;
        if (last.sessions == 0 && last.cookies == 0 && last.binding.isEmpty()) co_return std::nullopt;
        voucher_check_view_model_detail::logLine(
            QStringLiteral("pass %1 left: %2 session(s) [%3], %4 cookie(s), binding \"%5\"")
                .arg(pass)
                .arg(last.sessions)
                .arg(last.sessionMacs.join(QStringLiteral(", ")))
                .arg(last.cookies)
                .arg(last.binding));
        if (cleared.error) heldError = cleared.error;
    }
    if (!last.sessionMacs.isEmpty())
        co_return QStringLiteral(
            "Voucher \"%1\" logged in again straight away from %2. That device still has the code.")
            .arg(code, last.sessionMacs.join(QStringLiteral(", ")));
    co_return QStringLiteral("Could not clear the MAC on \"%1\"").arg(code) +
        (heldError ? QStringLiteral(": ") + *heldError : QStringLiteral("."));
}

QCoro::Task<VoucherCheckViewModel::Cleared> VoucherCheckViewModel::clearOnce(std::shared_ptr<CommandExecutorService> ch,
                                                                             QString code, QString userId,
                                                                             QString userMac, QStringList oldMacs) {
    Cleared out;
    const QStringList byUser{QStringLiteral("?user=") + code};
    const QString props = QStringLiteral(".id,mac-address");
    try {
        const RouterRows cookies = co_await tableRows(ch, QString::fromLatin1(HotspotCookies::kPath), byUser, props);
        voucher_check_view_model_detail::addMacs(oldMacs, voucher_check_view_model_detail::macsOf(cookies));
        out.error = co_await removeRows(ch, QString::fromLatin1(HotspotCookies::kPath), cookies);
    } catch (...) {
        // Each table is cleared on its own; the first failure is the result's text.
        out.error = QStringLiteral("cookies: ") + failureText(std::current_exception());
    }
    try {
        const RouterRows sessions = co_await tableRows(ch, QString::fromLatin1(HotspotActive::kPath), byUser, props);
        voucher_check_view_model_detail::addMacs(oldMacs, voucher_check_view_model_detail::macsOf(sessions));
        const auto error = co_await removeRows(ch, QString::fromLatin1(HotspotActive::kPath), sessions);
        if (!out.error) out.error = error;
    } catch (...) {
        // Each table is cleared on its own; the first failure is the result's text.
        if (!out.error) out.error = QStringLiteral("sessions: ") + failureText(std::current_exception());
    }
    for (const QString& mac : oldMacs) {
        try {
            const QStringList countWords{HotspotActive::sentences().command(QStringLiteral("print")),
                                         QStringLiteral("?mac-address=") + mac, QStringLiteral("=count-only=")};
            const RouterRows reply = co_await ch->execute(countWords);
            const auto count = CommandExecutorService::countFrom(reply);
            if (!count || *count != 0) continue;
            const QStringList byMac{QStringLiteral("?mac-address=") + mac};
            const RouterRows hosts = co_await tableRows(ch, QString::fromLatin1(HotspotHosts::kPath), byMac,
                                                        QStringLiteral(".id,authorized,bypassed"));
            RouterRows stale;
            for (const RouterRow& h : hosts) {
                const QString authorized = rowText(h, QStringLiteral("authorized")).trimmed().toLower();
                const QString bypassed = rowText(h, QStringLiteral("bypassed")).trimmed().toLower();
                const auto on = [](const QString& v) {
                    return v == QLatin1String("true") || v == QLatin1String("yes");
                };
                if (!on(authorized) && !on(bypassed)) stale << h;
            }
            co_await removeRows(ch, QString::fromLatin1(HotspotHosts::kPath), stale);
        } catch (...) {
            // A host left behind is harmless; the next MAC is tried.
            voucher_check_view_model_detail::logLine(
                QStringLiteral("host reset for %1 skipped: %2").arg(mac, failureText(std::current_exception())));
        }
    }
    if (!userMac.isEmpty()) {
        const QStringList words{HotspotUsers::sentences().command(QStringLiteral("set")),
                                QStringLiteral("=.id=") + userId, QStringLiteral("=mac-address=00:00:00:00:00:00")};
        if (const auto set = co_await tryExecute(*ch, words); !set && !out.error) out.error = set.failure().text;
    }
    out.oldMacs = oldMacs;
    co_return out;
}

QCoro::Task<VoucherCheckViewModel::Leftover> VoucherCheckViewModel::leftover(std::shared_ptr<CommandExecutorService> ch,
                                                                             QString code, QStringList oldMacs) {
    Leftover out;
    const QStringList byName{QStringLiteral("?name=") + code};
    const RouterRows users =
        co_await tableRows(ch, QString::fromLatin1(HotspotUsers::kPath), byName, QStringLiteral(".id,mac-address"));
    if (users.isEmpty()) {
        out.gone = true;
        co_return out;
    }
    const QStringList byUser{QStringLiteral("?user=") + code};
    const QString props = QStringLiteral(".id,mac-address");
    const auto oldDevice = [&oldMacs](const RouterRow& row) {
        const QString mac = voucher_check_view_model_detail::normalisedMacOf(row);
        return mac.isEmpty() || oldMacs.contains(mac);
    };
    const RouterRows active = co_await tableRows(ch, QString::fromLatin1(HotspotActive::kPath), byUser, props);
    RouterRows sessions;
    for (const RouterRow& row : active)
        if (oldDevice(row)) sessions << row;
    const RouterRows cookies = co_await tableRows(ch, QString::fromLatin1(HotspotCookies::kPath), byUser, props);
    for (const RouterRow& row : cookies)
        if (oldDevice(row)) ++out.cookies;
    out.sessions = int(sessions.size());
    out.sessionMacs = voucher_check_view_model_detail::macsOf(sessions);
    const QString binding = voucher_check_view_model_detail::normalisedMacOf(users.first());
    out.binding = oldMacs.contains(binding) ? binding : QString();
    co_return out;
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
