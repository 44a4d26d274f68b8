#pragma once

// The voucher allowance ledger: a member's "voucher_credit" on its member
// document and one "credit_log" row per change, each change one cloud
// transaction. The only writer of both.
//
//   VoucherCreditService ledger(cloud.documents(), cloud.accounts());
//   const auto r = co_await ledger.reserve(request); // throws InsufficientCredit

#include "core/utils/app_exception.h"
#include "platform/cloud/accounts.h"
#include "platform/cloud/document_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace qm {

struct CreditReservation {
    QString batchId;
    qint64 amount = 0; // 0 when nothing was taken
};

// "InsufficientCredit(balance: <balance>, cost: <cost>)"
class InsufficientCredit : public AppException {
public:
    InsufficientCredit(qint64 balance, qint64 cost);
    qint64 balance() const noexcept { return balance_; }
    qint64 cost() const noexcept { return cost_; }

private:
    qint64 balance_;
    qint64 cost_;
};

// "NoCreditLimit()"
class NoCreditLimit : public AppException {
public:
    NoCreditLimit();
};

// The balance a screen showed when a change was chosen on it; none: no limit.
struct ShownCredit {
    std::optional<qint64> balance;
};

// "CreditChangedElsewhere(shown: <balance>, stored: <balance>)": the balance is
// no longer the one the change was chosen on ("none" for no limit).
class CreditChangedElsewhere : public AppException {
public:
    CreditChangedElsewhere(std::optional<qint64> shown, std::optional<qint64> stored);
    const std::optional<qint64>& stored() const noexcept { return stored_; }

private:
    std::optional<qint64> stored_;
};

// A refused argument of a ledger call ("amount: must be more than 0").
class InvalidCreditArgument : public AppException {
public:
    InvalidCreditArgument(QString name, QString why);
    const QString& name() const noexcept { return name_; }

private:
    QString name_;
};

enum class CreditLogKind { topup, set, unlimited, voucher, refund };

QString wire(CreditLogKind kind);
std::optional<CreditLogKind> creditLogKindFromWire(const QString& text);

// One log row as read back.
struct CreditLogEntry {
    QString id;
    std::optional<CreditLogKind> kind; // none for a kind this program does not know
    QString kindText;
    qint64 delta = 0;
    std::optional<qint64> balanceAfter;
    std::optional<qint64> balanceBefore;
    std::optional<QDateTime> at; // local time
    QString by;
    std::optional<QString> plan;
    std::optional<qint64> count;
    std::optional<QString> note;

    // The plan without its encoded terms.
    std::optional<QString> planLabel() const;
    static CreditLogEntry fromData(const QString& id, const QVariantMap& data);
};

struct CreditReserveRequest {
    QString batchId;
    qint64 cost = 0;
    qint64 count = 0;
    QString plan;
    QString routerId;
    QString shopId;
    QString uid;
    qint64 unitPrice = 0;
};

class VoucherCreditService {
public:
    static constexpr int kHistoryRows = 40;

    VoucherCreditService(cloud::DocumentStore& documents, cloud::Accounts& accounts)
        : documents_(documents), accounts_(accounts) {}

    static QString memberPath(const QString& shopId, const QString& uid);
    static QString logPath(const QString& shopId, const QString& uid);

    QCoro::Task<CreditReservation> reserve(CreditReserveRequest request);
    QCoro::Task<> refund(qint64 amount, QString batchId, QString note, QString shopId, QString uid);
    // Returns the new balance; a member with no limit starts one.
    QCoro::Task<qint64> addCredit(qint64 amount, QString shopId, QString uid);
    // Returns the balance written (a negative value writes 0). With `shown`,
    // throws CreditChangedElsewhere when the stored balance is neither that
    // one nor already the value.
    QCoro::Task<qint64> setCredit(QString shopId, QString uid, qint64 value,
                                  std::optional<ShownCredit> shown = std::nullopt);
    // Returns the new balance; throws NoCreditLimit or InsufficientCredit.
    QCoro::Task<qint64> deductCredit(qint64 amount, QString shopId, QString uid);
    // With `shown`, as setCredit.
    QCoro::Task<> clearCredit(QString shopId, QString uid, std::optional<ShownCredit> shown = std::nullopt);
    // The newest rows first, at most kHistoryRows.
    QCoro::Task<std::vector<CreditLogEntry>> history(QString shopId, QString uid);

private:
    // Where one change of a member's credit writes: the member, a new log row, and who made it.
    struct CreditWrite {
        QString member;
        QString rowPath;
        QString by;
    };
    CreditWrite creditWrite(const QString& shopId, const QString& uid) const;
    QString signedInEmail() const;

    cloud::DocumentStore& documents_;
    cloud::Accounts& accounts_;
};

} // namespace qm
