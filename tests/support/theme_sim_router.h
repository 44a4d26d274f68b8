#pragma once

#include "tools/routersim/sim_router.h"

#include <QString>
#include <QStringList>

namespace qm::test {

// A router the theme reaches over SSH: its files, the "admin" login with the
// password, and hotspot profiles serving "hotspot".
inline void addThemeRouter(sim::SimRouter& router, const QString& password,
                           const QStringList& profiles = {QStringLiteral("hsprof1")}) {
    router.defineMenu(QStringLiteral("/file"));
    router.defineMenu(QStringLiteral("/user"));
    router.addItem(QStringLiteral("/user"),
                   {{QStringLiteral("name"), QStringLiteral("admin")}, {QStringLiteral("password"), password}});
    router.defineMenu(QStringLiteral("/ip/hotspot/profile"));
    for (const QString& p : profiles)
        router.addItem(QStringLiteral("/ip/hotspot/profile"),
                       {{QStringLiteral("name"), p}, {QStringLiteral("html-directory"), QStringLiteral("hotspot")}});
}

} // namespace qm::test
