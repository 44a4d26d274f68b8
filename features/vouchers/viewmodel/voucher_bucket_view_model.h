#pragma once

// The list of one voucher bucket for the inventory: read from the router by
// the bucket's own query or handed over from a full count; search, plan
// filter, sort, selection, the own-batch narrowing of a staff member's
// virtual list, the detail of single codes, data use and the bulk delete.

#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/router_screen_deps.h"
#include "core/services/membership/voucher_ownership.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/vouchers/model/voucher_detail.h"
#include "features/vouchers/model/voucher_sort.h"
#include "features/vouchers/model/voucher_usage.h"
#include "core/services/router/router_channel.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

class Clock;
class SelectedRouter;
class SalesPort;
class Timer;

// What the voucher screens' view models reach outside themselves (the list
// resets and reloads when the selection moves).
struct VoucherListDeps : RouterScreenDeps {
    std::function<bool(ShopScreen)> isHidden = [](ShopScreen s) { return signedOutStanding().isHidden(s); };
};

class VoucherBucketViewModel : public QObject {
    Q_OBJECT
public:
    // Error sentinel: the own-batch narrowing could not be done.
    static inline const QString kOwnershipFailed = QStringLiteral("qm:ownership-failed");
    // Detail error sentinel: the code is no longer on the router.
    static inline const QString kNotFound = QStringLiteral("qm:not-found");
    static constexpr std::chrono::milliseconds kSearchDebounce{250};
    static constexpr std::chrono::milliseconds kUsageDeadline{20'000};
    static constexpr int kUsageChunk = 50;
    static constexpr int kUsagePasses = 3;
    static constexpr int kAutoUsageLimit = 200;

    using Reseed = std::function<QCoro::Task<>()>;

    // Over the router session and the member's standing (which outlives this).
    VoucherBucketViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                           QObject* parent = nullptr);
    explicit VoucherBucketViewModel(VoucherListDeps deps, QObject* parent = nullptr);
    ~VoucherBucketViewModel() override;

    // --- state ---
    VoucherBucket bucket() const { return bucket_; }
    // The rows in sort order, and those the search and filter let through;
    // views valid until the list next changes.
    VoucherRows rows() const { return VoucherRows(rows_, *order_); }
    VoucherRows visible() const { return VoucherRows(rows_, *shown_); }
    bool seeded() const { return seeded_; }
    bool hasReseed() const { return static_cast<bool>(reseed_); }
    bool isLoading() const { return isLoading_; }
    const QString& progressText() const { return progressText_; }
    const std::optional<QString>& error() const { return error_; }
    const QString& search() const { return search_; }
    VoucherSort sort() const { return sort_; }
    const VoucherFilter& filter() const { return filter_; }
    bool mineOnly() const { return mineOnly_; }
    std::optional<qint64> ownCount() const { return ownCount_; }
    const QSet<QString>& selected() const { return selected_; }
    // Position of the code's first row as received; -1 when absent.
    qint64 creationRank(const BucketVoucher& row) const { return readOrder_.value(row.name, -1); }

    // --- list ---
    void startScreen();
    // `from` is the router the rows were read from (the selected one now when none).
    void showSeeded(VoucherBucket bucket, QList<BucketVoucher> rows, Reseed reseed = {},
                    std::optional<BoundRouter> from = std::nullopt);
    // The router the list was read from (none before the first list).
    const std::optional<BoundRouter>& listRouter() const { return listRouter_; }
    QCoro::Task<> loadFromRouter(VoucherBucket bucket);
    static bool supportsDirectRead(VoucherBucket bucket);
    QCoro::Task<> refresh();
    void setSearch(const QString& text);
    void setFilter(VoucherFilter filter);
    void clearFilters();
    void setSort(VoucherSort sort);
    // The distinct plan labels of the rows, sorted by code units.
    QStringList plans() const;
    void clearSelection();
    // The selection becomes exactly these codes.
    void setSelection(QSet<QString> codes);

    // --- detail ---
    QCoro::Task<> loadDetail(QString code);
    std::optional<VoucherDetail> detailFor(const QString& code) const;
    std::optional<QString> detailErrorFor(const QString& code) const;
    bool isDetailLoading(const QString& code) const { return detailsLoading_.contains(code); }
    void forgetDetail(const QString& code);

    // --- data use ---
    const QHash<QString, VoucherUsage>& usage() const { return usage_; }
    bool usageReading() const { return usageReading_; }
    bool usageIncomplete() const { return usageIncomplete_; }
    bool usageStale() const { return usageStale_; }
    qint64 usageGeneration() const { return usageGeneration_; }
    QCoro::Task<bool> readUsage(std::optional<int> limit = std::nullopt);
    QCoro::Task<bool> autoReadUsage();
    std::optional<VoucherUsage> usageOf(const QString& code) const;
    bool isUsagePending(const QString& code) const;
    std::optional<double> usageProgress() const;

    // --- delete ---
    // The selected visible rows, or every visible row when nothing is selected.
    QList<BucketVoucher> deleteTargets() const;
    // What a delete's question names: its targets and the router they were listed on.
    struct DeleteAsked {
        QList<BucketVoucher> targets;
        std::optional<BoundRouter> router;
    };
    DeleteAsked deleteAsked() const { return DeleteAsked{deleteTargets(), listHandle()}; }
    // With `asked`, deletes what the question named, on its router, or nothing once another is selected.
    QCoro::Task<bool> executeSmartDelete(std::optional<DeleteAsked> asked = std::nullopt);

signals:
    void changed();

private:
    enum class ChunkOutcome { rows, gone, failed };
    struct ChunkRead {
        ChunkOutcome outcome = ChunkOutcome::failed;
        RouterRows rows;
    };

    // The list's own router (the selected one before any list); none without one.
    std::optional<BoundRouter> listHandle() const;
    // Another router was selected: what was read from the old one goes, and the list is read again.
    void resetForSwitch();
    void notify() { emit changed(); }
    void leaveBucket();
    void clearUsage();
    void replaceRows(QList<BucketVoucher> rows);
    void sortAll();
    void applyFilters();
    void closeForOwnership();
    void finishLoad();
    QCoro::Task<QList<BucketVoucher>> keepOwn(QString routerId, QList<BucketVoucher> rows);
    QCoro::Task<ChunkRead> readUsageChunk(BoundRouter router, QStringList codes);
    void endUsageRead(qint64 generation);

    VoucherListDeps deps_;
    Clock& clock_;
    std::unique_ptr<Timer> searchTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    VoucherBucket bucket_ = VoucherBucket::virtual_;
    // Held once, as received, and only read: each key points at its row.
    QList<BucketVoucher> rows_;
    std::vector<VoucherSortKey> keys_; // by place in rows_
    VoucherSortIndex index_;           // of keys_: every order of the rows, kept until they change
    // Places in sort order, and of them those the search and filter let
    // through (order_ itself when nothing narrows); never null.
    SharedPlaces order_ = std::make_shared<const VoucherPlaces>();
    SharedPlaces shown_ = order_;
    QHash<QString, qint64> readOrder_;
    bool seeded_ = false;
    Reseed reseed_;
    bool isLoading_ = false;
    QString progressText_;
    std::optional<QString> error_;
    QString search_;
    VoucherSort sort_ = VoucherSort::newest;
    VoucherFilter filter_;
    bool mineOnly_ = false;
    std::optional<qint64> ownCount_;
    QSet<QString> selected_;
    QHash<QString, VoucherDetail> details_;
    QSet<QString> detailsLoading_;
    QHash<QString, QString> detailErrors_;
    std::shared_ptr<BatchOwnerSession> ownerSession_ = std::make_shared<BatchOwnerSession>();
    // Bumped by every change of the list's filling; a read that was overtaken applies nothing.
    qint64 listGeneration_ = 0;
    // The handle the list was read with: every write and read built from it goes through it.
    std::optional<BoundRouter> listRouter_;
    // The text of a delete stopped by a switch, kept over the readings of the new router's list.
    std::optional<QString> stopNotice_;

    QHash<QString, VoucherUsage> usage_;
    bool usageReading_ = false;
    QSet<QString> usagePending_;
    qint64 usageTotal_ = 0;
    qint64 usageDone_ = 0;
    bool usageIncomplete_ = false;
    qint64 usageGeneration_ = 0;
    std::optional<QSet<QString>> autoUsageCodes_;
    bool usageStale_ = true;
};

} // namespace qm
