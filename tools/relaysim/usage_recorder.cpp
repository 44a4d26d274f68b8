#include "tools/relaysim/usage_recorder.h"

#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/usage_buckets.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_document_store.h"

#include <QJsonObject>
#include <QTimeZone>

namespace qm::relaysim {

namespace usage_recorder_detail {
namespace {

const QString kWanList = QStringLiteral("QM_WAN");

QString routerPath(const QString& id) { return QStringLiteral("routers/") + id; }

} // namespace
} // namespace usage_recorder_detail

UsageRecorder::UsageRecorder(RouterBackend& backend, cloud::EmbeddedDocumentStore& store, Clock& clock)
    : backend_(backend), store_(store), clock_(clock) {}

UsageRecorder::~UsageRecorder() { *alive_ = false; }

void UsageRecorder::addRouter(Router router) { routers_ << std::move(router); }

void UsageRecorder::setBucketExtras(const QString& routerId, QVariantMap extras) {
    extras_.insert(routerId, std::move(extras));
}

void UsageRecorder::start() { arm(); }

void UsageRecorder::stop() { timer_.reset(); }

void UsageRecorder::arm() {
    const QDateTime shop = shopNow(clock_.now());
    const QDateTime hourStart(shop.date(), QTime(shop.time().hour(), 0), QTimeZone::utc());
    const qint64 wait = shop.msecsTo(hourStart.addSecs(3600));
    timer_ = clock_.createTimer();
    std::weak_ptr<bool> alive = alive_;
    timer_->start(std::chrono::milliseconds(std::max<qint64>(wait, 1)), [this, alive] {
        if (alive.expired()) return;
        detach(recordNow(), QStringLiteral("UsageRecorder"));
        arm();
    });
}

QCoro::Task<> UsageRecorder::recordNow() {
    if (running_) co_return;
    running_ = true;
    const std::shared_ptr<bool> alive = alive_;
    const QList<Router> routers = routers_;
    for (const Router& router : routers) {
        co_await sample(router);
        if (!*alive) co_return;
    }
    ++rounds_;
    running_ = false;
}

QCoro::Task<> UsageRecorder::sample(Router router) {
    const std::optional<QVariantMap> record = store_.readTrusted(usage_recorder_detail::routerPath(router.id));
    if (!record || record->value(QStringLiteral("traffic_tracking_enabled")).typeId() != QMetaType::Bool ||
        !record->value(QStringLiteral("traffic_tracking_enabled")).toBool()) {
        // Not tracked: the next sample after tracking comes back is a baseline again.
        baselines_.remove(router.id);
        co_return;
    }
    const std::shared_ptr<bool> alive = alive_;
    BridgeCall members{router.tunnelIp,
                       router.username,
                       router.password,
                       QStringLiteral("/interface/list/member/print"),
                       {QStringLiteral("?list=") + usage_recorder_detail::kWanList}};
    const BackendReply wanReply = co_await backend_.execute(std::move(members));
    if (!*alive) co_return;
    QStringList wan;
    for (const QJsonValue& row : wanReply.rows) {
        const QString name = row.toObject().value(QStringLiteral("interface")).toString();
        if (!name.isEmpty() && !wan.contains(name)) wan << name;
    }
    if (!wanReply.ok || wan.isEmpty()) {
        // Nothing to count this hour; the span since the last good sample stays open.
        co_return;
    }
    BridgeCall print{router.tunnelIp,
                     router.username,
                     router.password,
                     QStringLiteral("/interface/print"),
                     {QStringLiteral("=.proplist=name,rx-byte,tx-byte")}};
    const BackendReply counters = co_await backend_.execute(std::move(print));
    if (!*alive || !counters.ok) co_return;
    Baseline now;
    now.at = clock_.now().toUTC();
    for (const QJsonValue& v : counters.rows) {
        const QJsonObject row = v.toObject();
        const QString name = row.value(QStringLiteral("name")).toString();
        if (!wan.contains(name)) continue;
        now.counters.insert(name, {row.value(QStringLiteral("rx-byte")).toString().toLongLong(),
                                   row.value(QStringLiteral("tx-byte")).toString().toLongLong()});
    }
    const auto was = baselines_.constFind(router.id);
    const bool counted = was != baselines_.constEnd();
    write(router, counted ? &*was : nullptr, now, wan);
    if (counted) ++recorded_;
    baselines_.insert(router.id, now);
}

void UsageRecorder::write(const Router& router, const Baseline* was, const Baseline& now, const QStringList& wan) {
    using namespace usage_recorder_detail;
    const QString base = routerPath(router.id);
    cloud::WriteBatch batch;
    QVariantMap ifaces;
    for (auto it = now.counters.cbegin(); it != now.counters.cend(); ++it)
        ifaces.insert(it.key(), QVariantMap{{QStringLiteral("rx"), QVariant::fromValue<qint64>(it->first)},
                                            {QStringLiteral("tx"), QVariant::fromValue<qint64>(it->second)}});
    batch.set(base + QStringLiteral("/traffic_meta/cursor"),
              {{QStringLiteral("sampled_at"), now.at.toString(Qt::ISODateWithMs)},
               {QStringLiteral("ifaces"), ifaces},
               {QStringLiteral("wan"), QVariant(wan)},
               {QStringLiteral("wan_source"), kWanList}});
    if (was) {
        std::int64_t rx = 0;
        std::int64_t tx = 0;
        bool rebooted = false;
        for (auto it = now.counters.cbegin(); it != now.counters.cend(); ++it) {
            const auto before = was->counters.constFind(it.key());
            if (before == was->counters.cend()) continue;
            if (it->first < before->first || it->second < before->second) {
                // The counters started again: all they hold came after the restart.
                rebooted = true;
                rx += it->first;
                tx += it->second;
            } else {
                rx += it->first - before->first;
                tx += it->second - before->second;
            }
        }
        const QVariantMap sample{{QStringLiteral("rx"), QVariant::fromValue<qint64>(rx)},
                                 {QStringLiteral("tx"), QVariant::fromValue<qint64>(tx)},
                                 {QStringLiteral("span_s"), QVariant::fromValue<qint64>(was->at.secsTo(now.at))},
                                 {QStringLiteral("samples"), QVariant::fromValue<qint64>(1)}};
        // The bytes belong to the shop hour in which the span began.
        const QDateTime shop = shopNow(was->at);
        const QString day = trafficDayKey(shop);
        const QString hour = hourRowKey(day, shop.time().hour());
        const QVariantMap extras = extras_.value(router.id);
        const QString hourPath = base + QStringLiteral("/traffic_hourly/") + hour;
        const QString dayPath = base + QStringLiteral("/traffic_daily/") + day;
        batch.set(hourPath,
                  usageBucketOf(store_.readTrusted(hourPath), QStringLiteral("hour"), hour, sample, rebooted, extras));
        batch.set(dayPath,
                  usageBucketOf(store_.readTrusted(dayPath), QStringLiteral("day"), day, sample, rebooted, extras));
    }
    store_.commitTrusted(batch);
}

} // namespace qm::relaysim
