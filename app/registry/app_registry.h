#pragma once

// The one registry of app-wide services: each is made on first use, in the
// fixed order of its entries; only the shop session is made at once (with the
// router and cloud sessions it needs). The features add their own entries to
// `entries()` when they register; `made()` names both.

#include "features/auth/repository/auth_repository.h"
#include "features/auth/api/member_session.h"
#include "features/auth/service/auth_service.h"
#include "features/home/api/shop_session.h"
#include "app/registry/router_flag_entries.h"
#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/sales/sales_service.h"
#include "core/services/upgrade/upgrade_writing.h"
#include "core/utils/clock.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace qm {

class PrintHistoryRecorder;
class VoucherCardSettings;

// The router session as the registry holds it until the real one is wired:
// no router selected.
class NoRouterSession final : public ShopRouterPort {
public:
    QCoro::Task<bool> checkConnection() override { co_return false; }
    QCoro::Task<> clearSelectedRouter() override { co_return; }
    bool hasChannel() const override { return false; }
    QString selectedRouterId() const override { return {}; }
    std::optional<QString> selectedRouterShopName() const override { return std::nullopt; }
};

class AppRegistry {
public:
    // Makes the router session (the RouterRepository and RouterViewModel
    // entries), which learns the sale-tracking flag from `saleTracking`; the
    // router feature's entries come from it (`RouterSessionPort::lendTo`).
    using RouterSessionFactory = std::function<std::unique_ptr<ShopRouterPort>(SaleTrackingSource& saleTracking)>;

    explicit AppRegistry(Clock& clock = Clock::system(), RouterSessionFactory routerFactory = {});
    ~AppRegistry();

    // Makes the eager entry (the shop session) and what it reads.
    void build();

    FirestoreService& firestoreService();
    AuthService& authService();
    AuthRepository& authRepository();
    // The router session as the shop session sees it.
    ShopRouterPort& routerPort();
    // The signed-in member's session and the selected shop's.
    MemberSession& memberSession();
    ShopSession& shopSession();
    // The sale-tracking and data-usage flag entries, over the router session
    // and the default cloud; each starts a load when made, and throws when
    // there is no router session.
    RouterFlagEntries& routerFlags() { return flags_; }
    // The one sales service (sale-tracking flag and sale records) over the default cloud.
    SalesService& salesService();
    // The card design and PDF folder of the create-voucher screens, over the
    // app's preferences; print history saves its sheets with it.
    VoucherCardSettings& voucherCardSettings();
    // The one print-history recorder over the local voucher database (the POS
    // queue, print history and voucher creation share it).
    std::shared_ptr<PrintHistoryRecorder> printHistoryRecorder();
    // The stored router's and shop's ids (none when missing or not open).
    static std::optional<QString> storedRouterId();
    static std::optional<QString> storedShopId();

    // The entries and seams features register against: the registry lends its
    // own entries and the signed-in session here; the features add theirs.
    FeatureEntries& entries() { return entries_; }

    // The signed-in member's standing: the shop session fills it, the features read it.
    MembershipScopes& scopes() { return scopes_; }
    // A feature context over these entries, the scopes, the app's preferences and cloud.
    FeatureContext featureContext();

    // Type names of the instances made so far, in the order they were made.
    const QStringList& made() const { return made_; }

    // The type names of every entry, in the order the registry makes them.
    static const QStringList& entryNames();

    // Ends the session's shop part and goes to "/login" (set by the app).
    std::function<void(std::optional<QString> reason)> onForcedLogout;
    std::function<void()> goToLogin;

    // The sale records of the selected router.
    SalesPort& salesPort() { return salesService(); }

private:
    void note(const char* typeName) { made_ << QString::fromLatin1(typeName); }
    void lendEntries();

    Clock& clock_;
    RouterSessionFactory routerFactory_;
    // The router session's sale-tracking source.
    RouterFlagEntries flags_;
    QStringList made_;
    // Declared first: everything below reads it.
    MembershipScopes scopes_;
    std::unique_ptr<FirestoreService> firestore_;
    std::unique_ptr<AuthService> authService_;
    std::unique_ptr<AuthRepository> authRepository_;
    bool routerRepositoryMade_ = false;
    std::unique_ptr<ShopRouterPort> router_;
    std::unique_ptr<MemberSession> auth_;
    std::unique_ptr<ShopSession> home_;
    // The Upgrade and Repair presses under way, app-wide.
    UpgradeWriting upgradeWriting_;
    std::unique_ptr<SalesService> sales_;
    std::shared_ptr<PrintHistoryRecorder> printRecorder_;
    std::unique_ptr<VoucherCardSettings> cardSettings_;

    // Declared last: taken down first, as its entries read the ones above.
    FeatureEntries entries_;
};

} // namespace qm
