#pragma once

// The members panel's state over the selected shop: its member list, the
// busy flag and the error line. Every change an owner or admin makes to the
// team runs through MembersService, in the shop it was chosen in.

#include "features/admin/service/members_service.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace qm {

class AdminUsersViewModel : public QObject {
    Q_OBJECT
public:
    using OwnerReader = MembersService::OwnerReader;
    using TrackingReader = std::function<QCoro::Task<bool>(QString routerId)>;

    // The members service's seams and the sale flag's reader.
    struct Deps : MembersService::Deps {
        Deps(cloud::DocumentStore& documents, cloud::Accounts& accounts, cloud::CloudFunctions& functions,
             AdminSession& session, CreditWriter& credit, StaffPasswordGateway& passwords, TrackingReader tracking,
             OwnerReader ownerReader = {})
            : MembersService::Deps{documents, accounts, functions, session, credit, passwords, std::move(ownerReader)},
              tracking(std::move(tracking)) {}
        TrackingReader tracking;
    };

    explicit AdminUsersViewModel(Deps deps, QObject* parent = nullptr);

    const std::optional<QString>& shopId() const { return shopId_; }
    const std::optional<std::vector<MemberDoc>>& memberDocs() const { return memberDocs_; }
    // What the panel lists: every member but the support account, which nobody sees.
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
    // opened over, when given; else to the shop of the list. `opened` is the
    // member's document the dialog was opened on (none: the list's): a list
    // changed since on another device is refused, never put back.
    // None removes the stored list (the default permissions).
    QCoro::Task<> setPermissions(QString uid, std::optional<QStringList> permissions,
                                 std::optional<QString> chosenIn = std::nullopt,
                                 std::optional<QVariantMap> opened = std::nullopt);
    QCoro::Task<> setScreenHidden(QString uid, bool hidden, std::optional<QString> chosenIn = std::nullopt);
    QCoro::Task<> setBlockedPlans(QString uid, QString routerId, QStringList plans,
                                  std::optional<QString> chosenIn = std::nullopt,
                                  std::optional<QVariantMap> opened = std::nullopt);
    QCoro::Task<> addCredit(QString uid, qint64 amount, bool targetIsAdmin);
    // With `shown`, the balance the dialog shows: one changed since on another device is refused.
    QCoro::Task<> setCredit(QString uid, qint64 amount, bool targetIsAdmin,
                            std::optional<ShownCredit> shown = std::nullopt);
    QCoro::Task<> deductVoucherCredit(QString uid, qint64 amount, bool targetIsAdmin);
    QCoro::Task<> clearCredit(QString uid, bool targetIsAdmin, std::optional<ShownCredit> shown = std::nullopt);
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

    // The member's document as the list holds it; none for an unknown uid.
    std::optional<QVariantMap> memberData(const QString& uid) const;
    bool isScreenHiddenFor(const QString& uid) const;
    QSet<QString> blockedPlansFor(const QString& uid, const QString& routerId) const;
    bool isPlainStaffMember(const QString& uid) const;
    bool isSignedInUser(const QString& uid) const;
    QString signedInUid() const;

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
    // Shows a refusal (and its code, when it has one); true when there was one.
    bool refuse(const std::optional<MemberRefusal>& refusal);
    // The permission, then the support account: true (the refusal shown) when the member may not be changed.
    bool memberChangeRefused(const QString& uid);
    // Whether the member is plain staff in `shop`: by the list while it is that
    // shop's, else by the member's document there.
    QCoro::Task<bool> plainStaffIn(QString shop, QString uid);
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
        // The text of a failure that is a refusal: it goes to the error line,
        // also when failures are passed on.
        std::function<std::optional<QString>(std::exception_ptr)> refusal;
    };
    // Sets busy, runs the action, reads the members again, shows a failure,
    // clears busy and tells the screens. True when the action ran through.
    // Callers build the action and the run in named variables before co_await
    // (g++ 12 mishandles such temporaries inside a co_await expression).
    using BusyAction = std::function<QCoro::Task<>()>;
    QCoro::Task<bool> runBusy(BusyAction action, BusyRun run);
    QCoro::Task<> invite(QString email, QString role);
    QCoro::Task<> createMember(QString shopId, QString email, QString password, QString name, QString role);
    // With `opened`, a document changed since is refused with `changedKey`'s text.
    QCoro::Task<> updateMember(QString shop, QString uid, QVariantMap fields, bool catchFailure,
                               cloud::OpenedFields opened = {}, const char* changedKey = nullptr);
    QCoro::Task<> changeStanding(QString uid, MembersService::Standing standing, QString ownerMessage);
    using CreditOp = MembersService::CreditOp;
    QCoro::Task<> creditChange(QString uid, CreditOp op, qint64 amount, bool targetIsAdmin,
                               std::optional<ShownCredit> shown = std::nullopt);
    // The stored router's id; empty when none or unreadable.
    QString storedRouterOrNone() const;

    Deps deps_;
    // Copied into each running change, which may outlive the view model.
    MembersService service_;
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
