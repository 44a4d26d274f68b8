#include "core/services/router/router_model.h"
#include "core/utils/app_exception.h"

#include <gtest/gtest.h>

using qm::ChannelMode;
using qm::RouterModel;

namespace {

const QDateTime kReadAt(QDate(2026, 12, 14), QTime(10, 0));

QVariantMap cloudDoc() {
    return {{QStringLiteral("shop_id"), QStringLiteral("s1")},
            {QStringLiteral("name"), QStringLiteral("Tower")},
            {QStringLiteral("router_ip"), QStringLiteral("192.168.88.1/24")},
            {QStringLiteral("remote_ip"), QVariant()},
            {QStringLiteral("allowed_ip"), QStringLiteral("10.8.0.7/32")},
            {QStringLiteral("username"), QStringLiteral("admin")},
            {QStringLiteral("password"), QStringLiteral("pw")},
            {QStringLiteral("serial_number"), QStringLiteral("HE1234")},
            {QStringLiteral("hardware_model"), QStringLiteral("hAP ax2")},
            {QStringLiteral("auto_delete_interval"), QStringLiteral("1d")},
            {QStringLiteral("created_at"), QStringLiteral("2026-03-01T08:30:00.000")}};
}

} // namespace

TEST(RouterModel, ReadsCloudDefaults) {
    const RouterModel r = RouterModel::fromMap(QStringLiteral("r1"), cloudDoc(), kReadAt);
    EXPECT_EQ(r.id, QStringLiteral("r1"));
    EXPECT_TRUE(r.isActive);
    EXPECT_TRUE(r.lockoutEnabled);
    EXPECT_FALSE(r.blockRouterSharing);
    EXPECT_FALSE(r.remoteIp);
    EXPECT_EQ(r.autoDeleteInterval.wire(), QStringLiteral("1d"));
    EXPECT_EQ(r.createdAt, QDateTime(QDate(2026, 3, 1), QTime(8, 30)));
    EXPECT_FALSE(r.mode);
}

TEST(RouterModel, FieldReadingRules) {
    struct Case {
        const char* key;
        QVariant value;
        std::function<bool(const RouterModel&)> check;
    };
    const std::vector<Case> cases = {
        {"lockout_enabled", false, [](const RouterModel& r) { return !r.lockoutEnabled; }},
        {"lockout_enabled", QStringLiteral("false"), [](const RouterModel& r) { return r.lockoutEnabled; }},
        {"block_router_sharing", true, [](const RouterModel& r) { return r.blockRouterSharing; }},
        {"block_router_sharing", 1, [](const RouterModel& r) { return !r.blockRouterSharing; }},
        {"hardware_model", QStringLiteral("   "), [](const RouterModel& r) { return r.hardwareModel == "unknown"; }},
        {"hardware_model", QString(), [](const RouterModel& r) { return r.hardwareModel == "unknown"; }},
        {"shop_name", QStringLiteral("  Golden Net  "),
         [](const RouterModel& r) { return r.shopName == "Golden Net"; }},
        {"shop_name", QStringLiteral("   "),
         [](const RouterModel& r) { return !r.shopName && !r.toMap().contains("shop_name"); }},
        {"created_at", QStringLiteral("yesterday"), [](const RouterModel& r) { return r.createdAt == kReadAt; }},
        {"created_at", QStringLiteral("2026-03-01T08:30:00.123456Z"),
         [](const RouterModel& r) {
             return r.createdAt == QDateTime(QDate(2026, 3, 1), QTime(8, 30, 0, 123), Qt::UTC);
         }},
        {"auto_delete_interval", QStringLiteral("nonsense"),
         [](const RouterModel& r) { return r.autoDeleteInterval == qm::AutoDeleteInterval::kDefault; }},
        {"upgrade_hold", QVariantMap{{QStringLiteral("since"), QStringLiteral("2026-01-01T00:00:00.000")}},
         [](const RouterModel& r) {
             return r.upgradeHold && r.upgradeHold->by.isEmpty() && r.upgradeHold->appVersion.isEmpty();
         }},
        {"upgrade_hold", QStringLiteral("not a map"), [](const RouterModel& r) { return !r.upgradeHold; }},
        {"entry_checked", QVariantMap{{QStringLiteral("app"), QStringLiteral("  ")}},
         [](const RouterModel& r) { return !r.entryChecked; }},
        {"entry_checked",
         QVariantMap{{QStringLiteral("app"), QStringLiteral("1.9.3+37")},
                     {QStringLiteral("at"), QStringLiteral("garbage")}},
         [](const RouterModel& r) { return r.entryChecked && !r.entryChecked->at; }},
        {"entry_checked",
         QVariantMap{{QStringLiteral("app"), QStringLiteral("1.9.3")},
                     {QStringLiteral("at"), QDateTime(QDate(2026, 5, 1), QTime(1, 2), Qt::UTC)}},
         [](const RouterModel& r) { return r.entryChecked && r.entryChecked->at->date() == QDate(2026, 5, 1); }},
        {"routeros_version", QStringLiteral(" 7.16.2 "),
         [](const RouterModel& r) { return r.routerOsVersion == "7.16.2"; }},
    };
    for (const auto& c : cases) {
        QVariantMap doc = cloudDoc();
        doc.insert(QString::fromLatin1(c.key), c.value);
        EXPECT_TRUE(c.check(RouterModel::fromMap(QStringLiteral("r1"), doc, kReadAt)))
            << c.key << " " << c.value.toString().toStdString();
    }
}

TEST(RouterModel, AValueOfAnotherKindMakesTheRecordUnreadable) {
    for (const auto& [key, value] : std::vector<std::pair<const char*, QVariant>>{
             {"name", 5}, {"is_active", QStringLiteral("yes")}, {"remote_ip", QVariantList{}}, {"password", true}}) {
        QVariantMap doc = cloudDoc();
        doc.insert(QString::fromLatin1(key), value);
        EXPECT_THROW(RouterModel::fromMap(QStringLiteral("r1"), doc, kReadAt), qm::AppException) << key;
    }
}

TEST(RouterModel, CloudFormAndDeviceCopy) {
    RouterModel r = RouterModel::fromMap(QStringLiteral("r1"), cloudDoc(), kReadAt);
    const QVariantMap cloud = r.toMap();
    EXPECT_FALSE(cloud.contains(QStringLiteral("mode")));
    EXPECT_FALSE(cloud.contains(QStringLiteral("id")));
    EXPECT_FALSE(cloud.contains(QStringLiteral("lockout_enabled")));
    EXPECT_FALSE(cloud.contains(QStringLiteral("routeros_version")));
    EXPECT_TRUE(cloud.contains(QStringLiteral("remote_ip")));

    QVariantMap local = r.toLocalMap();
    EXPECT_TRUE(local.contains(QStringLiteral("mode")));
    EXPECT_TRUE(local.value(QStringLiteral("mode")).isNull());
    EXPECT_FALSE(local.contains(QStringLiteral("lockout_enabled")));

    const RouterModel off = r.copyWith({.lockoutEnabled = false, .mode = ChannelMode::remote});
    local = off.toLocalMap();
    EXPECT_EQ(local.value(QStringLiteral("lockout_enabled")), QVariant(false));
    const RouterModel back = RouterModel::fromLocalMap(local, kReadAt);
    EXPECT_EQ(back.id, QStringLiteral("r1"));
    EXPECT_TRUE(back.isRemote());
    EXPECT_FALSE(back.lockoutEnabled);
    EXPECT_EQ(back.createdAt, r.createdAt);
}

TEST(RouterModel, TheKeptSshHostKeyTravelsOnlyWhenThere) {
    const RouterModel none = RouterModel::fromMap(QStringLiteral("r1"), cloudDoc(), kReadAt);
    EXPECT_FALSE(none.sshHostKey);
    EXPECT_FALSE(none.toMap().contains(QStringLiteral("ssh_host_key"))) << "older records stay as they were";
    const RouterModel kept = none.copyWith({.sshHostKey = QStringLiteral("SHA256:abc")});
    EXPECT_EQ(kept.toMap().value(QStringLiteral("ssh_host_key")), QVariant(QStringLiteral("SHA256:abc")));
    EXPECT_EQ(RouterModel::fromLocalMap(kept.toLocalMap(), kReadAt).sshHostKey, QStringLiteral("SHA256:abc"));
    QVariantMap doc = cloudDoc();
    doc.insert(QStringLiteral("ssh_host_key"), QStringLiteral("SHA256:def"));
    EXPECT_EQ(RouterModel::fromMap(QStringLiteral("r1"), doc, kReadAt).sshHostKey, QStringLiteral("SHA256:def"));
}

TEST(RouterModel, CopyWithClearFlagsWin) {
    RouterModel r = RouterModel::fromMap(QStringLiteral("r1"), cloudDoc(), kReadAt);
    const RouterModel c = r.copyWith({.shopName = QStringLiteral("New"), .clearShopName = true});
    EXPECT_FALSE(c.shopName);
    const RouterModel n = r.copyWith({.name = QStringLiteral("Renamed")});
    EXPECT_EQ(n.name, QStringLiteral("Renamed"));
    EXPECT_EQ(n.serialNumber, r.serialNumber);
    EXPECT_EQ(r.name, QStringLiteral("Tower"));
}

// A text a change left blank or padded is written cleaned, in both forms.
TEST(RouterModel, CleanedTextsAreWrittenCleaned) {
    const RouterModel r = RouterModel::fromMap(QStringLiteral("r1"), cloudDoc(), kReadAt);
    const RouterModel blank = r.copyWith({.routerOsVersion = QStringLiteral("  "),
                                          .statusPageContact = QStringLiteral(" "),
                                          .shopName = QStringLiteral("   ")});
    EXPECT_FALSE(blank.toMap().contains(QStringLiteral("shop_name")));
    const QVariantMap blankLocal = blank.toLocalMap();
    for (const char* key : {"shop_name", "status_page_contact", "routeros_version"})
        EXPECT_FALSE(blankLocal.contains(QLatin1String(key))) << key;

    const RouterModel padded = r.copyWith({.routerOsVersion = QStringLiteral(" 7.16 "),
                                           .statusPageContact = QStringLiteral(" 09 123 "),
                                           .shopName = QStringLiteral("  Golden Cafe ")});
    EXPECT_EQ(padded.toMap().value(QStringLiteral("shop_name")), QVariant(QStringLiteral("Golden Cafe")));
    const QVariantMap local = padded.toLocalMap();
    EXPECT_EQ(local.value(QStringLiteral("shop_name")), QVariant(QStringLiteral("Golden Cafe")));
    EXPECT_EQ(local.value(QStringLiteral("status_page_contact")), QVariant(QStringLiteral("09 123")));
    EXPECT_EQ(local.value(QStringLiteral("routeros_version")), QVariant(QStringLiteral("7.16")));
}

// A router without a name is shown by its address, without a prefix length.
TEST(RouterModel, ShownNameFallsBackToTheAddress) {
    struct Case {
        const char* name;
        QString routerName;
        QString routerIp;
        std::optional<QString> remoteIp;
        QString shown;
    };
    const Case cases[] = {
        {"named", QStringLiteral(" Front "), QStringLiteral("192.168.88.1"), std::nullopt, QStringLiteral("Front")},
        {"empty name", QString(), QStringLiteral("192.168.88.1/24"), std::nullopt, QStringLiteral("192.168.88.1")},
        {"blank name", QStringLiteral("  "), QStringLiteral("10.10.10.254"), QStringLiteral("10.9.0.7/32"),
         QStringLiteral("10.10.10.254")},
        {"tunnel address only", QString(), QString(), QStringLiteral("10.9.0.7/32"), QStringLiteral("10.9.0.7")},
    };
    for (const Case& c : cases) {
        RouterModel r = RouterModel::fromMap(QStringLiteral("r1"), cloudDoc(), kReadAt);
        r.name = c.routerName;
        r.routerIp = c.routerIp;
        r.remoteIp = c.remoteIp;
        EXPECT_EQ(r.shownName(), c.shown) << c.name;
    }
}
