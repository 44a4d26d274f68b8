#pragma once

// The PPPoE payments on this computer ("pppoe_sales.db") and their push to
// routers/<router>/pppoe_sales/<id>. A payment is stored first; the push runs
// unawaited and waits 8 s at most on the clock, and a failed one waits for the
// next catch-up.

#include "features/pppoe/repository/pppoe_sale_store.h"

#include <chrono>
#include <functional>
#include <memory>

namespace qm {

class Clock;
namespace cloud {
class DocumentStore;
}

class PppoeSaleService final : public PppoeSaleStore {
public:
    static constexpr std::chrono::milliseconds kPushLimit{8'000};
    static constexpr int kCatchUpLimit = 200;
    static inline const QString kFile = QStringLiteral("pppoe_sales.db");

    // The cloud's document store at each push; `path` names the database file
    // (the databases folder's "pppoe_sales.db" when empty).
    PppoeSaleService(std::function<cloud::DocumentStore&()> documents, Clock& clock, QString path = QString());
    ~PppoeSaleService() override;

    QCoro::Task<PppoeSale> record(PppoeSale sale) override;
    QCoro::Task<QList<PppoeSale>> list(QString routerId, std::optional<QDate> from, std::optional<QDate> to) override;
    QCoro::Task<QList<PppoeSaleGroup>> totals(QString routerId, std::optional<QDate> from,
                                              std::optional<QDate> to) override;
    QCoro::Task<int> pendingCount(QString routerId) override;
    QCoro::Task<int> syncPending(QString routerId) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace qm
