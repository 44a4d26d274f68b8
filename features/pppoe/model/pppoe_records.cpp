#include "features/pppoe/model/pppoe_records.h"

#include "core/scripts/pppoe_scripts.h"
#include "features/pppoe/model/subscriber_details.h"

#include <QRegularExpression>

#include <cmath>

namespace qm {

namespace pppoe_records_detail {
namespace {

QString text(const RouterRow& row, const char* key) { return rowText(row, QString::fromLatin1(key)); }

bool filled(const std::optional<QString>& s) { return s && !s->isEmpty(); }

constexpr qint64 kBytesPerMb = 1'048'576;

// Nothing but white space, brackets, separators and quotes.
bool looksEmpty(const QString& value) {
    for (QChar c : value) {
        if (c.isSpace()) continue;
        if (QStringLiteral("{}();,\"'").contains(c)) continue;
        return false;
    }
    return true;
}

} // namespace
} // namespace pppoe_records_detail

QString subscriberBucketLabel(SubscriberBucket bucket) {
    switch (bucket) {
    case SubscriberBucket::overdue: return QStringLiteral("Overdue");
    case SubscriberBucket::dueSoon: return QStringLiteral("Due soon");
    case SubscriberBucket::active: return QStringLiteral("Active");
    case SubscriberBucket::paused: return QStringLiteral("Paused");
    case SubscriberBucket::unused: return QStringLiteral("Not yet used");
    }
    return {};
}

PppoeSubscriber PppoeSubscriber::fromRouter(const RouterRow& row) {
    using pppoe_records_detail::text;
    PppoeSubscriber s;
    s.id = text(row, ".id");
    s.username = text(row, "name");
    s.password = text(row, "password");
    s.profile = text(row, "profile");
    s.service = text(row, "service");
    s.disabled = text(row, "disabled") == QLatin1String("true");
    s.callerId = text(row, "caller-id");
    s.remoteAddress = text(row, "remote-address");
    const QString comment = text(row, "comment");
    s.meta = SubscriberMeta::parse(comment);
    return s;
}

std::optional<qint64> PppoeSubscriber::daysLeft(const QDate& today) const {
    const auto exp = expiry();
    if (!exp) return std::nullopt;
    return SubscriberMeta::daysBetween(today, *exp);
}

SubscriberBucket PppoeSubscriber::bucket(const QDate& today) const {
    const MetaStatus st = meta.status();
    if (st == MetaStatus::paused) return SubscriberBucket::paused;
    if (st == MetaStatus::expired) return SubscriberBucket::overdue;
    if (profile == kSuspensionProfile) return SubscriberBucket::overdue;
    if (st == MetaStatus::fresh) return SubscriberBucket::unused;
    const auto days = daysLeft(today);
    if (!days) return SubscriberBucket::active;
    if (*days < 0) return SubscriberBucket::overdue;
    if (*days <= 3) return SubscriberBucket::dueSoon;
    return SubscriberBucket::active;
}

QString PppoeSubscriber::displayName() const {
    if (pppoe_records_detail::filled(localFullName)) return *localFullName;
    if (const auto nm = meta.name(); pppoe_records_detail::filled(nm)) return *nm;
    return username;
}

QString PppoeSubscriber::effectivePlan() const { return meta.originalProfile().value_or(profile); }

bool PppoeSubscriber::isDataCapped(const QDate& today) const {
    const auto days = daysLeft(today);
    return isCutOff() && meta.dataCapReached() && (!days || *days >= 0);
}

bool PppoeSubscriber::isManuallySuspended(const QDate& today) const {
    const auto days = daysLeft(today);
    return isCutOff() && !isDataCapped(today) && (!days || *days >= 0);
}

bool PppoeSubscriber::isManaged() const {
    const MetaKind k = meta.kind();
    return k == MetaKind::subscription || k == MetaKind::prepaid;
}

QString PppoeSubscriber::statusLabel(const QDate& today) const {
    if (isPaused()) return QStringLiteral("Paused");
    if (isDataCapped(today)) return QStringLiteral("Data limit reached");
    if (isManuallySuspended(today)) return QStringLiteral("Suspended");
    return subscriberBucketLabel(bucket(today));
}

PppoeSubscriber PppoeSubscriber::withLocal(const std::optional<QString>& address,
                                           const std::optional<QString>& fullName,
                                           const std::optional<QString>& phone) const {
    PppoeSubscriber copy = *this;
    copy.localAddress = address;
    copy.localFullName = fullName;
    copy.localPhone = phone;
    return copy;
}

std::optional<QString> PppoeSubscriber::phone() const {
    return pppoe_records_detail::filled(localPhone) ? localPhone : meta.phone();
}

std::optional<QString> PppoeSubscriber::address() const {
    return pppoe_records_detail::filled(localAddress) ? localAddress : meta.address();
}

PppoePlan PppoePlan::fromRouter(const RouterRow& row) {
    using pppoe_records_detail::text;
    return PppoePlan{text(row, ".id"), text(row, "name"), text(row, "rate-limit"),
                     SubscriberMeta::parse(text(row, "comment"))};
}

DataUsage DataUsage::of(const SubscriberMeta& meta, std::optional<qint64> pendingMb) {
    return DataUsage{meta.dataLimitMb(), meta.usedMb(), pendingMb};
}

double DataUsage::fraction() const {
    if (limitMb <= 0) return 0;
    const double f = double(totalMb()) / double(limitMb);
    if (std::isnan(f) || f <= 0) return 0;
    return f >= 1 ? 1 : f;
}

int DataUsage::percent() const { return int(std::floor(fraction() * 100)); }

DataUsageLevel DataUsage::level() const {
    if (limitMb <= 0) return DataUsageLevel::normal;
    if (totalMb() >= limitMb) return DataUsageLevel::critical;
    if (fraction() >= 0.8) return DataUsageLevel::warning;
    return DataUsageLevel::normal;
}

QString DataUsage::meter() const {
    if (limitMb < 1) return {};
    return formatMb(totalMb()) + QStringLiteral(" / ") + formatMb(limitMb) + QStringLiteral(" (") +
           QString::number(percent()) + QStringLiteral("%)");
}

QString DataUsage::formatMb(qint64 mb) {
    if (mb < 0) return QString(QChar(0x2014));
    if (mb < 1024) return QString::number(mb) + QStringLiteral(" MB");
    if (mb % 1024 == 0) return QString::number(mb / 1024) + QStringLiteral(" GB");
    return QString::number(double(mb) / 1024.0, 'f', 1) + QStringLiteral(" GB");
}

qint64 DataUsage::parseLimitMb(const QString& text, DataUnit unit) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0;
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(t).hasMatch()) return -1;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    if (!ok) return -1;
    return n > 0 ? n * dataUnitMb(unit) : 0;
}

QPair<QString, DataUnit> DataUsage::splitLimitMb(qint64 mb) {
    if (mb < 1) return {QString(), DataUnit::gb};
    if (mb % 1024 != 0) return {QString::number(mb), DataUnit::mb};
    return {QString::number(mb / 1024), DataUnit::gb};
}

std::optional<PppoeLiveUsage> PppoeLiveUsage::parseEnvironment(const RouterRows& rows) {
    std::optional<QString> value;
    for (const RouterRow& row : rows)
        if (rowText(row, QStringLiteral("name")) == QLatin1String("qmPppAcc"))
            value = rowText(row, QStringLiteral("value"));
    if (!value) return std::nullopt;
    // A quoted name first, then a bare one, each "= digits".
    static const QRegularExpression pair(
        QStringLiteral("\"([^\"]+)\"\\s*=\\s*([0-9]+)|([A-Za-z0-9._@ -]+?)\\s*=\\s*([0-9]+)"));
    PppoeLiveUsage usage;
    bool found = false;
    for (auto it = pair.globalMatch(*value); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const bool quoted = m.capturedStart(1) >= 0;
        const QString name = (quoted ? m.captured(1) : m.captured(3)).trimmed();
        bool ok = false;
        const qint64 bytes = (quoted ? m.captured(2) : m.captured(4)).toLongLong(&ok);
        found = true;
        if (name.isEmpty() || !ok) continue;
        usage.bytesByUser.insert(name, bytes);
    }
    if (found) return usage;
    if (pppoe_records_detail::looksEmpty(*value)) return usage;
    return std::nullopt;
}

qint64 PppoeLiveUsage::pendingMbFor(const QString& userName) const {
    const qint64 bytes = bytesByUser.value(pppoeGlobalKey(userName), 0);
    return bytes > 0 ? bytes / pppoe_records_detail::kBytesPerMb : 0;
}

PppoeSession PppoeSession::fromRouter(const RouterRow& row) {
    return PppoeSession{pppoe_records_detail::text(row, ".id"), pppoe_records_detail::text(row, "name")};
}

QString saleActionWire(SaleAction action) {
    switch (action) {
    case SaleAction::created: return QStringLiteral("new");
    case SaleAction::extended: return QStringLiteral("extend");
    case SaleAction::renewed: return QStringLiteral("renew");
    }
    return {};
}

SaleAction saleActionFromWire(const std::optional<QString>& text) {
    if (text)
        for (SaleAction a : {SaleAction::created, SaleAction::extended, SaleAction::renewed})
            if (*text == saleActionWire(a)) return a;
    return SaleAction::renewed;
}

} // namespace qm

namespace qm {

QVariantMap PppoeSale::toDb() const {
    // NOT NULL text columns: a null text is stored as "".
    auto text = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
    return QVariantMap{
        {QStringLiteral("router_id"), text(routerId)},
        {QStringLiteral("subscriber"), text(subscriber)},
        {QStringLiteral("plan_name"), text(planName)},
        {QStringLiteral("unit_price"), unitPrice},
        {QStringLiteral("cycles"), cycles},
        {QStringLiteral("amount"), amount},
        {QStringLiteral("action"), saleActionWire(action)},
        {QStringLiteral("created_at"), createdAt.toMSecsSinceEpoch()},
        {QStringLiteral("operator_email"),
         operatorEmail ? QVariant(*operatorEmail) : QVariant(QMetaType(QMetaType::QString))},
        {QStringLiteral("synced"), synced ? 1 : 0},
    };
}

PppoeSale PppoeSale::fromDb(const QVariantMap& row) {
    auto number = [&row](const char* key, qint64 missing) {
        const QVariant v = row.value(QString::fromLatin1(key));
        return v.isNull() ? missing : v.toLongLong();
    };
    PppoeSale s;
    s.routerId = row.value(QStringLiteral("router_id")).toString();
    s.subscriber = row.value(QStringLiteral("subscriber")).toString();
    s.planName = row.value(QStringLiteral("plan_name")).toString();
    s.unitPrice = number("unit_price", 0);
    s.cycles = int(number("cycles", 1));
    s.amount = number("amount", 0);
    const QVariant action = row.value(QStringLiteral("action"));
    s.action = saleActionFromWire(action.isNull() ? std::nullopt : std::optional<QString>(action.toString()));
    s.createdAt = QDateTime::fromMSecsSinceEpoch(number("created_at", 0));
    const QVariant email = row.value(QStringLiteral("operator_email"));
    if (!email.isNull()) s.operatorEmail = email.toString();
    s.synced = number("synced", 0) == 1;
    return s;
}

QVariantMap PppoeSale::toFirestore() const {
    return QVariantMap{
        {QStringLiteral("router_id"), routerId},
        {QStringLiteral("subscriber"), subscriber},
        {QStringLiteral("plan_name"), planName},
        {QStringLiteral("unit_price"), unitPrice},
        {QStringLiteral("cycles"), cycles},
        {QStringLiteral("amount"), amount},
        {QStringLiteral("action"), saleActionWire(action)},
        {QStringLiteral("created_at"), createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))},
        {QStringLiteral("operator_email"), operatorEmail ? QVariant(*operatorEmail) : QVariant()},
    };
}

QString PppoeSale::docId(qint64 earlier) const {
    const QString moment = QString::number(createdAt.toMSecsSinceEpoch()) +
                           (earlier > 0 ? QLatin1Char('.') + QString::number(earlier + 1) : QString());
    return moment + QLatin1Char('-') + pppoeDocumentName(subscriber);
}

} // namespace qm
