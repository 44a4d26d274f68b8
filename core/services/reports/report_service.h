#pragma once

// The day's report counters in the shop's cloud documents: one report per
// router, member, local date and plan. Print runs raise the printed counter.

#include <QCoroTask>
#include <QDate>
#include <QString>

#include <functional>

namespace qm {

class Clock;

namespace cloud {
class DocumentStore;
}

// What a print run needs of the report counters.
class ReportCounters {
public:
    virtual ~ReportCounters() = default;
    // The id of the day's report of this plan, router and member; made when missing.
    virtual QCoro::Task<QString> getOrCreateReportId(QString plan, QString routerId, QString shopId,
                                                     QString username) = 0;
    // Adds `count` to `printed` (to `virtual` when the flag is set), atomically.
    virtual QCoro::Task<> incrementPrinted(bool isVirtual, QString reportId, QString shopId, qint64 count) = 0;
};

class ReportService final : public ReportCounters {
public:
    // Over the given store (the default cloud's documents when none) and clock.
    explicit ReportService(cloud::DocumentStore* store = nullptr, Clock* clock = nullptr);

    QCoro::Task<QString> getOrCreateReportId(QString plan, QString routerId, QString shopId, QString username) override;
    QCoro::Task<> incrementPrinted(bool isVirtual, QString reportId, QString shopId, qint64 count) override;

    static QString reportsPath(const QString& shopId);

private:
    cloud::DocumentStore& store() const;

    cloud::DocumentStore* store_;
    Clock* clock_;
};

} // namespace qm
