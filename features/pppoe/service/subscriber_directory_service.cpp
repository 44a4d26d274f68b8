#include "features/pppoe/service/subscriber_directory_service.h"

#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/repository/pppoe_database.h"
#include "platform/cloud/document_store.h"

namespace qm {

struct SubscriberDirectoryService::State {
    State(std::function<cloud::DocumentStore&()> docs, Clock& c, QString path)
        : documents(std::move(docs)), clock(c),
          db(kFile,
             {QStringLiteral("CREATE TABLE pppoe_subscribers (id INTEGER PRIMARY KEY AUTOINCREMENT, router_id TEXT NOT "
                             "NULL, username TEXT NOT NULL, full_name TEXT, phone TEXT, address TEXT, updated_at "
                             "INTEGER NOT NULL, synced INTEGER NOT NULL DEFAULT 0)"),
              QStringLiteral(
                  "CREATE UNIQUE INDEX idx_pppoe_subscribers_key ON pppoe_subscribers (router_id, username)")},
             std::move(path)) {}

    std::function<cloud::DocumentStore&()> documents;
    Clock& clock;
    PppoeDatabase db;
    // The details an edit was made on, for the catch-up of its entry when its
    // own push did not land (kept for this run only), by router and user name.
    struct Opened {
        qint64 updatedAtMs = 0;
        SubscriberDetails details;
    };
    QHash<QPair<QString, QString>, Opened> opened;
};

namespace subscriber_directory_detail {
namespace {

using State = SubscriberDirectoryService::State;

QVariant rowText(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString)); }

// The entry's document, read and written in one transaction: with `opened`,
// the details the edit left as they were take the cloud's values; without it
// a document saved later than the entry stays as it is. Gives the details the
// document holds after. Its own frame: it may run on past the push limit.
QCoro::Task<SubscriberDetails> putDocument(cloud::DocumentStore& documents, QString path, SubscriberDetails details,
                                           std::optional<SubscriberDetails> opened) {
    SubscriberDetails standing = details;
    cloud::TransactionBody body = [&](cloud::Transaction& tx) -> QCoro::Task<> {
        const cloud::DocumentSnapshot now = co_await tx.get(path);
        standing = details;
        if (now.exists) {
            const SubscriberDetails cloudHas = SubscriberDetails::fromFirestore(now.data);
            if (opened) {
                if (details.fullName == opened->fullName) standing.fullName = cloudHas.fullName;
                if (details.phone == opened->phone) standing.phone = cloudHas.phone;
                if (details.address == opened->address) standing.address = cloudHas.address;
            } else if (cloudHas.updatedAt && details.updatedAt && *cloudHas.updatedAt > *details.updatedAt) {
                standing = cloudHas;
                standing.username = details.username;
                co_return;
            }
        }
        tx.set(path, standing.toFirestore(*details.updatedAt), false);
    };
    co_await documents.runTransaction(body);
    co_return standing;
}

// Writes the entry's document within the push limit, then marks the row it
// came from with what the document holds: a newer save of the same name
// (another updated_at) stays unsynced.
QCoro::Task<> write(std::shared_ptr<State> st, QString routerId, QString docId, SubscriberDetails details,
                    std::optional<SubscriberDetails> opened = std::nullopt) {
    const QDateTime written = details.updatedAt.value_or(st->clock.now());
    details.updatedAt = written;
    const QString path = QStringLiteral("routers/") + routerId + QStringLiteral("/pppoe_subscribers/") + docId;
    QCoro::Task<SubscriberDetails> put = putDocument(st->documents(), path, details, opened);
    const QString what = QStringLiteral("the customer details' cloud write");
    const SubscriberDetails standing =
        co_await withDeadline(st->clock, SubscriberDirectoryService::kPushLimit, std::move(put), what);
    st->db.run(QStringLiteral("UPDATE pppoe_subscribers SET synced = 1, full_name = ?, phone = ?, address = ? WHERE "
                              "router_id = ? AND username = ? AND updated_at = ?"),
               {rowText(standing.fullName), rowText(standing.phone), rowText(standing.address), routerId,
                details.username, written.toMSecsSinceEpoch()});
}

QCoro::Task<> push(std::shared_ptr<State> st, QString routerId, SubscriberDetails details,
                   std::optional<SubscriberDetails> opened) {
    const auto docId = details.docId();
    // A name no document may carry stays on this computer.
    if (!docId) co_return;
    const auto key = qMakePair(routerId, details.username);
    if (opened)
        st->opened.insert(key, State::Opened{details.updatedAt->toMSecsSinceEpoch(), *opened});
    else
        st->opened.remove(key);
    try {
        co_await write(st, routerId, *docId, details, opened);
        const auto kept = st->opened.constFind(key);
        if (kept != st->opened.constEnd() && kept->updatedAtMs == details.updatedAt->toMSecsSinceEpoch())
            st->opened.erase(kept);
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[SubscriberDirectory] sync deferred: ") +
                                          failureText(std::current_exception());
    }
}

} // namespace
} // namespace subscriber_directory_detail

SubscriberDirectoryService::SubscriberDirectoryService(std::function<cloud::DocumentStore&()> documents, Clock& clock,
                                                       QString path)
    : state_(std::make_shared<State>(std::move(documents), clock, std::move(path))) {}

SubscriberDirectoryService::~SubscriberDirectoryService() = default;

QCoro::Task<> SubscriberDirectoryService::save(QString routerId, SubscriberDetails details,
                                               std::optional<SubscriberDetails> opened) {
    if (routerId.isEmpty() || details.username.isEmpty()) co_return;
    // The time the row holds is the one its push marks.
    if (!details.updatedAt) details.updatedAt = state_->clock.now();
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(details.updatedAt->toMSecsSinceEpoch());
    details.updatedAt = at;
    try {
        const QVariantMap row = details.toDb(routerId, at);
        state_->db.run(QStringLiteral("INSERT OR REPLACE INTO pppoe_subscribers (router_id, username, full_name, "
                                      "phone, address, updated_at, synced) VALUES (?,?,?,?,?,?,?)"),
                       {row.value(QStringLiteral("router_id")), row.value(QStringLiteral("username")),
                        row.value(QStringLiteral("full_name")), row.value(QStringLiteral("phone")),
                        row.value(QStringLiteral("address")), row.value(QStringLiteral("updated_at")),
                        row.value(QStringLiteral("synced"))});
    } catch (...) {
        // Nothing stored, nothing pushed; the caller goes on.
        qCDebug(lcPppoe).noquote() << QStringLiteral("[SubscriberDirectory] save failed: ") +
                                          failureText(std::current_exception());
        co_return;
    }
    detach(subscriber_directory_detail::push(state_, routerId, details, std::move(opened)),
           QStringLiteral("SubscriberDirectory"));
}

QCoro::Task<QHash<QString, SubscriberDetails>> SubscriberDirectoryService::all(QString routerId) {
    QHash<QString, SubscriberDetails> map;
    if (routerId.isEmpty()) co_return map;
    try {
        QSqlQuery q = state_->db.run(QStringLiteral("SELECT * FROM pppoe_subscribers WHERE router_id = ?"), {routerId});
        while (q.next()) {
            const SubscriberDetails d = SubscriberDetails::fromDb(PppoeDatabase::rowOf(q));
            map.insert(d.username, d);
        }
        map.remove(QString());
    } catch (...) {
        // The subscribers are then shown with what their comments hold.
        qCDebug(lcPppoe).noquote() << QStringLiteral("[SubscriberDirectory] read failed: ") +
                                          failureText(std::current_exception());
        map.clear();
    }
    co_return map;
}

QCoro::Task<int> SubscriberDirectoryService::syncPending(QString routerId) {
    if (routerId.isEmpty()) co_return 0;
    const std::shared_ptr<State> st = state_;
    QList<SubscriberDetails> rows;
    try {
        QSqlQuery q =
            st->db.run(QStringLiteral("SELECT * FROM pppoe_subscribers WHERE router_id = ? AND synced = 0 LIMIT ?"),
                       {routerId, kCatchUpLimit});
        while (q.next()) rows << SubscriberDetails::fromDb(PppoeDatabase::rowOf(q));
    } catch (...) {
        qCDebug(lcPppoe).noquote() << QStringLiteral("[SubscriberDirectory] syncPending failed: ") +
                                          failureText(std::current_exception());
        co_return 0;
    }
    int pushed = 0;
    for (const SubscriberDetails& d : rows) {
        const auto docId = d.docId();
        // Kept local; the entries after it still go.
        if (!docId) continue;
        // An edit whose own push did not land still writes only what it changed.
        const auto key = qMakePair(routerId, d.username);
        std::optional<SubscriberDetails> opened;
        const auto kept = st->opened.constFind(key);
        if (kept != st->opened.constEnd() && d.updatedAt && kept->updatedAtMs == d.updatedAt->toMSecsSinceEpoch())
            opened = kept->details;
        try {
            co_await subscriber_directory_detail::write(st, routerId, *docId, d, opened);
        } catch (...) {
            // The entries after it wait for the next catch-up.
            break;
        }
        if (opened) st->opened.remove(key);
        ++pushed;
    }
    co_return pushed;
}

} // namespace qm
