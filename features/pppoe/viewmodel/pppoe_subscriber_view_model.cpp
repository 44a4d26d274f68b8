#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

#include "core/routeros/menus/ppp_menus.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/pppoe/pppoe_log.h"

#include <QHash>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace qm {

struct PppoeSubscriberViewModel::Run {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiters;
};

namespace pppoe_subscribers_detail {
namespace {

using Channel = std::shared_ptr<CommandExecutorService>;

// Holds a plain pointer: the run is kept by the frames that wait on it.
struct RunAwaiter {
    PppoeSubscriberViewModel::Run* run;
    bool await_ready() const noexcept { return run->finished; }
    void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

// Counts first (the path with the words' queries); rows only when the count is not 0.
QCoro::Task<RouterRows> countedRead(Channel channel, QString path, QStringList words) {
    if (!channel) throw AppException(PppoeSubscriberViewModel::kNoRouter, FailureKind::unavailable);
    QStringList count{path};
    for (const QString& w : words)
        if (w.startsWith(QLatin1Char('?'))) count << w;
    count << QStringLiteral("=count-only=");
    const RouterRows counted = co_await channel->execute(count, PppoeSubscriberViewModel::kReadDeadline);
    if (CommandExecutorService::countFrom(counted) == 0) co_return RouterRows{};
    QStringList all{path};
    all << words;
    RouterRows rows = co_await channel->execute(all, PppoeSubscriberViewModel::kReadDeadline);
    co_return rows;
}

bool anyComment(const RouterRows& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const RouterRow& r) { return !rowText(r, QStringLiteral("comment")).isEmpty(); });
}

// The secrets with their comments: a read without any comment is read again
// comment-first, and the comments found are merged in by id.
QCoro::Task<RouterRows> readSecrets(Channel channel) {
    const QString path = PppSecrets::sentences().command(QStringLiteral("print"));
    const QStringList everything;
    RouterRows rows = co_await countedRead(channel, path, everything);
    if (rows.isEmpty() || anyComment(rows)) co_return rows;
    qCDebug(lcPppoe).noquote() << QStringLiteral(
                                      "[PppoeSubs] /ppp/secret/print: no comments in the full read (fields: %1) - "
                                      "retrying comment-first")
                                      .arg(rows.first().keys().join(QStringLiteral(", ")));
    const QStringList commentFirst{QStringLiteral("=.proplist=comment,.id,name")};
    const RouterRows narrow = co_await countedRead(channel, path, commentFirst);
    if (!anyComment(narrow)) {
        qCDebug(lcPppoe).noquote() << QStringLiteral(
            "[PppoeSubs] /ppp/secret/print: comments unavailable - every subscriber will read as hand-made");
        co_return rows;
    }
    QHash<QString, QString> comments;
    for (const RouterRow& r : narrow) {
        const QString id = rowText(r, QStringLiteral(".id"));
        const QString comment = rowText(r, QStringLiteral("comment"));
        if (!id.isEmpty() && !comment.isEmpty()) comments.insert(id, comment);
    }
    for (RouterRow& r : rows) {
        const auto it = comments.constFind(rowText(r, QStringLiteral(".id")));
        if (it != comments.constEnd()) r.insert(QStringLiteral("comment"), *it);
    }
    co_return rows;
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
}

PppoeSubscriberViewModel::~PppoeSubscriberViewModel() = default;

QCoro::Task<> PppoeSubscriberViewModel::refresh(bool force) {
    if (running_ && !force) {
        const std::shared_ptr<Run> joined = running_;
        co_await pppoe_subscribers_detail::RunAwaiter{joined.get()};
        co_return;
    }
    const auto run = std::make_shared<Run>();
    running_ = run;
    QPointer<PppoeSubscriberViewModel> self(this);
    co_await reload();
    if (self && running_ == run) running_.reset();
    run->finished = true;
    const std::vector<std::coroutine_handle<>> waiters = std::move(run->waiters);
    for (std::coroutine_handle<> h : waiters) h.resume();
}

QCoro::Task<> PppoeSubscriberViewModel::reload() {
    QPointer<PppoeSubscriberViewModel> self(this);
    const auto channel = deps_.channel ? deps_.channel() : nullptr;
    if (!channel) {
        busy_ = false;
        emit changed();
        co_return;
    }
    busy_ = true;
    error_.reset();
    emit changed();
    today_ = deps_.today ? deps_.today() : clock_.now().date();
    try {
        const RouterRows secrets = co_await pppoe_subscribers_detail::readSecrets(channel);
        if (!self) co_return;
        const QStringList sessionWords{QStringLiteral("=.proplist=.id,name,address,uptime,caller-id,service")};
        const RouterRows active = co_await pppoe_subscribers_detail::countedRead(
            channel, PppActive::sentences().command(QStringLiteral("print")), sessionWords);
        if (!self) co_return;
        QList<PppoeSubscriber> subscribers;
        for (const RouterRow& r : secrets) subscribers << PppoeSubscriber::fromRouter(r);
        pppoe_subscribers_detail::sortByUrgency(subscribers, today_);
        QList<PppoeSession> sessions;
        for (const RouterRow& r : active) sessions << PppoeSession::fromRouter(r);
        subscribers_ = std::move(subscribers);
        sessions_ = std::move(sessions);
    } catch (...) {
        // The load's end: its failure becomes the screen's error.
        if (!self) co_return;
        error_ =
            QStringLiteral("Could not load subscribers: ") + dropExceptionPrefix(failureText(std::current_exception()));
        subscribers_.clear();
        sessions_.clear();
    }
    busy_ = false;
    emit changed();
}

int PppoeSubscriberViewModel::countIn(SubscriberBucket bucket) const {
    return int(std::count_if(subscribers_.begin(), subscribers_.end(),
                             [&](const PppoeSubscriber& s) { return s.bucket(today_) == bucket; }));
}

QString PppoeSubscriberViewModel::fmt(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace qm
