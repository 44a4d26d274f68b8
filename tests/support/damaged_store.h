#pragma once

// A shop's embedded store as a day of trade leaves it (a shop, its routers and
// members, sign-in accounts, sales), and the damage a power cut, a full disk or
// a bad copy does to its file.

#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "platform/cloud/embedded/store_key.h"

#include <QFile>
#include <QString>
#include <QVariantMap>

#include <map>

namespace qm::test {

struct ShopStoreContents {
    int routers = 3;
    int members = 4;
    int sales = 3000;
};

// The path and data of every document written, for comparison after a recovery.
using WrittenDocuments = std::map<QString, QVariantMap>;

inline QString saleBatchPath(int router, int sale) {
    return QStringLiteral("routers/r%1/sales/batch_%2").arg(router).arg(1765800000000LL + sale * 61000LL);
}

// Fills the store at `file` (its key in the key file beside it) and closes it.
inline WrittenDocuments writeShopStore(const QString& file, ShopStoreContents c = {}) {
    WrittenDocuments written;
    cloud::FileStoreKey(cloud::EmbeddedCloud::keyFilePathFor(file)).key();
    cloud::EmbeddedCloud store(cloud::EmbeddedCloud::Options{file, nullptr, 1000});
    auto& docs = store.embeddedDocuments();
    const auto put = [&](cloud::WriteBatch& batch, const QString& path, const QVariantMap& data) {
        batch.set(path, data);
        written[path] = data;
    };
    cloud::WriteBatch shop;
    put(shop, QStringLiteral("shops/S"),
        {{"name", "Golden Wi-Fi"}, {"owner_id", "owner-uid"}, {"allowed_users", QVariantList{"owner-uid"}}});
    for (int m = 0; m < c.members; ++m)
        put(shop, QStringLiteral("shops/S/users/member-%1").arg(m),
            {{"role", m == 0 ? "admin" : "user"},
             {"name", QStringLiteral("Member %1").arg(m)},
             {"email", QStringLiteral("member%1@example.com").arg(m)},
             {"is_banned", false}});
    for (int r = 0; r < c.routers; ++r)
        put(shop, QStringLiteral("routers/r%1").arg(r),
            {{"shop_id", "S"},
             {"name", QStringLiteral("Router %1").arg(r)},
             {"router_ip", QStringLiteral("10.5.50.%1").arg(r + 1)},
             {"username", "admin"},
             {"password", QStringLiteral("router-pass-%1").arg(r)},
             {"serial_number", QStringLiteral("SN-%1").arg(r)},
             {"created_at", "2026-12-01 09:00:00"}});
    docs.commitTrusted(shop);
    // Sales a batch at a time, as a day's trade writes them.
    cloud::WriteBatch batch;
    for (int s = 0; s < c.sales; ++s) {
        const int router = s % c.routers;
        put(batch, saleBatchPath(router, s),
            {{"router_id", QStringLiteral("r%1").arg(router)},
             {"shop_id", "S"},
             {"creator_email", QStringLiteral("member%1@example.com").arg(s % c.members)},
             {"plan_name", s % 2 ? "Day Pass" : "Week"},
             {"unit_price", 500 + (s % 7) * 100},
             {"quantity", 1 + s % 5},
             {"total", (500 + (s % 7) * 100) * (1 + s % 5)},
             {"created_at",
              QStringLiteral("2026-12-%1 10:%2:00").arg(1 + s % 28).arg(s % 60, 2, 10, QLatin1Char('0'))}});
        if (batch.ops().size() >= 50) {
            docs.commitTrusted(batch);
            batch = cloud::WriteBatch();
        }
    }
    if (!batch.empty()) docs.commitTrusted(batch);
    return written;
}

// Cuts the file to `fraction` of its size, as a power cut or a full disk leaves it.
inline bool cutFile(const QString& file, double fraction) {
    QFile f(file);
    return f.resize(qint64(double(f.size()) * fraction));
}

inline QByteArray fileBytes(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace qm::test
