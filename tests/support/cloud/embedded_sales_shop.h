#pragma once

// The embedded cloud with its access rules, for the flows that write sales: a
// shop whose router tracks sales, one member of it signed in with the given
// permissions, and the sales service over that cloud.

#include "core/services/sales/sales_service.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/test_support.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace qm::test {

struct EmbeddedSalesShop {
    EmbeddedSalesShop(Clock& clock, const QVariantList& permissions, const QString& shopId, const QString& routerId)
        : shop(shopId), router(routerId) {
        cloud = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
        const QString owner =
            run(cloud->accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word"))).uid;
        run(cloud->accounts().signOut());
        const QString member = run(cloud->accounts().signUp(email, QStringLiteral("pass-word"))).uid;
        cloud::WriteBatch b;
        b.set(QStringLiteral("shops/") + shop,
              {{QStringLiteral("owner_id"), owner}, {QStringLiteral("allowed_users"), QVariantList{owner, member}}});
        b.set(QStringLiteral("shops/") + shop + QStringLiteral("/users/") + member,
              {{QStringLiteral("role"), QStringLiteral("user")},
               {QStringLiteral("email"), email},
               {QStringLiteral("permissions"), permissions}});
        b.set(QStringLiteral("routers/") + router, {{QStringLiteral("shop_id"), shop},
                                                    {QStringLiteral("name"), router},
                                                    {QStringLiteral("sale_tracking_enabled"), true}});
        cloud->embeddedDocuments().commitTrusted(b);
        sales = std::make_unique<SalesService>(cloud->documents(), clock, [c = cloud.get()] {
            const auto user = c->accounts().currentUser();
            return user ? std::optional<QString>(user->email) : std::nullopt;
        });
        drainEvents();
    }

    // The sale as its writer reads it back (a seller reads its own sales).
    std::optional<QVariantMap> sale(const QString& batchId) {
        const auto snap =
            run(cloud->documents().get(QStringLiteral("routers/") + router + QStringLiteral("/sales/") + batchId));
        if (!snap.exists) return std::nullopt;
        return snap.data;
    }

    QTemporaryDir dir;
    const QString email = QStringLiteral("seller@shop.test");
    QString shop;
    QString router;
    std::shared_ptr<cloud::EmbeddedCloud> cloud;
    std::unique_ptr<SalesService> sales;
};

} // namespace qm::test
