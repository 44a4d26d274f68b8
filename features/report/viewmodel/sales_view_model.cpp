#include "features/report/viewmodel/sales_view_model.h"

#include "core/services/router/router_channel.h"
#include "core/utils/clock.h"

#include <algorithm>

namespace qm {

SalesViewModel::SalesViewModel(SalesViewModelSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), clock_(seams_.clock ? *seams_.clock : Clock::system()),
      names_(seams_.pointNames, clock_), load_(clock_, QStringLiteral("SalesViewModel"), [this] { emit changed(); }) {
    // The rows of the router left behind, and a load of it still running, are not the new router's.
    onRouterSwitched(seams_.selection, this, [this] {
        load_.drop();
        dropRows();
        emit changed();
        emit routerSwitched();
    });
}

void SalesViewModel::dropRows() {
    batches_.clear();
    usages_.clear();
    rowsRouterId_.clear();
    // No router's rows, so no router's tracking: back to the start value.
    trackingOn_ = true;
}

SalesViewModel::~SalesViewModel() { *alive_ = false; }

QCoro::Task<> SalesViewModel::fetchSales(QDateTime firstDay, QDateTime lastDay, bool force) {
    const QString routerId = seams_.routerId ? seams_.routerId() : QString();
    const QString email = seams_.email ? seams_.email() : QString();
    const SalesPeriod period = SalesPeriod::of(firstDay, lastDay);
    askedPeriodKey_ = period.key();
    PeriodLoad::Request<SalesRows> request;
    const quint64 recorded = seams_.salesRecorded ? seams_.salesRecorded() : 0;
    request.key = routerId + QLatin1Char('|') + email + QLatin1Char('|') + period.key() + QLatin1Char('|') +
                  QString::number(recorded);
    if (routerId.isEmpty())
        request.refused = QStringLiteral("No router selected.");
    else if (email.isEmpty())
        request.refused = QStringLiteral("Not signed in, so sales cannot be attributed to you.");
    request.read = [read = seams_.readRows, routerId, email, period] { return read(routerId, email, period); };
    request.apply = [this, routerId](SalesRows& rows) {
        QList<SalesBatch> batches;
        batches.reserve(rows.sales.size());
        for (const auto& m : rows.sales) batches.append(SalesBatch::fromMap(m));
        std::stable_sort(batches.begin(), batches.end(), [](const SalesBatch& a, const SalesBatch& b) {
            return a.createdAt && b.createdAt && *a.createdAt > *b.createdAt;
        });
        QList<VoucherUsageRecord> usages;
        usages.reserve(rows.usages.size());
        for (const auto& m : rows.usages) usages.append(VoucherUsageRecord::fromMap(m));
        trackingOn_ = rows.trackingOn;
        batches_ = std::move(batches);
        usages_ = std::move(usages);
        rowsRouterId_ = routerId;
    };
    request.clear = [this] { dropRows(); };
    request.failureText = QStringLiteral("Could not load sales. Check your connection.");
    co_await load_.fetch(std::move(request), force);
}

QCoro::Task<> SalesViewModel::loadPortNames() {
    const std::shared_ptr<bool> alive = alive_;
    const QString routerId = seams_.routerId ? seams_.routerId() : QString();
    // The names label the rows held: another router's are not read over them.
    if (!rowsRouterId_.isEmpty() && rowsRouterId_ != routerId) co_return;
    const bool changedNames = co_await names_.load(routerId);
    if (*alive && changedNames) emit changed();
}

std::optional<QString> SalesViewModel::portNameOf(const QString& port) const {
    return names_.nameOf(rowsRouterId_, port);
}

QString SalesViewModel::networkOf(const QString& server) const { return names_.networkOf(rowsRouterId_, server); }

QString SalesViewModel::pointLabel(const PointSale& point) const {
    return pointLabelText(point.port, networkOf(point.server), portNameOf(point.port).value_or(QString()));
}

} // namespace qm
