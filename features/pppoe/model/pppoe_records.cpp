#include "features/pppoe/model/pppoe_records.h"

namespace qm {

namespace pppoe_records_detail {
namespace {

QString text(const RouterRow& row, const char* key) { return rowText(row, QString::fromLatin1(key)); }

bool filled(const std::optional<QString>& s) { return s && !s->isEmpty(); }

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
