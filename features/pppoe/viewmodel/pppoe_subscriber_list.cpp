// The subscribers page's list: search, bucket filter and order, all in memory.
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include <algorithm>

namespace qm {

namespace pppoe_subscriber_list_detail {
namespace {

// Expiry ascending, none last.
bool earlierDue(const std::optional<QDate>& ea, const std::optional<QDate>& eb) {
    if (ea.has_value() != eb.has_value()) return ea.has_value();
    return ea && *ea < *eb;
}

} // namespace
} // namespace pppoe_subscriber_list_detail

const QList<PppoeSubscriberViewModel::Judged>& PppoeSubscriberViewModel::judged() const {
    if (judgedVersion_ == listVersion_) return judged_;
    judged_.clear();
    judged_.reserve(subscribers_.size());
    for (const PppoeSubscriber& s : subscribers_) {
        Judged j;
        j.bucket = s.bucket(today_);
        j.expiry = s.expiry();
        j.lowered = {s.username.toLower(), s.displayName().toLower(), s.meta.name().value_or(QString()).toLower(),
                     s.address().value_or(QString()).toLower()};
        j.phone = s.phone().value_or(QString());
        judged_ << std::move(j);
    }
    judgedVersion_ = listVersion_;
    return judged_;
}

QList<PppoeSubscriber> PppoeSubscriberViewModel::visible() const {
    namespace d = pppoe_subscriber_list_detail;
    const QString needle = query_.trimmed().toLower();
    const QList<Judged>& all = judged();
    const auto matches = [&needle](const Judged& j) {
        if (needle.isEmpty()) return true;
        for (const QString& field : j.lowered)
            if (field.contains(needle)) return true;
        return j.phone.contains(needle);
    };
    QList<qsizetype> shown;
    for (qsizetype i = 0; i < subscribers_.size(); ++i)
        if ((!filter_ || all[i].bucket == *filter_) && matches(all[i])) shown << i;
    const auto due = [&all](qsizetype a, qsizetype b) { return d::earlierDue(all[a].expiry, all[b].expiry); };
    const auto byKey = [&shown](auto key) {
        QHash<qsizetype, QString> keys;
        for (qsizetype i : shown) keys.insert(i, key(i));
        std::stable_sort(shown.begin(), shown.end(), [&keys](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
    };
    switch (sort_) {
    case SubscriberSort::urgency: std::stable_sort(shown.begin(), shown.end(), due); break;
    case SubscriberSort::dueLatest:
        std::stable_sort(shown.begin(), shown.end(), [&due](qsizetype a, qsizetype b) { return due(b, a); });
        break;
    case SubscriberSort::name: byKey([&all](qsizetype i) { return all[i].lowered.at(1); }); break;
    case SubscriberSort::username: byKey([&all](qsizetype i) { return all[i].lowered.at(0); }); break;
    case SubscriberSort::plan: {
        QHash<qsizetype, QString> plans;
        for (qsizetype i : shown) plans.insert(i, subscribers_[i].effectivePlan().toLower());
        std::stable_sort(shown.begin(), shown.end(), [&](qsizetype a, qsizetype b) {
            const QString& pa = plans[a];
            const QString& pb = plans[b];
            if (pa != pb) return pa < pb;
            return due(a, b);
        });
        break;
    }
    }
    QList<PppoeSubscriber> out;
    out.reserve(shown.size());
    for (qsizetype i : shown) out << subscribers_[i];
    return out;
}

void PppoeSubscriberViewModel::setQuery(const QString& query) {
    query_ = query;
    emit changed();
}

void PppoeSubscriberViewModel::setFilter(std::optional<SubscriberBucket> filter) {
    filter_ = filter;
    emit changed();
}

void PppoeSubscriberViewModel::setSort(SubscriberSort sort) {
    sort_ = sort;
    emit changed();
}

QSet<QString> PppoeSubscriberViewModel::onlineNames() const {
    QSet<QString> names;
    for (const PppoeSession& s : sessions_) names.insert(s.name);
    return names;
}

QList<PppoePlan> PppoeSubscriberViewModel::plansFor(const PppoePlanViewModel& plans, const PppoePlan& current) {
    QList<PppoePlan> out{current};
    for (const PppoePlan& p : plans.visiblePlans())
        if (p.name != current.name) out << p;
    return out;
}

} // namespace qm
