#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include "core/services/router/selected_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/repository/pppoe_sale_store.h"
#include "features/pppoe/service/pppoe_router_reads.h"
#include "features/pppoe/service/pppoe_subscriber_service.h"
#include "features/pppoe/service/subscriber_directory_service.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace qm {

struct PppoeSubscriberViewModel::Run : pppoe_reads::SharedRun {};

namespace pppoe_subscribers_detail {
namespace {

QCoro::Task<> pushPayments(PppoeSaleStore* store, QString routerId) {
    try {
        co_await store->syncPending(routerId);
    } catch (...) {
        // The store keeps them for the next catch-up.
        qCDebug(lcPppoe).noquote() << "[PppoeSubs] payments not pushed:" << failureText(std::current_exception());
    }
}

QCoro::Task<> pushDetails(SubscriberDirectoryService* directory, QString routerId) {
    co_await directory->syncPending(routerId);
}

// Fewest days left first, those without an expiry last; ties by user name.
void sortByUrgency(QList<PppoeSubscriber>& list, const QDate& today) {
    std::stable_sort(list.begin(), list.end(), [&today](const PppoeSubscriber& a, const PppoeSubscriber& b) {
        const auto da = a.daysLeft(today);
        const auto db = b.daysLeft(today);
        if (da.has_value() != db.has_value()) return da.has_value();
        if (da && *da != *db) return *da < *db;
        return a.username < b.username;
    });
}

} // namespace
} // namespace pppoe_subscribers_detail

PppoeSubscriberViewModel::PppoeSubscriberViewModel(PppoeSubscriberDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    today_ = deps_.today ? deps_.today() : clock_.now().date();
    ++listVersion_;
    if (deps_.selection)
        connect(deps_.selection, &SelectedRouter::switched, this, &PppoeSubscriberViewModel::routerSwitched);
}

void PppoeSubscriberViewModel::routerSwitched() {
    // A reload still running is of the old router: its answer is dropped.
    ++generation_;
    running_.reset();
    loaded_.reset();
    loadedRouter_.clear();
    subscribers_.clear();
    sessions_.clear();
    details_.clear();
    liveUsage_.reset();
    ++listVersion_;
    error_.reset();
    notice_.reset();
    busy_ = false;
    emit changed();
    awaitingRouter_ = true;
    routerReady();
}

void PppoeSubscriberViewModel::routerReady() {
    pppoe_reads::startOwedRead(this, awaitingRouter_, deps_.bind, QStringLiteral("PppoeSubscriberViewModel"));
}

PppoeSubscriberViewModel::~PppoeSubscriberViewModel() = default;

QCoro::Task<> PppoeSubscriberViewModel::refresh(bool force) {
    co_await pppoe_reads::sharedRefresh(this, &PppoeSubscriberViewModel::running_, force,
                                        &PppoeSubscriberViewModel::reload);
}

QCoro::Task<> PppoeSubscriberViewModel::reload() {
    QPointer<PppoeSubscriberViewModel> self(this);
    const std::optional<BoundRouter> router = deps_.bind ? deps_.bind() : std::nullopt;
    if (!router) {
        busy_ = false;
        emit changed();
        co_return;
    }
    awaitingRouter_ = false;
    // The reload started last is the one that stands.
    const quint64 mine = ++generation_;
    busy_ = true;
    error_.reset();
    emit changed();
    today_ = deps_.today ? deps_.today() : clock_.now().date();
    ++listVersion_;
    const QString routerId = router->id();
    QHash<QString, SubscriberDetails> details;
    std::optional<Failure> unread;
    if (deps_.directory) {
        Outcome<QHash<QString, SubscriberDetails>> local = co_await outcomeOf(deps_.directory->all(routerId));
        if (!self) co_return;
        if (local)
            details = local.value();
        else
            unread = local.failure();
    }
    Outcome<PppoeSubscriberSheet> sheet = unread ? *unread : Failure{};
    if (!unread) sheet = co_await pppoe_subscriber_service::load(*router);
    if (!self || mine != generation_) co_return;
    loadedRouter_ = routerId;
    loaded_ = *router;
    lastRouter_ = routerId;
    routerNames_.insert(routerId, router->name());
    if (sheet) {
        QList<PppoeSubscriber> subscribers = sheet.value().subscribers;
        for (PppoeSubscriber& s : subscribers) {
            const auto local = details.constFind(s.username);
            if (local != details.constEnd()) s = s.withLocal(local->address, local->fullName, local->phone);
        }
        pppoe_subscribers_detail::sortByUrgency(subscribers, today_);
        liveUsage_ = sheet.value().liveUsage;
        details_ = std::move(details);
        subscribers_ = std::move(subscribers);
        ++listVersion_;
        sessions_ = sheet.value().sessions;
        // What this computer still holds for the cloud goes in the background.
        if (deps_.sales)
            detach(pppoe_subscribers_detail::pushPayments(deps_.sales, routerId),
                   QStringLiteral("PppoeSubscriberViewModel"));
        if (deps_.directory)
            detach(pppoe_subscribers_detail::pushDetails(deps_.directory, routerId),
                   QStringLiteral("PppoeSubscriberViewModel"));
    } else {
        // The failure as it renders itself, a plain one with its "Exception: ".
        error_ = QStringLiteral("Could not load subscribers: ") + sheet.failure().text;
        subscribers_.clear();
        ++listVersion_;
        sessions_.clear();
        liveUsage_.reset();
    }
    busy_ = false;
    emit changed();
}

DataUsage PppoeSubscriberViewModel::usageFor(const PppoeSubscriber& subscriber) const {
    if (!liveUsage_) return DataUsage::of(subscriber.meta, std::nullopt);
    return DataUsage::of(subscriber.meta, liveUsage_->pendingMbFor(subscriber.username));
}

int PppoeSubscriberViewModel::countIn(SubscriberBucket bucket) const {
    const QList<Judged>& all = judged();
    return int(std::count_if(all.begin(), all.end(), [bucket](const Judged& j) { return j.bucket == bucket; }));
}

QString PppoeSubscriberViewModel::fmt(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace qm
