#include "features/pppoe/service/pppoe_sale_service.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/repository/pppoe_database.h"
#include "platform/cloud/document_store.h"

#include <algorithm>

namespace qm {

struct PppoeSaleService::State {
    State(std::function<cloud::DocumentStore&()> docs, Clock& c, QString path)
        : documents(std::move(docs)), clock(c),
          db(kFile,
             {QStringLiteral("CREATE TABLE pppoe_sales (id INTEGER PRIMARY KEY AUTOINCREMENT, router_id TEXT NOT NULL, "
                             "subscriber TEXT NOT NULL, plan_name TEXT NOT NULL, unit_price INTEGER NOT NULL DEFAULT "
                             "0, cycles INTEGER NOT NULL DEFAULT 1, amount INTEGER NOT NULL DEFAULT 0, action TEXT NOT "
                             "NULL, created_at INTEGER NOT NULL, operator_email TEXT, synced INTEGER NOT NULL DEFAULT "
                             "0)"),
              QStringLiteral("CREATE INDEX idx_pppoe_sales_router ON pppoe_sales (router_id, created_at DESC)")},
             std::move(path)) {}

    std::function<cloud::DocumentStore&()> documents;
    Clock& clock;
    PppoeDatabase db;
};

namespace pppoe_sale_service_detail {
namespace {

using State = PppoeSaleService::State;

// "router_id = ?" and the period's bounds: from the first millisecond of the
// first day to before the first millisecond of the day after the last.
QString periodWhere(const QString& routerId, const std::optional<QDate>& from, const std::optional<QDate>& to,
                    QVariantList& values) {
    QString where = QStringLiteral("router_id = ?");
    values << PppoeDatabase::text(routerId);
    if (from) {
        where += QStringLiteral(" AND created_at >= ?");
        values << from->startOfDay().toMSecsSinceEpoch();
    }
    if (to) {
        where += QStringLiteral(" AND created_at < ?");
        values << to->addDays(1).startOfDay().toMSecsSinceEpoch();
    }
    return where;
}

// The document id of the row: payments of one subscriber stored in the same
// millisecond are told apart by their order.
QString docIdOf(State& st, qint64 rowId, const PppoeSale& sale) {
    QSqlQuery q = st.db.run(QStringLiteral("SELECT COUNT(*) FROM pppoe_sales WHERE router_id = ? AND subscriber = ? "
                                           "AND created_at = ? AND id < ?"),
                            {PppoeDatabase::text(sale.routerId), PppoeDatabase::text(sale.subscriber),
                             sale.createdAt.toMSecsSinceEpoch(), rowId});
    return sale.docId(q.next() ? q.value(0).toLongLong() : 0);
}

// Writes the sale's document within the push limit, then marks its row.
QCoro::Task<> write(std::shared_ptr<State> st, qint64 rowId, PppoeSale sale) {
    const QString path =
        QStringLiteral("routers/") + sale.routerId + QStringLiteral("/pppoe_sales/") + docIdOf(*st, rowId, sale);
    const QVariantMap data = sale.toFirestore();
    QCoro::Task<> set = st->documents().set(path, data, false);
    const QString what = QStringLiteral("the payment's cloud write");
    co_await withDeadline(st->clock, PppoeSaleService::kPushLimit, std::move(set), what);
    st->db.run(QStringLiteral("UPDATE pppoe_sales SET synced = 1 WHERE id = ?"), {rowId});
}

QCoro::Task<> push(std::shared_ptr<State> st, qint64 rowId, PppoeSale sale) {
    if (sale.routerId.isEmpty()) co_return;
    QString id;
    try {
        id = docIdOf(*st, rowId, sale);
        co_await write(st, rowId, sale);
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSaleService] pushed ") + id;
    } catch (...) {
        // Left unsynced: the next catch-up pushes it.
        qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSaleService] sync deferred for %1: %2")
                                          .arg(id, failureText(std::current_exception()));
    }
}

} // namespace
} // namespace pppoe_sale_service_detail

PppoeSaleService::PppoeSaleService(std::function<cloud::DocumentStore&()> documents, Clock& clock, QString path)
    : state_(std::make_shared<State>(std::move(documents), clock, std::move(path))) {}

PppoeSaleService::~PppoeSaleService() = default;

QCoro::Task<PppoeSale> PppoeSaleService::record(PppoeSale sale) {
    const QVariantMap row = sale.toDb();
    static const QStringList columns{QStringLiteral("router_id"),      QStringLiteral("subscriber"),
                                     QStringLiteral("plan_name"),      QStringLiteral("unit_price"),
                                     QStringLiteral("cycles"),         QStringLiteral("amount"),
                                     QStringLiteral("action"),         QStringLiteral("created_at"),
                                     QStringLiteral("operator_email"), QStringLiteral("synced")};
    QVariantList values;
    for (const QString& c : columns) values << row.value(c);
    QSqlQuery q = state_->db.run(QStringLiteral("INSERT INTO pppoe_sales (") + columns.join(QLatin1Char(',')) +
                                     QStringLiteral(") VALUES (?,?,?,?,?,?,?,?,?,?)"),
                                 values);
    const qint64 rowId = q.lastInsertId().toLongLong();
    PppoeSale stored = sale;
    stored.synced = false;
    detach(pppoe_sale_service_detail::push(state_, rowId, stored), QStringLiteral("PppoeSaleService"));
    co_return stored;
}

QCoro::Task<QList<PppoeSale>> PppoeSaleService::list(QString routerId, std::optional<QDate> from,
                                                     std::optional<QDate> to) {
    QVariantList values;
    const QString where = pppoe_sale_service_detail::periodWhere(routerId, from, to, values);
    values << kListLimit;
    QSqlQuery q = state_->db.run(QStringLiteral("SELECT * FROM pppoe_sales WHERE ") + where +
                                     QStringLiteral(" ORDER BY created_at DESC LIMIT ?"),
                                 values);
    QList<PppoeSale> sales;
    while (q.next()) sales << PppoeSale::fromDb(PppoeDatabase::rowOf(q));
    co_return sales;
}

QCoro::Task<QList<PppoeSaleGroup>> PppoeSaleService::totals(QString routerId, std::optional<QDate> from,
                                                            std::optional<QDate> to) {
    QVariantList values;
    const QString where = pppoe_sale_service_detail::periodWhere(routerId, from, to, values);
    QSqlQuery q = state_->db.run(QStringLiteral("SELECT plan_name, action, COUNT(*), COALESCE(SUM(amount), 0) FROM "
                                                "pppoe_sales WHERE ") +
                                     where + QStringLiteral(" GROUP BY plan_name, action"),
                                 values);
    QList<PppoeSaleGroup> groups;
    while (q.next()) {
        const QString plan = q.value(0).toString();
        const SaleAction action = saleActionFromWire(q.value(1).toString());
        // Kinds whose wire text differs but reads the same fall together.
        auto same = std::find_if(groups.begin(), groups.end(),
                                 [&](const PppoeSaleGroup& g) { return g.planName == plan && g.action == action; });
        if (same == groups.end()) {
            groups << PppoeSaleGroup{plan, action, q.value(2).toLongLong(), q.value(3).toLongLong()};
        } else {
            same->count += q.value(2).toLongLong();
            same->amount += q.value(3).toLongLong();
        }
    }
    co_return groups;
}

QCoro::Task<int> PppoeSaleService::pendingCount(QString routerId) {
    QSqlQuery q =
        state_->db.run(QStringLiteral("SELECT COUNT(*) c FROM pppoe_sales WHERE router_id = ? AND synced = 0"),
                       {PppoeDatabase::text(routerId)});
    co_return q.next() ? q.value(0).toInt() : 0;
}

QCoro::Task<int> PppoeSaleService::syncPending(QString routerId) {
    if (routerId.isEmpty()) co_return 0;
    const std::shared_ptr<State> st = state_;
    QSqlQuery q = st->db.run(QStringLiteral("SELECT * FROM pppoe_sales WHERE router_id = ? AND synced = 0 LIMIT ?"),
                             {routerId, kCatchUpLimit});
    QList<QPair<qint64, PppoeSale>> rows;
    while (q.next()) {
        const QVariantMap row = PppoeDatabase::rowOf(q);
        const QVariant id = row.value(QStringLiteral("id"));
        if (id.isNull()) continue;
        rows.append({id.toLongLong(), PppoeSale::fromDb(row)});
    }
    q.finish();
    int pushed = 0;
    for (const auto& [rowId, sale] : rows) {
        PppoeSale under = sale;
        under.routerId = routerId;
        try {
            co_await pppoe_sale_service_detail::write(st, rowId, under);
        } catch (...) {
            // The rows after it wait for the next catch-up.
            qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSaleService] %1 of %2 pushed, stopping: %3")
                                              .arg(pushed)
                                              .arg(rows.size())
                                              .arg(failureText(std::current_exception()));
            break;
        }
        ++pushed;
    }
    co_return pushed;
}

} // namespace qm
