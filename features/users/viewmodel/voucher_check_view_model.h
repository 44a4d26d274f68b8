#pragma once

// The look-up of one voucher code on the selected router and what a member
// does with it: end its session, delete it, set or clear its MAC binding,
// free it for a new device, extend it with a sale, reset its usage.

#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/router_screen_deps.h"
#include "core/services/membership/voucher_ownership.h"
#include "core/services/sales/sales_port.h"
#include "core/vouchers/voucher_stamps.h"
#include "features/users/model/extension_sale.h"
#include "features/users/model/voucher_info.h"
#include "core/services/router/router_channel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class FirestoreExtensionSaleRecorder;
class SelectedRouter;
class SharedPrefs;

// The looked-up voucher is dropped when the selection moves.
struct VoucherCheckDeps : RouterScreenDeps {
    // The selected shop ("shopDocId"); "" when there is none.
    std::function<QString()> shopId;
    // The relay's address inside the router tunnel (the deployment's setting when none).
    std::function<QString()> relayHost;
};

class VoucherCheckViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kClockDeadline{12'000};
    static inline const QString kNoChannel = QStringLiteral("No router selected. Please select a router first.");

    // Over the router session, the member's standing and the device preferences
    // (which outlive this).
    VoucherCheckViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                          const SharedPrefs& prefs, QObject* parent = nullptr);
    explicit VoucherCheckViewModel(VoucherCheckDeps deps, QObject* parent = nullptr);
    ~VoucherCheckViewModel() override;

    // The wait after each clearing pass of clearMac, before its leftover check.
    std::chrono::milliseconds retryPause{2'000};

    bool mayChange() const { return mayChange_; }
    const std::optional<VoucherViewOnly>& viewOnly() const { return viewOnly_; }
    bool loading() const { return loading_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    // The loaded voucher; a look-up replaces the object, never changes it.
    const std::shared_ptr<const VoucherInfo>& info() const { return info_; }
    // The router the voucher was looked up on (none before the first look-up).
    const std::optional<BoundRouter>& voucherRouter() const { return router_; }

    QCoro::Task<> lookup(QString code);
    QCoro::Task<VoucherPhone> readPhone(QString mac);
    QCoro::Task<std::optional<QString>> kick();
    QCoro::Task<std::optional<QString>> deleteVoucher();
    QCoro::Task<std::optional<QString>> updateMac(QString text);
    QCoro::Task<std::optional<QString>> clearMac();
    QCoro::Task<ExtendResult> extend(ExtendEdit edit, QString planName);
    QCoro::Task<std::optional<QString>> resetUsage(DataChoice data, ExpiryChoice expiry);
    // The router's managed plan names, the voucher's own first; fails with the channel's failure.
    QCoro::Task<QStringList> loadPlans();
    QCoro::Task<std::optional<QDateTime>> readRouterClock();
    QCoro::Task<SaleTracking> saleTracking();
    void clear();

    bool canExtend() const { return mayChange_ && deps_.can(ShopPermission::voucherExtend); }
    bool canRenew() const { return mayChange_ && deps_.can(ShopPermission::voucherRenew); }
    bool canDelete() const { return mayChange_ && deps_.can(ShopPermission::voucherDelete); }
    bool canManage() const { return mayChange_ && deps_.can(ShopPermission::usersManage); }

    static std::optional<QString> normaliseMac(const QString& text) { return qm::normaliseMac(text); }
    static QString boundMacOf(const std::optional<QString>& value) { return qm::boundMacOf(value); }

signals:
    // The voucher looked up (a new one, or none).
    void voucherChanged();
    // A look-up or an action runs.
    void busyChanged();
    void errorChanged();
    // Whether the member may change the voucher, and why not.
    void accessChanged();

private:
    // Emits the signals of the parts changed since the last notice.
    void notify();
    struct Seen {
        std::shared_ptr<const VoucherInfo> info;
        bool loading = false;
        bool busy = false;
        std::optional<QString> error;
        bool mayChange = false;
        std::optional<VoucherViewOnly> viewOnly;
    };
    Seen seen_;
    // The router the voucher was looked up on (the selected one before any look-up).
    std::optional<BoundRouter> actionRouter() const;
    // As actionRouter; throws without one.
    BoundRouter requireRouter() const;
    // A look-up on that router: the actions read the voucher back on the router they changed.
    QCoro::Task<> lookupOn(std::optional<BoundRouter> router, QString code);
    // Whether the screen still shows `code` as looked up through `router`.
    bool shows(const BoundRouter& router, const QString& code) const;
    QString selectedRouterId() const;
    QString viewer() const;
    std::optional<QString> refusal(ShopPermission permission) const;
    // The checks every action makes first: no voucher, busy, the refusal.
    std::optional<QString> precheck(ShopPermission permission, const QString& noVoucher) const;
    QCoro::Task<bool> isOwn(QString routerId, QString email);
    QCoro::Task<std::optional<QString>> kickBody(VoucherInfo voucher);
    QCoro::Task<std::optional<QString>> deleteBody(VoucherInfo voucher);
    QCoro::Task<std::optional<QString>> updateMacBody(VoucherInfo voucher, std::optional<QString> mac);
    QCoro::Task<std::optional<QString>> clearMacBody(VoucherInfo voucher);
    // `rewriteOf` gives the rewrite of the comment and e-mail the router holds when it writes.
    using RewriteOf = std::function<VoucherRewrite(const QString& comment, const QString& email)>;
    QCoro::Task<ExtendResult> extendBody(VoucherInfo voucher, RewriteOf rewriteOf, QString planName);
    QCoro::Task<std::optional<QString>> resetBody(VoucherInfo voucher, RewriteOf rewriteOf);

    VoucherCheckDeps deps_;
    Clock& clock_;
    std::unique_ptr<SalesPort> noSales_;
    std::unique_ptr<FirestoreExtensionSaleRecorder> saleRecorder_;
    bool mayChange_ = false;
    std::optional<VoucherViewOnly> viewOnly_;
    bool loading_ = false;
    bool busy_ = false;
    std::optional<QString> error_;
    std::shared_ptr<const VoucherInfo> info_;
    // Each look-up takes the next number; only the latest may publish.
    qint64 lookupGeneration_ = 0;
    // The handle the voucher was read with: every action on it goes through it.
    std::optional<BoundRouter> router_;
    // The router of a voucher cleared by a switch, until the next look-up.
    std::optional<BoundRouter> switchedFrom_;
};

} // namespace qm
