#pragma once

// The seams features lend each other through `FeatureEntries::provide`, by name
// and call shape, for a feature that does not link the one that draws it.

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace qm {

class MemberSession;
class RouterModel;

namespace seams {

// The device reset confirmation (profile): the sign-in page and the dashboard open it.
inline const QString kDeviceReset = QStringLiteral("deviceReset");
using DeviceReset = QCoro::Task<>(QWidget* page, MemberSession* auth, std::function<void()> leave);

// The router password dialog over the app's router session (router).
inline const QString kChangeRouterPassword = QStringLiteral("changeRouterPassword");
using ChangeRouterPassword = void(QWidget* context, RouterModel router);

// A new plan's editor in the phone frame, until it closes (plans).
inline const QString kPlanEditor = QStringLiteral("planEditor");
// The narrow print history over the app's history (printer).
inline const QString kPrintHistorySheet = QStringLiteral("printHistorySheet");
// The member's own voucher credit, as the desktop dialog and as the narrow sheet (admin).
inline const QString kOwnCreditDialog = QStringLiteral("ownCreditDialog");
inline const QString kOwnCreditSheet = QStringLiteral("ownCreditSheet");
using OpenOver = QCoro::Task<>(QWidget* context);

// What voucher creation asks of the dashboard (dashboard): the tab to show
// (2, the printer's) and the batches it wants printed, as (count, plan).
inline const QString kDashboardTab = QStringLiteral("dashboardTab");
using DashboardTab = void(int index);
inline const QString kDashboardPrint = QStringLiteral("dashboardPrint");
using DashboardPrint = void(QList<std::pair<int, QString>> batches);

// Each feature's re-read of the sale-tracking flag, after the switch changed it.
inline const QString kRefreshSaleFlag = QStringLiteral("refreshSaleFlag");
using RefreshSaleFlag = QCoro::Task<>();

// The running package's version, without the build number (the app).
inline const QString kPackageVersion = QStringLiteral("packageVersion");
using PackageVersion = QCoro::Task<QString>();

// The signed-in session as features that do not link auth and home read it (the app).
inline const QString kStoredRouterId = QStringLiteral("storedRouterId");
inline const QString kStoredShopId = QStringLiteral("storedShopId");
using StoredId = std::optional<QString>();
inline const QString kIsShopAdmin = QStringLiteral("isShopAdmin");
using IsShopAdmin = bool();
// The member's name; none when signed out or unnamed.
inline const QString kMemberName = QStringLiteral("memberName");
using MemberName = std::optional<QString>();
// The member's uid, empty when signed out.
inline const QString kMemberUid = QStringLiteral("memberUid");
using MemberUid = QString();
// The member's e-mail; none when signed out or without one.
inline const QString kMemberEmail = QStringLiteral("memberEmail");
using MemberEmail = std::optional<QString>();
inline const QString kShopName = QStringLiteral("shopName");
using ShopName = QString();

} // namespace seams
} // namespace qm
