#pragma once

// The members service of the selected shop: reads the shop's member
// documents and makes every change an owner or admin makes to its team
// (invite, create, remove, roles, bans, permissions, hidden screens, plan
// lists, allowances and staff passwords). Every guard is also held by the
// cloud's access rules.

#include "core/services/credit/voucher_credit_service.h"
#include "platform/cloud/cloud_functions.h"
#include "platform/cloud/document_store.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace qm {

struct MemberDoc {
    QString id;
    QVariantMap data;
    bool operator==(const MemberDoc&) const = default;
};

// What the members service reads of the session and the device.
class AdminSession {
public:
    virtual ~AdminSession() = default;
    // The selected shop (preference "shopDocId").
    virtual std::optional<QString> shopId() const = 0;
    // The stored selected router's id; empty when none.
    virtual QString storedRouterId() const = 0;
    // Whether the signed-in member holds "accounts.manage".
    virtual bool canManageAccounts() const = 0;
};

// The allowance calls of the members service.
class CreditWriter {
public:
    virtual ~CreditWriter() = default;
    virtual QCoro::Task<std::vector<CreditLogEntry>> history(QString shopId, QString uid) = 0;
    virtual QCoro::Task<qint64> addCredit(qint64 amount, QString shopId, QString uid) = 0;
    virtual QCoro::Task<qint64> setCredit(QString shopId, QString uid, qint64 value) = 0;
    virtual QCoro::Task<qint64> deductCredit(qint64 amount, QString shopId, QString uid) = 0;
    virtual QCoro::Task<> clearCredit(QString shopId, QString uid) = 0;
};

// The ledger itself.
class LedgerCreditWriter final : public CreditWriter {
public:
    explicit LedgerCreditWriter(VoucherCreditService ledger) : ledger_(ledger) {}
    QCoro::Task<std::vector<CreditLogEntry>> history(QString shopId, QString uid) override;
    QCoro::Task<qint64> addCredit(qint64 amount, QString shopId, QString uid) override;
    QCoro::Task<qint64> setCredit(QString shopId, QString uid, qint64 value) override;
    QCoro::Task<qint64> deductCredit(qint64 amount, QString shopId, QString uid) override;
    QCoro::Task<> clearCredit(QString shopId, QString uid) override;

private:
    VoucherCreditService ledger_;
};

// Staff passwords and reset e-mails.
class StaffPasswordGateway {
public:
    virtual ~StaffPasswordGateway() = default;
    // Throws StaffPasswordException for a refusal.
    virtual QCoro::Task<> setPassword(QString password, QString shopId, QString uid) = 0;
    // Throws the sign-in service's CloudException for a refusal.
    virtual QCoro::Task<> sendResetEmail(QString address) = 0;
};

class AdminUsersViewModel : public QObject {
    Q_OBJECT
public:
    using OwnerReader = std::function<QCoro::Task<std::optional<QString>>(QString shopId)>;
    using TrackingReader = std::function<QCoro::Task<bool>(QString routerId)>;

    struct Deps {
        cloud::DocumentStore& documents;
        cloud::Accounts& accounts;
        cloud::CloudFunctions& functions;
        AdminSession& session;
        CreditWriter& credit;
        StaffPasswordGateway& passwords;
        TrackingReader tracking;
        // Default: a server read of the shop's "owner_id".
        OwnerReader ownerReader = {};
    };

    explicit AdminUsersViewModel(Deps deps, QObject* parent = nullptr);

    const std::optional<QString>& shopId() const { return shopId_; }
    const std::optional<std::vector<MemberDoc>>& memberDocs() const { return memberDocs_; }
    // What the panel lists: the support account only for the shop's owner.
    const std::vector<MemberDoc>& members() const { return members_; }
    bool isLoading() const { return isLoading_; }
    bool isBusy() const { return isBusy_; }
    bool saleTracking() const { return saleTracking_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& accountActionCode() const { return accountActionCode_; }

    QCoro::Task<> initialize();
    QCoro::Task<> fetchUsers(bool showLoading);
    QCoro::Task<> inviteUserToShop(QString email, QString role);
    QCoro::Task<> createNewUserAndAddToShop(QString email, QString password, QString name, QString role);
    QCoro::Task<> removeUser(QString uid);
    // These four pass a failed write on to the caller.
    QCoro::Task<> promoteToAdmin(QString uid);
    QCoro::Task<> demoteToUser(QString uid);
    QCoro::Task<> banUser(QString uid);
    QCoro::Task<> unbanUser(QString uid);
    // These three write to `chosenIn`, the shop of the list a dialog was
    // opened over, when given; else to the shop of the list.
    // None removes the stored list (the default permissions).
    QCoro::Task<> setPermissions(QString uid, std::optional<QStringList> permissions,
                                 std::optional<QString> chosenIn = std::nullopt);
    QCoro::Task<> setScreenHidden(QString uid, bool hidden, std::optional<QString> chosenIn = std::nullopt);
    QCoro::Task<> setBlockedPlans(QString uid, QString routerId, QStringList plans,
                                  std::optional<QString> chosenIn = std::nullopt);
    QCoro::Task<> addCredit(QString uid, qint64 amount, bool targetIsAdmin);
    QCoro::Task<> setCredit(QString uid, qint64 amount, bool targetIsAdmin);
    QCoro::Task<> deductVoucherCredit(QString uid, qint64 amount, bool targetIsAdmin);
    QCoro::Task<> clearCredit(QString uid, bool targetIsAdmin);
    // The member's history in `shop` (a dialog's shop), else in the shop of the list.
    QCoro::Task<std::vector<CreditLogEntry>> creditHistory(QString uid, std::optional<QString> shop = std::nullopt);
    QCoro::Task<bool> setStaffPassword(QString uid, QString password);
    QCoro::Task<bool> sendResetEmail(QString uid);
    QCoro::Task<> refreshSaleTracking();
    void dismissAccountActionError();
    // Whether a change chosen over the list of `chosenIn` may still be made:
    // false, with the error line saying so, when the session or the list has
    // moved to another shop since; nothing is sent then.
    bool stillIn(const std::optional<QString>& chosenIn);

    bool isScreenHiddenFor(const QString& uid) const;
    QSet<QString> blockedPlansFor(const QString& uid, const QString& routerId) const;
    bool isPlainStaffMember(const QString& uid) const;
    bool isSignedInUser(const QString& uid) const;
    QString signedInUid() const;

    static bool isSupportAccount(const QVariant& value);
    // Role "user" exactly, not banned, not pending, not the support account.
    static bool isPlainStaff(const QVariantMap& data);
    // The plain address of a Google consumer address with a "+" part; else none.
    static std::optional<QString> gmailPlusPlainAddress(const QString& address);

signals:
    // The shop and its members.
    void rowsChanged();
    // The list read or an action runs.
    void busyChanged();
    // The error line and the account action's code.
    void errorChanged();
    void saleTrackingChanged();

private:
    // Emits the signals of the parts changed since the last notice.
    void notify();
    // The list read; with `showFailure` false (the read after a change that
    // landed) a failed read keeps the rows held and leaves the error line alone.
    QCoro::Task<> readList(bool showLoading, bool showFailure);
    struct Seen {
        std::optional<QString> shopId;
        std::optional<std::vector<MemberDoc>> memberDocs;
        std::vector<MemberDoc> members;
        bool loading = true;
        bool busy = false;
        std::optional<QString> error;
        std::optional<QString> accountActionCode;
        bool saleTracking = false;
    };
    Seen seen_;
    void fail(const QString& text);
    std::optional<QVariantMap> memberData(const QString& uid) const;
    // Whether the member is plain staff in `shop`: by the list while it is that
    // shop's, else by the member's document there.
    QCoro::Task<bool> plainStaffIn(QString shop, QString uid);
    bool refusePermission();
    bool blockedBySupport(const QString& uid);
    // The shop a member edit goes to (the one it was chosen in, else the listed one), once the
    // edit may go on; none (with the reason on screen) when it may not.
    std::optional<QString> shopForMemberEdit(const QString& uid, std::optional<QString> chosenIn);
    // Each change reads and writes the shop it was chosen in, whatever the session moves to meanwhile.
    QCoro::Task<bool> blockedByOwnership(QString shop, QString uid, QString message);
    QCoro::Task<bool> creditRefused(QString shop, QString uid, bool targetIsAdmin);
    std::optional<QVariantMap> accountActionTarget(const QString& uid);
    // How an action runs under the busy flag.
    struct BusyRun {
        bool readMembers = true;    // reads the member list again after the action
        bool passOnFailure = false; // a failure goes to the caller, not to the error line
        // Shows a failure; by default its text on the error line.
        std::function<void(const std::exception&)> failed;
    };
    // Sets busy, runs the action, reads the members again, shows a failure,
    // clears busy and tells the screens. True when the action ran through.
    // Callers build the action and the run in named variables before co_await
    // (g++ 12 mishandles such temporaries inside a co_await expression).
    using BusyAction = std::function<QCoro::Task<>()>;
    QCoro::Task<bool> runBusy(BusyAction action, BusyRun run);
    QCoro::Task<> invite(QString email, QString role);
    QCoro::Task<> createMember(QString shopId, QString email, QString password, QString name, QString role);
    cloud::WriteBatch removal(const QString& shop, const QString& uid) const;
    QCoro::Task<> updateMember(QString shop, QString uid, QVariantMap fields, bool catchFailure);
    QCoro::Task<> changeStanding(QString uid, QVariantMap fields, QString ownerMessage);
    enum class CreditOp { add, set, deduct, clear };
    QCoro::Task<> creditWrite(CreditOp op, QString shop, QString uid, qint64 amount);
    QCoro::Task<> writeCredit(CreditOp op, QString shop, QString uid, qint64 amount);
    static QString memberPath(const QString& shop, const QString& uid);
    // The stored router's id; empty when none or unreadable.
    QString storedRouterOrNone() const;

    Deps deps_;
    std::optional<QString> shopId_;
    std::optional<std::vector<MemberDoc>> memberDocs_;
    std::vector<MemberDoc> members_;
    bool isLoading_ = true;
    // Raised by every list read: only the newest one fills the list.
    quint64 listReads_ = 0;
    bool isBusy_ = false;
    bool saleTracking_ = false;
    std::optional<QString> error_;
    std::optional<QString> accountActionCode_;
};

} // namespace qm
