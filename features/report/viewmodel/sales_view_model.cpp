#include "features/report/viewmodel/sales_view_model.h"

#include "core/services/sales/load_done.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/redact.h"
#include "features/report/report_log.h"

#include <QCoroSignal>

#include <algorithm>

namespace qm {

QString salesLoadFailureText(const QString& failure, const QString& otherwise) {
    if (failure.contains(QLatin1String("index")))
        return QStringLiteral("A Firestore index is still building. Try again shortly.");
    return otherwise;
}

SalesViewModel::SalesViewModel(SalesViewModelSeams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)), clock_(seams_.clock ? *seams_.clock : Clock::system()),
      names_(seams_.pointNames, clock_) {}

SalesViewModel::~SalesViewModel() {
    *alive_ = false;
    if (inFlight_) inFlight_->finish();
}

QCoro::Task<> SalesViewModel::fetchSales(QDateTime firstDay, QDateTime lastDay, bool force) {
    const QString routerId = seams_.routerId ? seams_.routerId() : QString();
    const QString email = seams_.email ? seams_.email() : QString();
    const SalesPeriod period = SalesPeriod::of(firstDay, lastDay);
    const QString key = routerId + QLatin1Char('|') + email + QLatin1Char('|') + period.key();
    std::shared_ptr<sales_load::LoadDone> done;
    if (!force && inFlight_ && inFlightKey_ == key) {
        done = inFlight_;
    } else if (!force && loadedKey_ == key && clock_.monotonic() - loadedAt_ < kReuseFor) {
        co_return;
    } else {
        done = std::make_shared<sales_load::LoadDone>();
        inFlight_ = done;
        inFlightKey_ = key;
        detach(runLoad(key, routerId, email, period, done), QStringLiteral("SalesViewModel"));
    }
    if (!done->done()) co_await qCoro(done.get(), &sales_load::LoadDone::finished);
}

QCoro::Task<> SalesViewModel::runLoad(QString key, QString routerId, QString email, SalesPeriod period,
                                      std::shared_ptr<sales_load::LoadDone> done) {
    const std::shared_ptr<bool> alive = alive_;
    const quint64 generation = ++generation_;
    loading_ = true;
    error_.reset();
    emit changed();
    const auto finishLoad = [this, &done] {
        if (inFlight_ == done) {
            inFlight_.reset();
            inFlightKey_.clear();
        }
        done->finish();
    };
    if (routerId.isEmpty() || email.isEmpty()) {
        error_ = routerId.isEmpty() ? QStringLiteral("No router selected.")
                                    : QStringLiteral("Not signed in, so sales cannot be attributed to you.");
        loadedKey_.reset();
        loading_ = false;
        emit changed();
        finishLoad();
        co_return;
    }
    SalesRows rows;
    std::optional<QString> failure;
    try {
        rows = co_await seams_.readRows(routerId, email, period);
    } catch (...) {
        failure = redactSecrets(exceptionText(std::current_exception()));
    }
    if (!*alive) co_return;
    if (generation != generation_) {
        finishLoad();
        co_return;
    }
    if (!failure) {
        try {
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
            loadedKey_ = key;
            loadedAt_ = clock_.monotonic();
        } catch (...) {
            failure = redactSecrets(exceptionText(std::current_exception()));
        }
    }
    if (failure) {
        qCDebug(lcReport).noquote() << QStringLiteral("SalesViewModel: fetch failed: ") + *failure;
        error_ = salesLoadFailureText(*failure, QStringLiteral("Could not load sales. Check your connection."));
        loadedKey_.reset();
        batches_.clear();
        usages_.clear();
    }
    loading_ = false;
    emit changed();
    finishLoad();
}

QCoro::Task<> SalesViewModel::loadPortNames() {
    const std::shared_ptr<bool> alive = alive_;
    const QString routerId = seams_.routerId ? seams_.routerId() : QString();
    const bool changedNames = co_await names_.load(routerId);
    if (*alive && changedNames) emit changed();
}

std::optional<QString> SalesViewModel::portNameOf(const QString& port) const {
    return names_.nameOf(seams_.routerId ? seams_.routerId() : QString(), port);
}

QString SalesViewModel::networkOf(const QString& server) const {
    return names_.networkOf(seams_.routerId ? seams_.routerId() : QString(), server);
}

QString SalesViewModel::pointLabel(const PointSale& point) const {
    return pointLabelText(point.port, networkOf(point.server), portNameOf(point.port).value_or(QString()));
}

} // namespace qm
