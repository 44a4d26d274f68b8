#include "features/pppoe/service/pppoe_sale_service.h"

#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/repository/pppoe_database.h"
#include "platform/cloud/document_store.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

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

// The field naming who wrote a payment's document.
constexpr const char* kWriterField = "writer";
// How many ids past its own a payment tries before it waits for the next catch-up.
constexpr qint64 kIdsTried = 50;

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

// The number of this computer's rows of the subscriber stored in the same
// millisecond before the row: its document id starts past theirs.
qint64 earlierOf(State& st, qint64 rowId, const PppoeSale& sale) {
    QSqlQuery q = st.db.run(QStringLiteral("SELECT COUNT(*) FROM pppoe_sales WHERE router_id = ? AND subscriber = ? "
                                           "AND created_at = ? AND id < ?"),
                            {PppoeDatabase::text(sale.routerId), PppoeDatabase::text(sale.subscriber),
                             sale.createdAt.toMSecsSinceEpoch(), rowId});
    return q.next() ? q.value(0).toLongLong() : 0;
}

// Who wrote a payment's document: this database's own number and the row's
// id, so a payment another computer took in the same millisecond is never
// taken for this one's. The number is made once and kept in the file.
QString writerOf(State& st, qint64 rowId) {
    QSqlQuery q = st.db.run(QStringLiteral("PRAGMA application_id"));
    qint64 own = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    if (own == 0) {
        own = QRandomGenerator::system()->bounded(1, std::numeric_limits<int>::max());
        st.db.run(QStringLiteral("PRAGMA application_id = %1").arg(own));
    }
    return QString::number(own, 36) + QLatin1Char('.') + QString::number(rowId);
}

// A stored document that is this payment's own: written by this row, or by
// an earlier version (no writer) with the same fields.
bool ownDocument(const cloud::DocumentSnapshot& doc, const QVariantMap& data, const QString& writer) {
    const QVariant by = doc.data.value(QString::fromLatin1(kWriterField));
    if (by.isValid() && !by.isNull()) return by.toString() == writer;
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        if (it.key() != QLatin1String(kWriterField) && doc.data.value(it.key()).toString() != it.value().toString())
            return false;
    return true;
}

// Writes the sale's document within the push limit, then marks its row: under
// the first id past the earlier rows of its millisecond that no other
// payment's document holds. Returns the id.
QCoro::Task<QString> write(std::shared_ptr<State> st, qint64 rowId, PppoeSale sale) {
    const QString base = QStringLiteral("routers/") + sale.routerId + QStringLiteral("/pppoe_sales/");
    const qint64 earlier = earlierOf(*st, rowId, sale);
    const QString writer = writerOf(*st, rowId);
    QVariantMap data = sale.toFirestore();
    data.insert(QString::fromLatin1(kWriterField), writer);
    auto chosen = std::make_shared<QString>();
    const cloud::TransactionBody body = [base, earlier, sale, data, writer,
                                         chosen](cloud::Transaction& tx) -> QCoro::Task<> {
        for (qint64 n = earlier; n < earlier + kIdsTried; ++n) {
            const QString id = sale.docId(n);
            const cloud::DocumentSnapshot doc = co_await tx.get(base + id);
            if (doc.exists && !ownDocument(doc, data, writer)) continue;
            tx.set(base + id, data);
            *chosen = id;
            co_return;
        }
        throw AppException(QStringLiteral("Every id of this payment's moment is taken."));
    };
    const QString what = QStringLiteral("the payment's cloud write");
    QCoro::Task<> run = st->documents().runTransaction(body);
    co_await withDeadline(st->clock, PppoeSaleService::kPushLimit, std::move(run), what);
    st->db.run(QStringLiteral("UPDATE pppoe_sales SET synced = 1 WHERE id = ?"), {rowId});
    co_return *chosen;
}

QCoro::Task<> push(std::shared_ptr<State> st, qint64 rowId, PppoeSale sale) {
    if (sale.routerId.isEmpty()) co_return;
    QString id = sale.docId(0);
    try {
        id = co_await write(st, rowId, sale);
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
