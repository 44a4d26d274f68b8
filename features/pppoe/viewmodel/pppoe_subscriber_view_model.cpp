#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include "core/routeros/menus/ppp_menus.h"
#include "core/routeros/menus/script_environment_menu.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/async.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/repository/pppoe_sale_store.h"
#include "features/pppoe/service/subscriber_directory_service.h"
#include "features/pppoe/viewmodel/pppoe_router_reads.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace qm {

struct PppoeSubscriberViewModel::Run : pppoe_reads::SharedRun {};

namespace pppoe_subscribers_detail {
namespace {

using Channel = std::shared_ptr<CommandExecutorService>;

// The secrets with their comments: a read without any comment is read again
// comment-first, and the comments found are merged in by id.
QCoro::Task<RouterRows> readSecrets(Channel channel) {
    const QString path = PppSecrets::sentences().command(QStringLiteral("print"));
    const QStringList everything;
    RouterRows rows = co_await pppoe_reads::countedRead(channel, path, everything);
    if (rows.isEmpty() || pppoe_reads::anyComment(rows)) co_return rows;
    qCDebug(lcPppoe).noquote() << QStringLiteral(
                                      "[PppoeSubs] /ppp/secret/print: no comments in the full read (fields: %1) - "
                                      "retrying comment-first")
                                      .arg(rows.first().keys().join(QStringLiteral(", ")));
    const QStringList commentFirst{QStringLiteral("=.proplist=comment,.id,name")};
    const RouterRows narrow = co_await pppoe_reads::countedRead(channel, path, commentFirst);
    if (!pppoe_reads::anyComment(narrow)) {
        qCDebug(lcPppoe).noquote() << QStringLiteral(
            "[PppoeSubs] /ppp/secret/print: comments unavailable - every subscriber will read as hand-made");
        co_return rows;
    }
    RouterRows merged = pppoe_reads::mergeComments(std::move(rows), narrow);
    co_return merged;
}

// The script's per-user byte counts, read only when someone is metered; a
// failure gives none and never fails the reload.
QCoro::Task<std::optional<PppoeLiveUsage>> readLiveUsage(Channel channel, bool metered) {
    if (!metered) co_return std::nullopt;
    try {
        if (!channel) throw AppException(pppoe_reads::kNoRouter, FailureKind::unavailable);
        const QStringList words = ScriptEnvironment::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("value")}));
        const RouterRows rows = co_await channel->execute(words, pppoe_reads::kReadDeadline);
        std::optional<PppoeLiveUsage> usage = PppoeLiveUsage::parseEnvironment(rows);
        co_return usage;
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSubs] live usage unavailable: ") +
                                          failureText(std::current_exception());
    }
    co_return std::nullopt;
}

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
}

PppoeSubscriberViewModel::~PppoeSubscriberViewModel() = default;

QCoro::Task<> PppoeSubscriberViewModel::refresh(bool force) {
    co_await pppoe_reads::sharedRefresh(this, &PppoeSubscriberViewModel::running_, force, [this] { return reload(); });
}

QCoro::Task<> PppoeSubscriberViewModel::reload() {
    QPointer<PppoeSubscriberViewModel> self(this);
    const auto channel = deps_.channel ? deps_.channel() : nullptr;
    if (!channel) {
        busy_ = false;
        emit changed();
        co_return;
    }
    // The reload started last is the one that stands.
    const quint64 mine = ++generation_;
    busy_ = true;
    error_.reset();
    emit changed();
    today_ = deps_.today ? deps_.today() : clock_.now().date();
    ++listVersion_;
    const QString routerId = deps_.routerId ? deps_.routerId() : QString();
    try {
        QHash<QString, SubscriberDetails> details;
        if (deps_.directory) {
            details = co_await deps_.directory->all(routerId);
            if (!self) co_return;
        }
        const RouterRows secrets = co_await pppoe_subscribers_detail::readSecrets(channel);
        if (!self) co_return;
        const QStringList sessionWords{QStringLiteral("=.proplist=.id,name,address,uptime,caller-id,service")};
        const RouterRows active = co_await pppoe_reads::countedRead(
            channel, PppActive::sentences().command(QStringLiteral("print")), sessionWords);
        if (!self) co_return;
        QList<PppoeSubscriber> subscribers;
        for (const RouterRow& r : secrets) {
            PppoeSubscriber s = PppoeSubscriber::fromRouter(r);
            const auto local = details.constFind(s.username);
            if (local != details.constEnd()) s = s.withLocal(local->address, local->fullName, local->phone);
            subscribers << s;
        }
        pppoe_subscribers_detail::sortByUrgency(subscribers, today_);
        QList<PppoeSession> sessions;
        for (const RouterRow& r : active) sessions << PppoeSession::fromRouter(r);
        const bool metered = std::any_of(subscribers.begin(), subscribers.end(),
                                         [](const PppoeSubscriber& s) { return s.hasDataLimit(); });
        std::optional<PppoeLiveUsage> usage = co_await pppoe_subscribers_detail::readLiveUsage(channel, metered);
        if (!self) co_return;
        if (mine != generation_) co_return;
        liveUsage_ = std::move(usage);
        details_ = std::move(details);
        subscribers_ = std::move(subscribers);
        ++listVersion_;
        sessions_ = std::move(sessions);
        loadedRouter_ = routerId;
        // What this computer still holds for the cloud goes in the background.
        if (deps_.sales)
            detach(pppoe_subscribers_detail::pushPayments(deps_.sales, routerId),
                   QStringLiteral("PppoeSubscriberViewModel"));
        if (deps_.directory)
            detach(pppoe_subscribers_detail::pushDetails(deps_.directory, routerId),
                   QStringLiteral("PppoeSubscriberViewModel"));
    } catch (...) {
        // The load's end: its failure becomes the screen's error.
        if (!self || mine != generation_) co_return;
        loadedRouter_ = routerId;
        error_ =
            QStringLiteral("Could not load subscribers: ") + dropExceptionPrefix(failureText(std::current_exception()));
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
