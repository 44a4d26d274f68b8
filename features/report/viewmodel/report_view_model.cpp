#include "features/report/viewmodel/report_view_model.h"

#include "core/services/router/router_channel.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/heap_release.h"
#include "core/utils/redact.h"
#include "features/report/report_log.h"

namespace qm {

ReportViewModel::ReportViewModel(ReportViewModelSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), clock_(seams_.clock ? *seams_.clock : Clock::system()),
      names_(seams_.pointNames, clock_), load_(clock_, QStringLiteral("ReportViewModel"), [this] { emit changed(); }) {
    filter_ = storedRouter();
    askedShop_ = seams_.shopId ? seams_.shopId() : QString();
    onRouterSwitched(seams_.selection, this, [this] {
        // Another router selected: the reports show that one (a router picked
        // on the page stands until the selection moves).
        setFilterRouter(storedRouter());
        // A router of another shop: the figures shown are of the shop left behind.
        const QString now = seams_.shopId ? seams_.shopId() : QString();
        if (now != askedShop_) emit shopSwitched();
    });
}

ReportViewModel::~ReportViewModel() { *alive_ = false; }

std::optional<QString> ReportViewModel::storedRouter() const {
    const QString stored = seams_.storedRouterId ? seams_.storedRouterId() : QString();
    return stored.isEmpty() ? std::nullopt : std::optional<QString>(stored);
}

QCoro::Task<> ReportViewModel::fetchReportsByDate(QDateTime date, bool force) { return fetch(date, date, force); }

QCoro::Task<> ReportViewModel::fetchReportsByRange(QDateTime start, QDateTime end, bool force) {
    return fetch(start, end, force);
}

QCoro::Task<> ReportViewModel::fetch(QDateTime start, QDateTime end, bool force) {
    const QString shopId = seams_.shopId ? seams_.shopId() : QString();
    askedShop_ = shopId;
    const SalesPeriod period = SalesPeriod::of(start, end);
    PeriodLoad::Request<ReportRows> request;
    const quint64 recorded = seams_.salesRecorded ? seams_.salesRecorded() : 0;
    request.key = shopId + QLatin1Char('|') + period.key() + QLatin1Char('|') + QString::number(recorded);
    if (shopId.isEmpty()) request.refused = QStringLiteral("No shop selected.");
    request.read = [read = seams_.readRows, shopId, period] { return read(shopId, period); };
    request.apply = [this](ReportRows& rows) {
        keepRows(rows);
        QMap<QString, QString> names;
        for (const auto& [id, data] : rows.routers) {
            const QVariant name = data.value(QStringLiteral("name"));
            const QString text = name.isNull() ? QString() : name.toString();
            names.insert(id, text.isEmpty() ? QStringLiteral("unnamed") : text);
        }
        routerNames_ = std::move(names);
        applyFilter();
        // The last load's rows and this read's scratch are gone: their pages go back.
        releaseFreedHeap();
    };
    request.clear = [this] {
        kept_ = counts_ = none_;
        dropRecords();
    };
    request.failureText = QStringLiteral("Could not load reports. Check your connection.");
    co_await load_.fetch(std::move(request), force);
}

namespace report_view_model_detail {
namespace {

QString routerOf(const QVariantMap& m) {
    const QVariant v = m.value(QStringLiteral("router_id"));
    return v.isNull() ? QString() : v.toString();
}

// Rows read as records or given as maps, counted in their order.
void countRecords(ReportCounts& into, const ReportRows& rows) {
    if (rows.keptSales) {
        const auto& kept = *rows.keptSales;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            const auto unread = kept.unread.constFind(i);
            if (unread != kept.unread.constEnd())
                into.addUnreadSale(unread.value(), kept.routerIds[i]);
            else
                into.addSale(kept.records[i], kept.routerIds[i]);
        }
    } else {
        for (const QVariantMap& m : rows.sales) {
            SalesBatch b;
            try {
                b = SalesBatch::fromMap(m);
            } catch (...) {
                // An unreadable record is kept apart and counted as unread.
                into.addUnreadSale(m, routerOf(m));
                continue;
            }
            into.addSale(b, routerOf(m));
        }
    }
    if (rows.keptUsages) {
        const auto& kept = *rows.keptUsages;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            const auto unread = kept.unread.constFind(i);
            if (unread != kept.unread.constEnd())
                into.addUnreadUse(unread.value(), kept.routerIds[i]);
            else
                into.addUse(kept.records[i], kept.routerIds[i]);
        }
    } else {
        for (const QVariantMap& m : rows.usages) {
            VoucherUsageRecord u;
            try {
                u = VoucherUsageRecord::fromMap(m);
            } catch (...) {
                into.addUnreadUse(m, routerOf(m));
                continue;
            }
            into.addUse(u, routerOf(m));
        }
    }
    into.finish();
}

} // namespace
} // namespace report_view_model_detail

void ReportViewModel::keepRows(ReportRows& rows) {
    // The rows of one load replace the last load's, whose memory goes with them.
    kept_ = counts_ = none_;
    dropRecords();
    if (rows.counted) {
        kept_ = std::exchange(rows.counted, {});
        return;
    }
    auto counts = std::make_shared<ReportCounts>();
    report_view_model_detail::countRecords(*counts, rows);
    kept_ = std::move(counts);
}

void ReportViewModel::dropRecords() {
    batches_.reset();
    usages_.reset();
}

void ReportViewModel::applyFilter() {
    dropRecords();
    counts_ = none_;
    kept_->checkReadable(filter_);
    counts_ = kept_;
}

const QList<SalesBatch>& ReportViewModel::batches() const {
    if (!batches_) batches_ = counts_->batches(filter_);
    return *batches_;
}

const QList<VoucherUsageRecord>& ReportViewModel::usages() const {
    if (!usages_) usages_ = counts_->usages(filter_);
    return *usages_;
}

QList<PlanSummary> ReportViewModel::getUserDetails(const QString& email) const {
    return ReportFigures::userDetails(email, batches(), counts_->usagesOf(email, filter_));
}

void ReportViewModel::setFilterRouter(std::optional<QString> routerId) {
    filter_ = std::move(routerId);
    try {
        applyFilter();
    } catch (...) {
        // A kept row that cannot be read: the page shows the load failure.
        const QString failure = failureText(std::current_exception());
        qCDebug(lcReport).noquote() << QStringLiteral("ReportViewModel: filter failed: ") + failure;
        load_.fail(QStringLiteral("Could not load reports. Check your connection."));
        counts_ = none_;
        dropRecords();
    }
    emit changed();
}

QCoro::Task<> ReportViewModel::loadPortNames() {
    const std::shared_ptr<bool> alive = alive_;
    const QString routerId = seams_.storedRouterId ? seams_.storedRouterId() : QString();
    const bool changedNames = co_await names_.load(routerId);
    if (*alive && changedNames) emit changed();
}

std::optional<QString> ReportViewModel::portNameOf(const QString& routerId, const QString& port) const {
    return names_.nameOf(routerId, port);
}

QString ReportViewModel::networkOf(const QString& routerId, const QString& server) const {
    return names_.networkOf(routerId, server);
}

QString ReportViewModel::reportPointLabel(const PointSale& point) const {
    const QString router = !point.routerId.isEmpty() ? point.routerId : filter_.value_or(QString());
    const QString text =
        pointLabelText(point.port, networkOf(router, point.server), portNameOf(router, point.port).value_or(QString()));
    if (!point.routerId.isEmpty() && routerNames_.contains(point.routerId))
        return routerNames_.value(point.routerId) + QStringLiteral(": ") + text;
    return text;
}

} // namespace qm
