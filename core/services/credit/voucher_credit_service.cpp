#include "core/services/credit/voucher_credit_service.h"

#include "core/services/membership/plan_access.h"
#include "core/utils/redact.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>

namespace qm {

namespace voucher_credit_detail {
namespace {

Q_LOGGING_CATEGORY(lcCredit, "qm.credit")

const QString kCredit = QStringLiteral("voucher_credit");

QVariant nullable(const std::optional<qint64>& v) { return v ? QVariant(*v) : QVariant::fromValue(nullptr); }

// A signed whole number: integers as they are, finite reals rounded half away
// from zero, trimmed decimal text; none otherwise.
std::optional<qint64> signedWhole(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return static_cast<qint64>(std::round(d));
    }
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok, 10);
        if (ok) return n;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<QString> textOrNone(const QVariant& v) {
    if (v.typeId() == QMetaType::QString) return v.toString();
    return std::nullopt;
}

QVariantMap baseRow(CreditLogKind kind, qint64 delta, const std::optional<qint64>& before,
                    const std::optional<qint64>& after, const QString& by) {
    QVariantMap row;
    row.insert(QStringLiteral("kind"), wire(kind));
    row.insert(QStringLiteral("delta"), delta);
    row.insert(QStringLiteral("balance_before"), nullable(before));
    row.insert(QStringLiteral("balance_after"), nullable(after));
    row.insert(QStringLiteral("at"), cloud::FieldValue::serverTimestamp());
    row.insert(QStringLiteral("by"), by);
    return row;
}

// The member's stored credit, read inside a transaction; none for no limit.
QCoro::Task<std::optional<qint64>> storedCredit(cloud::Transaction& tx, QString member) {
    const auto snap = co_await tx.get(member);
    co_return parseStoredCredit(snap.value(kCredit));
}

// A change chosen on `shown` that would write `target`: refused when the
// stored balance moved on meanwhile, unless it already is the target.
void requireShown(const std::optional<ShownCredit>& shown, const std::optional<qint64>& stored,
                  const std::optional<qint64>& target) {
    if (!shown || stored == shown->balance || stored == target) return;
    throw CreditChangedElsewhere(shown->balance, stored);
}

QString balanceWord(const std::optional<qint64>& balance) {
    return balance ? QString::number(*balance) : QStringLiteral("none");
}

} // namespace
} // namespace voucher_credit_detail

using namespace voucher_credit_detail;

CreditChangedElsewhere::CreditChangedElsewhere(std::optional<qint64> shown, std::optional<qint64> stored)
    : AppException(
          QStringLiteral("CreditChangedElsewhere(shown: %1, stored: %2)").arg(balanceWord(shown), balanceWord(stored))),
      stored_(stored) {}

InsufficientCredit::InsufficientCredit(qint64 balance, qint64 cost)
    : AppException(QStringLiteral("InsufficientCredit(balance: %1, cost: %2)").arg(balance).arg(cost)),
      balance_(balance), cost_(cost) {}

NoCreditLimit::NoCreditLimit() : AppException(QStringLiteral("NoCreditLimit()")) {}

InvalidCreditArgument::InvalidCreditArgument(QString name, QString why)
    : AppException(QStringLiteral("Invalid argument (") + name + QStringLiteral("): ") + why), name_(std::move(name)) {}

QString wire(CreditLogKind kind) {
    switch (kind) {
    case CreditLogKind::topup: return QStringLiteral("topup");
    case CreditLogKind::set: return QStringLiteral("set");
    case CreditLogKind::unlimited: return QStringLiteral("unlimited");
    case CreditLogKind::voucher: return QStringLiteral("voucher");
    case CreditLogKind::refund: return QStringLiteral("refund");
    }
    return {};
}

std::optional<CreditLogKind> creditLogKindFromWire(const QString& text) {
    for (auto k : {CreditLogKind::topup, CreditLogKind::set, CreditLogKind::unlimited, CreditLogKind::voucher,
                   CreditLogKind::refund}) {
        if (wire(k) == text) return k;
    }
    return std::nullopt;
}

std::optional<QString> CreditLogEntry::planLabel() const {
    if (!plan) return std::nullopt;
    const qsizetype cut = plan->lastIndexOf(QLatin1Char('_'));
    if (cut > 0) return plan->left(cut);
    return *plan;
}

CreditLogEntry CreditLogEntry::fromData(const QString& id, const QVariantMap& data) {
    CreditLogEntry e;
    e.id = id;
    e.kindText = textOrNone(data.value(QStringLiteral("kind"))).value_or(QString());
    e.kind = creditLogKindFromWire(e.kindText);
    e.delta = signedWhole(data.value(QStringLiteral("delta"))).value_or(0);
    e.balanceAfter = parseStoredCredit(data.value(QStringLiteral("balance_after")));
    e.note = textOrNone(data.value(QStringLiteral("note")));
    e.balanceBefore = parseStoredCredit(data.value(QStringLiteral("balance_before")));
    if (!e.balanceBefore && !data.contains(QStringLiteral("balance_before"))) {
        // Rows written before the key existed.
        if (e.balanceAfter) {
            e.balanceBefore = std::max<qint64>(0, *e.balanceAfter - e.delta);
        } else if (e.kind == CreditLogKind::unlimited && e.note) {
            static const QRegularExpression was(QStringLiteral("^was (\\d+)$"));
            const auto m = was.match(*e.note);
            bool ok = false;
            const qint64 n = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
            if (ok) {
                e.balanceBefore = n;
                e.note.reset();
            }
        }
    }
    const QVariant at = data.value(QStringLiteral("at"));
    if (at.typeId() == QMetaType::QDateTime) e.at = at.toDateTime().toLocalTime();
    e.by = textOrNone(data.value(QStringLiteral("by"))).value_or(QString());
    e.plan = textOrNone(data.value(QStringLiteral("plan")));
    e.count = parseStoredCredit(data.value(QStringLiteral("count")));
    return e;
}

QString VoucherCreditService::memberPath(const QString& shopId, const QString& uid) {
    return QStringLiteral("shops/") + shopId + QStringLiteral("/users/") + uid;
}

QString VoucherCreditService::logPath(const QString& shopId, const QString& uid) {
    return memberPath(shopId, uid) + QStringLiteral("/credit_log");
}

QString VoucherCreditService::signedInEmail() const {
    const auto user = accounts_.currentUser();
    return user ? user->email : QString();
}

VoucherCreditService::CreditWrite VoucherCreditService::creditWrite(const QString& shopId, const QString& uid) const {
    CreditWrite w;
    w.member = memberPath(shopId, uid);
    w.rowPath = logPath(shopId, uid) + QLatin1Char('/') + documents_.newDocumentId();
    w.by = signedInEmail();
    return w;
}

QCoro::Task<CreditReservation> VoucherCreditService::reserve(CreditReserveRequest request) {
    if (request.cost <= 0) co_return CreditReservation{request.batchId, 0};
    const CreditWrite w = creditWrite(request.shopId, request.uid);
    qint64 taken = 0;
    cloud::TransactionBody body = [&](cloud::Transaction& tx) -> QCoro::Task<> {
        taken = 0;
        const auto balance = co_await storedCredit(tx, w.member);
        if (!balance) co_return;
        if (*balance < request.cost) throw InsufficientCredit(*balance, request.cost);
        const qint64 after = *balance - request.cost;
        QVariantMap row = baseRow(CreditLogKind::voucher, -request.cost, balance, after, w.by);
        row.insert(QStringLiteral("plan"), request.plan);
        row.insert(QStringLiteral("unit_price"), request.unitPrice);
        row.insert(QStringLiteral("count"), request.count);
        row.insert(QStringLiteral("router_id"), request.routerId);
        row.insert(QStringLiteral("batch_id"), request.batchId);
        tx.update(w.member, {{kCredit, after}});
        tx.set(w.rowPath, row);
        taken = request.cost;
    };
    co_await documents_.runTransaction(body);
    co_return CreditReservation{request.batchId, taken};
}

QCoro::Task<> VoucherCreditService::refund(qint64 amount, QString batchId, QString note, QString shopId, QString uid) {
    if (amount <= 0) co_return;
    const CreditWrite w = creditWrite(shopId, uid);
    cloud::TransactionBody body = [&](cloud::Transaction& tx) -> QCoro::Task<> {
        const auto balance = co_await storedCredit(tx, w.member);
        std::optional<qint64> after;
        if (balance) {
            after = *balance + amount;
            tx.update(w.member, {{kCredit, *after}});
        }
        QVariantMap row = baseRow(CreditLogKind::refund, amount, balance, after, w.by);
        row.insert(QStringLiteral("batch_id"), batchId);
        row.insert(QStringLiteral("note"), note);
        tx.set(w.rowPath, row);
    };
    co_await documents_.runTransaction(body);
}

QCoro::Task<qint64> VoucherCreditService::addCredit(qint64 amount, QString shopId, QString uid) {
    const CreditWrite w = creditWrite(shopId, uid);
    qint64 written = 0;
    cloud::TransactionBody body = [&](cloud::Transaction& tx) -> QCoro::Task<> {
        const std::optional<qint64> stored = co_await storedCredit(tx, w.member);
        const qint64 before = stored.value_or(0);
        written = before + amount;
        tx.update(w.member, {{kCredit, written}});
        tx.set(w.rowPath, baseRow(CreditLogKind::topup, amount, before, written, w.by));
    };
    co_await documents_.runTransaction(body);
    co_return written;
}

QCoro::Task<qint64> VoucherCreditService::setCredit(QString shopId, QString uid, qint64 value,
                                                    std::optional<ShownCredit> shown) {
    const qint64 target = std::max<qint64>(0, value);
    const CreditWrite w = creditWrite(shopId, uid);
    cloud::TransactionBody body = [&](cloud::Transaction& tx) -> QCoro::Task<> {
        const std::optional<qint64> stored = co_await storedCredit(tx, w.member);
        requireShown(shown, stored, target);
        const qint64 old = stored.value_or(0);
        tx.update(w.member, {{kCredit, target}});
        tx.set(w.rowPath, baseRow(CreditLogKind::set, target - old, old, target, w.by));
    };
    co_await documents_.runTransaction(body);
    co_return target;
}

QCoro::Task<qint64> VoucherCreditService::deductCredit(qint64 amount, QString shopId, QString uid) {
    if (amount <= 0) throw InvalidCreditArgument(QStringLiteral("amount"), QStringLiteral("must be more than 0"));
    const CreditWrite w = creditWrite(shopId, uid);
    qint64 written = 0;
    cloud::TransactionBody body = [&](cloud::Transaction& tx) -> QCoro::Task<> {
        const auto balance = co_await storedCredit(tx, w.member);
        if (!balance) throw NoCreditLimit();
        if (*balance < amount) throw InsufficientCredit(*balance, amount);
        written = *balance - amount;
        tx.update(w.member, {{kCredit, written}});
        tx.set(w.rowPath, baseRow(CreditLogKind::set, -amount, balance, written, w.by));
    };
    co_await documents_.runTransaction(body);
    co_return written;
}

QCoro::Task<> VoucherCreditService::clearCredit(QString shopId, QString uid, std::optional<ShownCredit> shown) {
    const CreditWrite w = creditWrite(shopId, uid);
    cloud::TransactionBody body = [&](cloud::Transaction& tx) -> QCoro::Task<> {
        const auto old = co_await storedCredit(tx, w.member);
        requireShown(shown, old, std::nullopt);
        tx.update(w.member, {{kCredit, cloud::FieldValue::deleteField()}});
        tx.set(w.rowPath, baseRow(CreditLogKind::unlimited, 0, old, std::nullopt, w.by));
    };
    co_await documents_.runTransaction(body);
}

QCoro::Task<std::vector<CreditLogEntry>> VoucherCreditService::history(QString shopId, QString uid) {
    cloud::Query q(logPath(shopId, uid));
    q.orderBy(QStringLiteral("at"), true).limit(kHistoryRows);
    std::vector<CreditLogEntry> out;
    try {
        const auto snap = co_await documents_.query(q);
        for (const auto& d : snap.docs) out.push_back(CreditLogEntry::fromData(d.id, d.data));
    } catch (const std::exception& e) {
        qCDebug(lcCredit).noquote() << "VoucherCreditService: history read failed:"
                                    << redactSecrets(QString::fromUtf8(e.what()));
        throw;
    }
    co_return out;
}

} // namespace qm
