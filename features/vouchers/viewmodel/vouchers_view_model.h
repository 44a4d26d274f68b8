#pragma once

// The hotspot users of the selected router counted by voucher bucket and plan,
// with the rows read kept for the bucket lists.

#include "core/vouchers/voucher_bucket.h"
#include "core/services/router/router_channel.h"

#include <QCoroTask>
#include <QList>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace qm {

class Clock;
class SelectedRouter;

class VouchersViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxPasses = 5;
    static constexpr std::chrono::milliseconds kPassDeadline{90'000};
    static constexpr std::chrono::microseconds kBudget{8'000'000};

    explicit VouchersViewModel(SelectedRouter& router, QObject* parent = nullptr);
    // The router source, the stopwatch's clock (Clock::system() when null) and
    // the selection whose moves clear and recount (none: never).
    explicit VouchersViewModel(RouterBinder router, Clock* clock = nullptr, SelectedRouter* selection = nullptr,
                               QObject* parent = nullptr);

    qint64 total() const { return total_; }
    std::optional<qint64> activeCount() const { return activeCount_; }
    std::optional<qint64> routerCount() const { return routerCount_; }
    qint64 rowsRead() const { return rowsRead_; }
    const QMap<VoucherBucket, qint64>& bucketCounts() const { return bucketCounts_; }
    const QMap<VoucherBucket, QMap<QString, qint64>>& planCounts() const { return planCounts_; }
    const QMap<QString, QStringList>& planProfiles() const { return planProfiles_; }
    // Every distinct user read, in merged read order.
    const QList<BucketVoucher>& rows() const { return rows_; }
    // The router the counts and rows were read from (none before the first load).
    const std::optional<BoundRouter>& rowsRouter() const { return router_; }
    bool isCounting() const { return isCounting_; }
    bool isFirstCount() const { return isFirstCount_; }
    bool isPartial() const { return isPartial_; }
    const QString& progressText() const { return progressText_; }
    const std::optional<QString>& error() const { return error_; }
    // Why the last load did not read to its end, as the router or channel said it (none when it did).
    const std::optional<QString>& failure() const { return failure_; }

    // Counts the router's hotspot users; never fails. Does nothing while a load runs.
    QCoro::Task<> loadCounts();
    // A load that starts after any running one has ended, so what it reads is
    // newer than anything the caller did before.
    QCoro::Task<> loadCountsAfresh();

    qint64 countFor(VoucherBucket bucket) const { return bucketCounts_.value(bucket, 0); }
    bool hasRows() const { return !rows_.isEmpty(); }
    QList<BucketVoucher> rowsFor(VoucherBucket bucket) const;

signals:
    void changed();
    // A load has ended (after its last change notification).
    void loadEnded();

private:
    // The failure's text when a read of the rows failed.
    QCoro::Task<std::optional<QString>> loadByReadingRows(BoundRouter router, std::chrono::milliseconds started);
    // The rows as first read, each user once, with their places; `order` the merged read order.
    void publish(const QList<BucketVoucher>& read, const QHash<QString, qsizetype>& placeOf, const QStringList& order,
                 std::optional<qint64> count, bool partial);
    void clear();
    qint64 elapsedMs(std::chrono::milliseconds started) const;

    RouterBinder bind_;
    // The handle of the last load: the rows handed on carry it.
    std::optional<BoundRouter> router_;
    // A load has started since the view model was made.
    bool loaded_ = false;
    Clock& clock_;
    qint64 total_ = 0;
    std::optional<qint64> activeCount_;
    std::optional<qint64> routerCount_;
    qint64 rowsRead_ = 0;
    QMap<VoucherBucket, qint64> bucketCounts_;
    QMap<VoucherBucket, QMap<QString, qint64>> planCounts_;
    QMap<QString, QStringList> planProfiles_;
    QList<BucketVoucher> rows_;
    bool isCounting_ = false;
    bool isFirstCount_ = false;
    bool isPartial_ = false;
    QString progressText_;
    std::optional<QString> error_;
    std::optional<QString> failure_;
};

} // namespace qm
