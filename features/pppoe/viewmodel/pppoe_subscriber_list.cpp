// The subscribers page's list: search, bucket filter and order, all in memory.
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include <algorithm>

namespace qm {

namespace pppoe_subscriber_list_detail {
namespace {

// Expiry ascending, none last.
bool earlierDue(const PppoeSubscriber& a, const PppoeSubscriber& b) {
    const auto ea = a.expiry();
    const auto eb = b.expiry();
    if (ea.has_value() != eb.has_value()) return ea.has_value();
    return ea && *ea < *eb;
}

bool matches(const PppoeSubscriber& s, const QString& needle) {
    if (needle.isEmpty()) return true;
    return s.username.toLower().contains(needle) || s.displayName().toLower().contains(needle) ||
           s.meta.name().value_or(QString()).toLower().contains(needle) ||
           s.address().value_or(QString()).toLower().contains(needle) || s.phone().value_or(QString()).contains(needle);
}

} // namespace
} // namespace pppoe_subscriber_list_detail

QList<PppoeSubscriber> PppoeSubscriberViewModel::visible() const {
    namespace d = pppoe_subscriber_list_detail;
    const QString needle = query_.trimmed().toLower();
    QList<PppoeSubscriber> shown;
    for (const PppoeSubscriber& s : subscribers_)
        if ((!filter_ || s.bucket(today_) == *filter_) && d::matches(s, needle)) shown << s;
    const auto by = [](auto key) {
        return [key](const PppoeSubscriber& a, const PppoeSubscriber& b) { return key(a) < key(b); };
    };
    switch (sort_) {
    case SubscriberSort::urgency: std::stable_sort(shown.begin(), shown.end(), d::earlierDue); break;
    case SubscriberSort::dueLatest:
        std::stable_sort(shown.begin(), shown.end(),
                         [](const PppoeSubscriber& a, const PppoeSubscriber& b) { return d::earlierDue(b, a); });
        break;
    case SubscriberSort::name:
        std::stable_sort(shown.begin(), shown.end(),
                         by([](const PppoeSubscriber& s) { return s.displayName().toLower(); }));
        break;
    case SubscriberSort::username:
        std::stable_sort(shown.begin(), shown.end(), by([](const PppoeSubscriber& s) { return s.username.toLower(); }));
        break;
    case SubscriberSort::plan:
        std::stable_sort(shown.begin(), shown.end(), [](const PppoeSubscriber& a, const PppoeSubscriber& b) {
            const QString pa = a.effectivePlan().toLower();
            const QString pb = b.effectivePlan().toLower();
            if (pa != pb) return pa < pb;
            return d::earlierDue(a, b);
        });
        break;
    }
    return shown;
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
