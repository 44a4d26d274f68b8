#pragma once

// The network map over the simulated router (ether2 with two access points,
// ether10 with one) and the embedded cloud: shop S owns r1 and r2, shop T is
// another shop with its own member.

#include "core/services/prefs/preferences_store.h"
#include "features/network/viewmodel/topology_view_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/features/settings/clock_test_fixture.h"
#include "tools/routersim/sim_hotspot_servers.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

namespace qm::topologytest {

inline QByteArray picture(int w, int h, const char* format = "JPEG", QColor colour = QColor(200, 40, 40)) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format, 90);
    return out;
}

inline QSize sizeOf(const QByteArray& bytes) { return QImage::fromData(bytes).size(); }

inline const QString kPassword = QStringLiteral("pass-word");

// Shop S owns routers r1 and r2; shop T is another shop with its own member.
// The router shows ether2 (two access points) and ether10 (one).
class TopologyCloudFixture : public clocktest::ClockScreenFixture {
protected:
    void SetUp() override {
        ClockScreenFixture::SetUp();
        sim::SimRouter& r = sim->router;
        sim::installPingRows(r);
        for (const char* p : {"ether1", "ether2", "ether10"})
            r.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QString::fromLatin1(p)},
                                                     {QStringLiteral("type"), QStringLiteral("ether")},
                                                     {QStringLiteral("running"), QStringLiteral("true")}});
        for (const char* path : {"/ip/hotspot/active", "/interface/bridge/host", "/ip/neighbor"})
            r.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QString(), {}});
        neighbour(QStringLiteral("ether2"), QStringLiteral("Lobby AP"), QStringLiteral("00:11:AA:BB:CC:DD"));
        neighbour(QStringLiteral("ether2"), QStringLiteral("Hall AP"), QStringLiteral("00:11:AA:BB:CC:EE"));
        neighbour(QStringLiteral("ether10"), QStringLiteral("Yard AP"), QStringLiteral("00:11:AA:BB:CC:FF"));
        embedded = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
        other = account(QStringLiteral("other@t.test"));
        owner = account(QStringLiteral("owner@s.test"));
        embedded->embeddedDocuments().commitTrusted(
            cloud::WriteBatch()
                .set(QStringLiteral("shops/S"), {{"owner_id", owner}, {"allowed_users", QVariantList{owner}}})
                .set(QStringLiteral("shops/S/users/") + owner, {{"role", "admin"}, {"email", "owner@s.test"}})
                .set(QStringLiteral("shops/T"), {{"owner_id", other}, {"allowed_users", QVariantList{other}}})
                .set(QStringLiteral("shops/T/users/") + other, {{"role", "admin"}, {"email", "other@t.test"}})
                .set(QStringLiteral("routers/r1"), {{"shop_id", "S"}, {"name", "Front r1"}})
                .set(QStringLiteral("routers/r2"), {{"shop_id", "S"}, {"name", "Front r2"}}));
        prefs = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.json")));
    }
    void TearDown() override {
        map.reset();
        ClockScreenFixture::TearDown();
    }
    QString account(const QString& email) {
        test::run(embedded->accounts().signOut());
        return test::run(embedded->accounts().signUp(email, kPassword)).uid;
    }
    void as(const QString& email) {
        test::run(embedded->accounts().signOut());
        if (!email.isEmpty()) test::run(embedded->accounts().signIn(email, kPassword));
    }
    void neighbour(const QString& iface, const QString& identity, const QString& mac) {
        sim->router.addItem(QStringLiteral("/ip/neighbor"), {{QStringLiteral("interface"), iface},
                                                             {QStringLiteral("identity"), identity},
                                                             {QStringLiteral("mac-address"), mac}});
    }
    // The map over the given cloud on r1.
    void makeMap(cloud::Cloud& c) {
        makeSession(QStringLiteral("r1"));
        ASSERT_TRUE(select(QStringLiteral("r1")));
        TopologyViewModelDeps deps;
        deps.probeAddress = [] { return QStringLiteral("127.0.0.1"); };
        deps.cloud.documents = &c.documents();
        deps.cloud.storage = &c.storage();
        cloud::Accounts* accounts = &c.accounts();
        deps.cloud.signedInUid = [accounts]() -> std::optional<QString> {
            const auto u = accounts->currentUser();
            return u ? std::optional<QString>(u->uid) : std::nullopt;
        };
        deps.cloud.clock = &clock;
        deps.appSupportDir = [this] { return dir.filePath(QStringLiteral("support")); };
        deps.prefs = [this] { return prefs.get(); };
        deps.scanNow = false;
        map = std::make_unique<TopologyViewModel>(routerVm->selection(), std::move(deps));
    }
    void scan() {
        awaitVoid(map->fetchTopology());
        test::drainEvents();
    }
    TopologyNodeResult run(QCoro::Task<TopologyNodeResult> t) { return await(std::move(t)); }
    std::optional<QVariantMap> stored(const QString& path) { return embedded->embeddedDocuments().readTrusted(path); }
    QString cacheFolder(const QString& router = QStringLiteral("r1")) const {
        return QDir(dir.filePath(QStringLiteral("support"))).filePath(QStringLiteral("topology_photos/") + router);
    }
    QStringList cached(const QString& router = QStringLiteral("r1")) const {
        return QDir(cacheFolder(router)).entryList(QDir::Files, QDir::Name);
    }
    // Another device's new photo of a node: the object and the record's new token.
    void otherDevicePhoto(const QString& key, const QByteArray& jpeg, const QString& token) {
        const QString path = QStringLiteral("shops/S/routers/r1/topology/") + key + QStringLiteral(".jpg");
        test::run(embedded->storage().put(path, jpeg, QStringLiteral("image/jpeg")));
        embedded->embeddedDocuments().commitTrusted(cloud::WriteBatch().set(
            QStringLiteral("routers/r1/topology_nodes/") + key, {{"photo_path", path}, {"photo_token", token}}, true));
    }

    QTemporaryDir dir;
    std::shared_ptr<cloud::EmbeddedCloud> embedded;
    std::unique_ptr<PreferencesStore> prefs;
    QString owner, other;
    std::unique_ptr<TopologyViewModel> map;
};

} // namespace qm::topologytest
