#pragma once

// The shop's team changes on the cloud: the member list, invites, new
// accounts, removal, roles and bans, permissions, hidden screens, plan
// lists, allowances and staff passwords, with the guards that refuse them.
// Holds no state of its own; every call names the shop it works in. Every
// guard is also held by the cloud's access rules.

#include "core/services/credit/voucher_credit_service.h"
#include "platform/cloud/cloud_functions.h"
#include "platform/cloud/document_store.h"
#include "platform/cloud/opened_fields.h"

#include <QCoroTask>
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
    // With `shown`, the balance the change was chosen on (see VoucherCreditService).
    virtual QCoro::Task<qint64> setCredit(QString shopId, QString uid, qint64 value,
                                          std::optional<ShownCredit> shown) = 0;
    virtual QCoro::Task<qint64> deductCredit(qint64 amount, QString shopId, QString uid) = 0;
    virtual QCoro::Task<> clearCredit(QString shopId, QString uid, std::optional<ShownCredit> shown) = 0;
};

// The ledger itself.
class LedgerCreditWriter final : public CreditWriter {
public:
    explicit LedgerCreditWriter(VoucherCreditService ledger) : ledger_(ledger) {}
    QCoro::Task<std::vector<CreditLogEntry>> history(QString shopId, QString uid) override;
    QCoro::Task<qint64> addCredit(qint64 amount, QString shopId, QString uid) override;
    QCoro::Task<qint64> setCredit(QString shopId, QString uid, qint64 value, std::optional<ShownCredit> shown) override;
    QCoro::Task<qint64> deductCredit(qint64 amount, QString shopId, QString uid) override;
    QCoro::Task<> clearCredit(QString shopId, QString uid, std::optional<ShownCredit> shown) override;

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

// A refused change: the text the shop reads and, for a password action, its code.
struct MemberRefusal {
    QString text;
    QString code;
    bool operator==(const MemberRefusal&) const = default;
};

class MembersService {
public:
    using OwnerReader = std::function<QCoro::Task<std::optional<QString>>(QString shopId)>;

    struct Deps {
        cloud::DocumentStore& documents;
        cloud::Accounts& accounts;
        cloud::CloudFunctions& functions;
        AdminSession& session;
        CreditWriter& credit;
        StaffPasswordGateway& passwords;
        // Default: a server read of the shop's "owner_id".
        OwnerReader ownerReader = {};
    };
    enum class Standing { admin, user, banned, unbanned };
    enum class CreditOp { add, set, deduct, clear };

    // Copies share the seams; a copy held by a running call outlives its owner.
    explicit MembersService(Deps deps);

    // Every member document of the shop, as read.
    QCoro::Task<std::vector<MemberDoc>> readMembers(QString shop) const;
    // What a members list shows: every member but the support account.
    static std::vector<MemberDoc> listed(const std::vector<MemberDoc>& docs);

    // Invites `email` into the shop the session is in: the account joins at
    // once, or a pending invite waits for it. Throws AppException with the
    // refusal's text. Returns the shop it wrote to.
    QCoro::Task<QString> invite(QString email, QString role) const;
    // Makes an account (without signing the admin out) and adds it to `shop`;
    // an account made and not added is removed again. Throws AppException
    // with the refusal's text.
    QCoro::Task<> createMember(QString shop, QString email, QString password, QString name, QString role) const;
    // The removal of a member (`listedData`: its document as the list shows it).
    static cloud::WriteBatch removal(const QString& shop, const QString& uid,
                                     const std::optional<QVariantMap>& listedData);
    QCoro::Task<> commit(cloud::WriteBatch batch) const;
    // With `opened` (the fields as the screen showed them), the update lands
    // only while the member's document still holds them: else it throws
    // cloud::DocumentChanged, or "not-found" when the member is gone.
    QCoro::Task<> updateMember(QString shop, QString uid, QVariantMap fields, cloud::OpenedFields opened = {}) const;

    // The fields each change writes.
    static QVariantMap standingFields(Standing standing);
    // None removes the stored list (the default permissions).
    static QVariantMap permissionFields(const std::optional<QStringList>& permissions);
    static QVariantMap hiddenScreenFields(bool hidden);
    // None when the router's id cannot be part of a field path.
    static std::optional<QVariantMap> blockedPlanFields(const QString& routerId, const QStringList& plans);

    // What each change was chosen on, from the member's document as a screen
    // showed it (none: nothing to hold the change to).
    static cloud::OpenedFields openedStanding(const std::optional<QVariantMap>& shown);
    static cloud::OpenedFields openedPermissions(const std::optional<QVariantMap>& shown);
    static cloud::OpenedFields openedPlans(const std::optional<QVariantMap>& shown, const QString& routerId);

    // Whether the member's document in `shop` is plain staff (a fresh read).
    QCoro::Task<bool> plainStaffAt(QString shop, QString uid) const;

    // --- guards: each gives the refusal, or none when the change may go on ---
    std::optional<MemberRefusal> permissionRefusal() const;
    // The support account (by its document as listed) is changed by no one.
    static std::optional<MemberRefusal> supportRefusal(const std::optional<QVariantMap>& listedData);
    // A fresh read of the shop's owner: `message` when it is the member,
    // and a refusal when the owner cannot be read.
    QCoro::Task<std::optional<MemberRefusal>> ownerRefusal(QString shop, QString uid, QString message) const;
    // The allowance guards after the permission.
    QCoro::Task<std::optional<MemberRefusal>> creditRefusal(QString shop, QString uid, bool targetIsAdmin,
                                                            std::optional<QVariantMap> listedData) const;
    // The password actions' guards, with their codes.
    std::optional<MemberRefusal> accountActionRefusal(const std::optional<QVariantMap>& listedData,
                                                      bool signedIn) const;
    static std::optional<MemberRefusal> staffPasswordRefusal(const QVariantMap& target, const QString& password);
    static std::optional<MemberRefusal> resetAddressRefusal(const QString& address);
    // The member's address for a reset e-mail, trimmed; empty when absent.
    static QString resetAddress(const QVariantMap& target);

    // --- allowance ---
    // Throws AppException in the member's words for no limit, too little
    // balance, or (with `shown`, for set and clear) a balance changed since.
    QCoro::Task<> writeCredit(CreditOp op, QString shop, QString uid, qint64 amount,
                              std::optional<ShownCredit> shown = std::nullopt) const;
    QCoro::Task<std::vector<CreditLogEntry>> creditHistory(QString shop, QString uid) const;

    // --- passwords ---
    QCoro::Task<> setStaffPassword(QString shop, QString uid, QString password) const;
    QCoro::Task<> sendResetEmail(QString address) const;

    QString signedInUid() const;

    static bool isSupportAccount(const QVariant& value);
    // Role "user" exactly, not banned, not pending, not the support account.
    static bool isPlainStaff(const QVariantMap& data);
    // The plain address of a Google consumer address with a "+" part; else none.
    static std::optional<QString> gmailPlusPlainAddress(const QString& address);
    static QString memberPath(const QString& shop, const QString& uid);
    // The hidden screen a member may be kept from.
    static const QString& virtualVouchersScreen();

private:
    Deps deps_;
};

} // namespace qm
