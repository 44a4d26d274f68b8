// The network map's customisations: the pure rules, the photo cache, the
// cloud store on the embedded cloud with its access rules, and the view
// model's cloud load and legacy lift over the simulated router.
#include "core/services/prefs/preferences_store.h"
#include "core/utils/topology_image.h"
#include "features/network/model/topology_image_jpeg.h"
#include "features/network/repository/topology_photo_cache.h"
#include "features/network/model/topology_feedback.h"
#include "features/network/model/topology_migration.h"
#include "features/network/viewmodel/topology_view_model.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/features/network/topology_test_fixture.h"
#include "tools/routersim/sim_hotspot_servers.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

namespace qm::topologytest {
namespace {

TEST(TopologyRules, TargetSizeKeepsTheLongSideAt512) {
    struct Case {
        int w, h, tw, th;
    };
    // The long side is cut to 512 and the short side follows in proportion: 4000x3000 gives 3000 *
    // 512 / 4000 = 384, and 300x4000 gives 38.4, stored as 38. A side that would shrink below one
    // pixel stays at 1, as for 1x4000 (0.128) and 1025x1. Sizes already within 512 are not
    // enlarged, and a zero or negative side gives 0x0.
    for (const Case& c : {Case{4000, 3000, 512, 384}, Case{300, 4000, 38, 512}, Case{1, 4000, 1, 512},
                          Case{400, 300, 400, 300}, Case{512, 512, 512, 512}, Case{513, 513, 512, 512},
                          Case{0, 300, 0, 0}, Case{300, -1, 0, 0}, Case{1025, 1, 512, 1}}) {
        const auto t = TopologyImage::targetSize(c.w, c.h);
        EXPECT_EQ(t.width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(t.height, c.th) << c.w << "x" << c.h;
    }
}

TEST(TopologyRules, DownscaleGivesJpegOfTheStoredSizeOrNone) {
    // The pointer is asserted before its size is read, since an unreadable input gives no result
    // at all.
    const auto big = downscaleTopologyJpeg(picture(4000, 3000, "PNG"));
    ASSERT_TRUE(big);
    EXPECT_EQ(sizeOf(*big), QSize(512, 384));
    EXPECT_TRUE(big->startsWith("\xFF\xD8")); // JPEG
    // A picture within the limit keeps its size but is still encoded again: a PNG goes in and a
    // JPEG comes out.
    const auto small = downscaleTopologyJpeg(picture(400, 300, "PNG"));
    ASSERT_TRUE(small);
    EXPECT_EQ(sizeOf(*small), QSize(400, 300));
    EXPECT_TRUE(small->startsWith("\xFF\xD8"));
    // Empty bytes and bytes that do not decode both give no result, so a caller can tell them from
    // a converted picture.
    EXPECT_FALSE(downscaleTopologyJpeg(QByteArray()));
    EXPECT_FALSE(downscaleTopologyJpeg(QByteArrayLiteral("no picture at all")));
    // A camera's JPEG is decoded straight to the stored size, tall ones too.
    struct Case {
        int w, h;
        QSize stored;
    };
    // These sizes repeat the scaling rule on the JPEG path. For 1025x2 the short side comes to 2 *
    // 512 / 1025, just under one pixel, and must still be stored as 1.
    for (const Case& c : {Case{4000, 3000, {512, 384}}, Case{300, 4000, {38, 512}}, Case{1025, 2, {512, 1}}}) {
        const auto photo = downscaleTopologyJpeg(picture(c.w, c.h, "JPEG"));
        ASSERT_TRUE(photo) << c.w << "x" << c.h;
        EXPECT_EQ(sizeOf(*photo), c.stored) << c.w << "x" << c.h;
    }
}

TEST(TopologyRules, CacheFileNamesSplitAtTheLastDash) {
    struct Case {
        const char* file;
        const char* key; // null: ignored
        const char* token;
    };
    // A key may hold dashes itself, so the token is what follows the last one: port-ether2-k9x.jpg
    // gives port-ether2 and k9x, where a split at the first dash would give port. An empty key, an
    // empty token, a name without a dash and another extension are ignored.
    for (const Case& c : {Case{"gateway-abc.jpg", "gateway", "abc"}, Case{"port-ether2-k9x.jpg", "port-ether2", "k9x"},
                          Case{"-abc.jpg", nullptr, nullptr}, Case{"gateway-.jpg", nullptr, nullptr},
                          Case{"gateway.png", nullptr, nullptr}, Case{"gateway.jpg", nullptr, nullptr}}) {
        const auto p = TopologyPhotoCache::parseFileName(QString::fromLatin1(c.file));
        if (!c.key) {
            EXPECT_FALSE(p) << c.file;
            // The expected key is null here, so the comparisons below must be skipped.
            continue;
        }
        ASSERT_TRUE(p) << c.file;
        EXPECT_EQ(p->key, QString::fromLatin1(c.key));
        EXPECT_EQ(p->token, QString::fromLatin1(c.token));
    }
    for (const char* id : {"r1", "AbC_9-x"}) EXPECT_TRUE(TopologyPhotoCache::isSafeRouterId(QString::fromLatin1(id)));
    // The router id becomes a folder name, so separators and the names for the current and the
    // parent folder must be refused; they would lead to another folder.
    for (const char* id : {"", "..", "a/b", "a\\b", ".", "r 1"})
        EXPECT_FALSE(TopologyPhotoCache::isSafeRouterId(QString::fromLatin1(id))) << id;
    for (const char* t : {"abc", "k9x0"}) EXPECT_TRUE(TopologyPhotoCache::isSafeToken(QString::fromLatin1(t)));
    // A dash in a token would break the split at the last dash: gateway-a-b.jpg would read back as
    // key gateway-a with token b. Capital letters are refused in tokens although router ids may
    // have them.
    for (const char* t : {"", "a-b", "A", "../x", "a.b"})
        EXPECT_FALSE(TopologyPhotoCache::isSafeToken(QString::fromLatin1(t))) << t;
}

TEST(TopologyRules, TheCacheKeepsOneFilePerNodeInsideTheRoutersFolder) {
    QTemporaryDir dir;
    // The cache asks for its root through a callback that holds dir by reference, so dir must be
    // declared first and outlive the cache.
    TopologyPhotoCache cache([&] { return dir.path(); });
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("topology_photos/r1"));
    cache.write(QStringLiteral("r1"), QStringLiteral("port-ether2"), QStringLiteral("aaa"), "one");
    cache.write(QStringLiteral("r1"), QStringLiteral("gateway"), QStringLiteral("bbb"), "two");
    // This is the second write for the same key, with a new token. It must take the place of the
    // file with token aaa, so the folder ends with two files, not three.
    cache.write(QStringLiteral("r1"), QStringLiteral("port-ether2"), QStringLiteral("ccc"), "three");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("gateway-bbb.jpg"), QStringLiteral("port-ether2-ccc.jpg")}));
    // The result is keyed by node key, and each entry carries the token from the file name next to
    // the bytes, which is what a later comparison with the cloud record needs.
    const auto all = cache.readAll(QStringLiteral("r1"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.value(QStringLiteral("port-ether2")).token, QStringLiteral("ccc"));
    EXPECT_EQ(all.value(QStringLiteral("port-ether2")).bytes, QByteArray("three"));
    // Names that are no key, token or router id write nothing anywhere.
    cache.write(QStringLiteral("../r2"), QStringLiteral("gateway"), QStringLiteral("ddd"), "x");
    cache.write(QStringLiteral("r1"), QStringLiteral("../../gateway"), QStringLiteral("ddd"), "x");
    cache.write(QStringLiteral("r1"), QStringLiteral("gateway"), QStringLiteral("../d"), "x");
    // The root is listed because an escaped write would show up here: ../r2 below topology_photos
    // leads to r2 in the root, and ../../gateway below r1 leads to a file beside topology_photos.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("topology_photos")});
    EXPECT_EQ(QDir(QDir(dir.path()).filePath(QStringLiteral("topology_photos")))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("r1")});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    // Removal needs just the key; the token in the file name is found by the cache.
    cache.remove(QStringLiteral("r1"), QStringLiteral("port-ether2"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("gateway-bbb.jpg")});
    EXPECT_TRUE(cache.readAll(QStringLiteral("r9")).isEmpty());
}

TEST(TopologyRules, RecordsAndPhotoActions) {
    // A token without a path does not make a photo, and reading the record drops the token too, so
    // no later step can compare against a token that belongs to nothing.
    const auto withToken = TopologyNodeData::fromMap({{QStringLiteral("photo_token"), QStringLiteral("t1")}});
    EXPECT_FALSE(withToken.hasPhoto());
    EXPECT_FALSE(withToken.photoToken);
    const auto d = TopologyNodeData::fromMap({{QStringLiteral("name"), QStringLiteral("Till")},
                                              {QStringLiteral("photo_path"), QStringLiteral("p")},
                                              {QStringLiteral("photo_token"), QStringLiteral("t1")}});
    EXPECT_TRUE(d.hasPhoto());
    TopologyNodeData::Changes clear;
    // When one change both clears the photo and sets a path, the clearing wins. The name is not
    // part of the change and is carried over.
    clear.clearPhoto = true;
    clear.photoPath = QStringLiteral("q");
    EXPECT_FALSE(d.copyWith(clear).hasPhoto());
    EXPECT_EQ(d.copyWith(clear).name, QStringLiteral("Till"));
    // The record decides, not the cache. Without a photo in the record a cached one is left
    // unused, equal tokens (t1 and t1) use the cache, and a different token (t0) or no cached
    // photo means a fetch.
    EXPECT_EQ(topologyPhotoAction({}, TopologyPhoto{"x", QStringLiteral("t1")}), TopologyPhotoAction::none);
    EXPECT_EQ(topologyPhotoAction(d, TopologyPhoto{"x", QStringLiteral("t1")}), TopologyPhotoAction::useCache);
    EXPECT_EQ(topologyPhotoAction(d, TopologyPhoto{"x", QStringLiteral("t0")}), TopologyPhotoAction::fetch);
    EXPECT_EQ(topologyPhotoAction(d, std::nullopt), TopologyPhotoAction::fetch);
}

TEST(TopologyRules, DecideTakesTheFirstRuleThatApplies) {
    using S = TopologyMigrationStep;
    const std::optional<QString> none;
    const std::optional<QString> r1 = QStringLiteral("r1"), r2 = QStringLiteral("r2");
    struct Case {
        bool migrated, legacy;
        const char* router;
        std::optional<QString> migratedRouter;
        bool cloudHasNodes, devices;
        S step;
    };
    // No router waits first of all. Without legacy values an unmigrated device is marked done and
    // a migrated one is skipped. A migrated device tops up its stored router and skips others. An
    // unmigrated device skips if another router is stored and lifts if this one is, even when the
    // cloud already has nodes, so an interrupted lift can go on. With no stored router, nodes in
    // the cloud or a missing device list mean wait.
    for (const Case& c :
         {Case{false, true, "", none, false, true, S::wait}, Case{true, true, "", r1, false, true, S::wait},
          Case{false, false, "r1", none, false, true, S::markDone}, Case{true, false, "r1", r1, false, true, S::skip},
          Case{true, true, "r1", r1, true, true, S::topUp}, Case{true, true, "r1", r2, false, true, S::skip},
          Case{true, true, "r1", none, false, true, S::skip}, Case{false, true, "r1", r2, false, true, S::skip},
          Case{false, true, "r1", none, false, true, S::lift}, Case{false, true, "r1", r1, true, true, S::lift},
          Case{false, true, "r1", none, true, true, S::wait}, Case{false, true, "r1", none, false, false, S::wait}}) {
        EXPECT_EQ(TopologyMigration::decide(c.migrated, c.legacy, QString::fromLatin1(c.router), c.migratedRouter,
                                            c.cloudHasNodes, c.devices),
                  c.step)
            << c.migrated << c.legacy << c.router << c.migratedRouter.value_or(QStringLiteral("-")).toStdString()
            << c.cloudHasNodes << c.devices;
    }
}

TEST(TopologyRules, LegacyNodesOfOneScan) {
    // The bare word gateway is no legacy key; the names that count are the old customisation keys,
    // such as those starting with ap_alias_.
    EXPECT_FALSE(TopologyMigration::hasAnyLegacyPrefs({QStringLiteral("lang"), QStringLiteral("gateway")}));
    EXPECT_TRUE(TopologyMigration::hasAnyLegacyPrefs({QStringLiteral("lang"), QStringLiteral("ap_alias_x")}));
    EXPECT_TRUE(TopologyMigration::hasAnyLegacyPrefs({QStringLiteral("gateway_image")}));
    // These bytes are no picture, yet they must come through unchanged: reading the legacy values
    // undoes the base64 and leaves the picture check to a later step.
    const QByteArray photo("\x01\x02photo");
    const QVariantMap values{
        {QStringLiteral("gateway_alias"), QStringLiteral(" Gateway ")},
        {QStringLiteral("gateway_icon"), QStringLiteral(" hub ")},
        {QStringLiteral("port_node_alias_ether2"), QStringLiteral("Till")},
        {QStringLiteral("port_image_ether2"), QString::fromLatin1(photo.toBase64()) + QStringLiteral("|meta")},
        {QStringLiteral("port_node_alias_ether3"), QStringLiteral("Port")},
        {QStringLiteral("port_image_ether3"), QStringLiteral("***not base64***|x")},
        {QStringLiteral("port_node_alias_bond/1"), QStringLiteral("Bond")},
        {QStringLiteral("ap_alias_00:11:AA:BB:CC:DD"), QStringLiteral("Lobby")},
        {QStringLiteral("ap_alias_00:11:aa:bb:cc:ee"), QStringLiteral("Other case")},
        {QStringLiteral("ap_alias_cap-lobby"), QStringLiteral("No key")}};
    // Port names are trimmed and lowered before the lookup, so " Ether2 " finds the ether2 values,
    // and a blank name gives nothing. The access point lookup keeps its case: the address ending
    // in EE does not find the value stored under ee. The name cap-lobby is no hardware address and
    // so has no node key.
    const auto legacy = TopologyMigration::readLegacy(
        {QStringLiteral("00:11:AA:BB:CC:DD"), QStringLiteral("00:11:AA:BB:CC:EE"), QStringLiteral("cap-lobby")},
        {QStringLiteral(" Ether2 "), QStringLiteral("ether3"), QStringLiteral("bond/1"), QStringLiteral(" ")}, values);
    // The slash in bond/1 would split a document path, so the key has its code 002F instead. Port
    // ether3 is absent because its alias is the default name and its image does not decode, which
    // leaves nothing to keep.
    EXPECT_EQ(legacy.keys(), (QStringList{QStringLiteral("ap-0011AABBCCDD"), QStringLiteral("gateway"),
                                          QStringLiteral("port-bond_u002F1"), QStringLiteral("port-ether2")}));
    EXPECT_EQ(legacy.value(QStringLiteral("gateway")).node.name, QString()); // the default name counts as none
    EXPECT_EQ(legacy.value(QStringLiteral("gateway")).node.icon, QStringLiteral("hub"));
    EXPECT_EQ(legacy.value(QStringLiteral("port-ether2")).node.name, QStringLiteral("Till"));
    // The image value is base64 up to the bar; what follows the bar is not part of the photo.
    EXPECT_EQ(legacy.value(QStringLiteral("port-ether2")).photo, photo);
    EXPECT_EQ(legacy.value(QStringLiteral("ap-0011AABBCCDD")).node.name, QStringLiteral("Lobby"));
}

TEST(TopologyRules, EachOutcomeHasItsText) {
    const AppLocalizations& l = AppLocalizations::lookup(QStringLiteral("en"));
    struct Case {
        TopologyNodeError e;
        const char* text;
    };
    // Success is an outcome like the failures and has a text too, so a caller can pass on any of
    // these results without a special case.
    for (const Case& c : {Case{TopologyNodeError::none, "Saved"},
                          Case{TopologyNodeError::notReady, "Select a router before naming nodes."},
                          Case{TopologyNodeError::denied, "This account cannot change this router's topology."},
                          Case{TopologyNodeError::offline, "No connection. Nothing was saved."},
                          Case{TopologyNodeError::badImage, "That file is not a picture this app can read."},
                          Case{TopologyNodeError::tooLarge, "That picture is still too large after resizing."},
                          Case{TopologyNodeError::unknown, "Could not save. Please try again."}})
        EXPECT_EQ(topologyFeedbackText(l, c.e), QString::fromUtf8(c.text));
}

// Adds nothing to the fixture, which supplies the map, both clouds, the preferences and the clock
// used below.
class TopologyCloudTest : public TopologyCloudFixture {};

TEST_F(TopologyCloudTest, ANameAndPhotoAreSavedAndAnotherDevicesNewPhotoReplacesTheCachedOne) {
    as(QStringLiteral("owner@s.test"));
    makeMap(*embedded);
    // The scan also loads the cloud records of the selected router. Saving depends on that load,
    // so it has to come after the sign-in and before the first save.
    scan();
    EXPECT_TRUE(map->canCustomise());
    EXPECT_EQ(map->lastLoadedRouter(), QStringLiteral("r1"));
    EXPECT_FALSE(map->cloudSyncing());

    const TopologyNodeResult named =
        run(map->saveNode(QStringLiteral(" hub "), QStringLiteral(" Till "), QStringLiteral("port-ether2")));
    // Icon and name went in with spaces around them and must come out trimmed, both in the map and
    // in the stored document.
    EXPECT_EQ(named.outcome, TopologyNodeError::none);
    EXPECT_EQ(map->nodeFor(QStringLiteral("port-ether2")).name, QStringLiteral("Till"));
    auto doc = stored(QStringLiteral("routers/r1/topology_nodes/port-ether2"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value(QStringLiteral("name")).toString(), QStringLiteral("Till"));
    EXPECT_EQ(doc->value(QStringLiteral("icon")).toString(), QStringLiteral("hub"));
    EXPECT_EQ(doc->value(QStringLiteral("updated_by")).toString(), owner);
    EXPECT_TRUE(doc->contains(QStringLiteral("updated_at")));

    const TopologyNodeResult photo = run(map->saveNodePhoto(picture(4000, 3000), QStringLiteral("port-ether2")));
    ASSERT_EQ(photo.outcome, TopologyNodeError::none);
    ASSERT_TRUE(photo.savedPhoto);
    EXPECT_EQ(sizeOf(*photo.savedPhoto), QSize(512, 384));
    // The same scaled bytes must be in three places: in the result, in the map and in the cloud
    // storage. If one of them held the original picture, devices would show different photos.
    EXPECT_EQ(map->photoFor(QStringLiteral("port-ether2")), photo.savedPhoto);
    EXPECT_EQ(map->nodeFor(QStringLiteral("port-ether2")).name, QStringLiteral("Till")); // the merge kept it
    const QString path = QStringLiteral("shops/S/routers/r1/topology/port-ether2.jpg");
    EXPECT_EQ(test::run(embedded->storage().get(path)), *photo.savedPhoto);
    doc = stored(QStringLiteral("routers/r1/topology_nodes/port-ether2"));
    EXPECT_EQ(doc->value(QStringLiteral("photo_path")).toString(), path);
    EXPECT_EQ(doc->value(QStringLiteral("name")).toString(), QStringLiteral("Till"));
    // The token is made during the save and cannot be known beforehand, so it is read from the
    // record and then used to work out the cached file's name.
    const QString token = doc->value(QStringLiteral("photo_token")).toString();
    EXPECT_EQ(cached(), QStringList{QStringLiteral("port-ether2-") + token + QStringLiteral(".jpg")});

    // Another device replaces it: the next load fetches the new token and drops the old file.
    const QByteArray newer = picture(300, 200, "JPEG", QColor(20, 200, 20));
    // The new record carries token zz9, which differs from the cached one, and that difference
    // alone makes the next load fetch. The bytes are compared as they are, so a downloaded photo
    // must not be encoded again.
    otherDevicePhoto(QStringLiteral("port-ether2"), newer, QStringLiteral("zz9"));
    scan();
    EXPECT_EQ(map->photoFor(QStringLiteral("port-ether2")), newer);
    EXPECT_EQ(cached(), QStringList{QStringLiteral("port-ether2-zz9.jpg")});
    EXPECT_EQ(map->nodeFor(QStringLiteral("port-ether2")).photoToken, QStringLiteral("zz9"));

    // Removed on another device: the photo and its file go at the next load.
    embedded->embeddedDocuments().commitTrusted(
        cloud::WriteBatch().set(QStringLiteral("routers/r1/topology_nodes/port-ether2"),
                                {{"photo_path", QVariant()}, {"photo_token", QVariant()}}, true));
    // The merge above wrote nulls to the two photo fields and left the others alone, which is why
    // the name is still expected after this load.
    scan();
    EXPECT_FALSE(map->photoFor(QStringLiteral("port-ether2")));
    EXPECT_TRUE(cached().isEmpty());
    EXPECT_EQ(map->nodeFor(QStringLiteral("port-ether2")).name, QStringLiteral("Till"));

    // A removal through the map clears the record, the cache and the object.
    ASSERT_EQ(run(map->saveNodePhoto(picture(64, 64), QStringLiteral("gateway"))).outcome, TopologyNodeError::none);
    // The count of one relies on the cache having been emptied by the load before; a file left
    // over from port-ether2 would make it two.
    EXPECT_EQ(cached().size(), 1);
    EXPECT_EQ(run(map->removeNodePhoto(QStringLiteral("gateway"))).outcome, TopologyNodeError::none);
    EXPECT_FALSE(map->photoFor(QStringLiteral("gateway")));
    EXPECT_FALSE(map->nodeFor(QStringLiteral("gateway")).hasPhoto());
    EXPECT_TRUE(cached().isEmpty());
    // Reading an object that is not there throws, so the exception shows that the stored picture
    // itself is gone and not just the record's link to it.
    EXPECT_THROW(test::run(embedded->storage().get(QStringLiteral("shops/S/routers/r1/topology/gateway.jpg"))),
                 cloud::CloudException);
}

TEST_F(TopologyCloudTest, AnotherShopsMemberIsDeniedAndNobodySignedInIsNotReady) {
    as(QStringLiteral("other@t.test"));
    makeMap(*embedded);
    scan();
    // The router names shop S, so the map offers customising; the cloud refuses.
    ASSERT_TRUE(map->canCustomise());
    const TopologyNodeResult r =
        run(map->saveNode(QStringLiteral("hub"), QStringLiteral("Mine"), QStringLiteral("gateway")));
    EXPECT_EQ(r.outcome, TopologyNodeError::denied);
    EXPECT_EQ(topologyFeedbackText(AppLocalizations::lookup(QStringLiteral("en")), r.outcome),
              QStringLiteral("This account cannot change this router's topology."));
    // The photo save is refused like the name save and must leave no trace: no record, no node in
    // the map and no cached file. Otherwise this device would show a change that the cloud never
    // took.
    EXPECT_EQ(run(map->saveNodePhoto(picture(64, 64), QStringLiteral("gateway"))).outcome, TopologyNodeError::denied);
    EXPECT_FALSE(stored(QStringLiteral("routers/r1/topology_nodes/gateway")));
    EXPECT_TRUE(map->nodes().isEmpty());
    EXPECT_TRUE(cached().isEmpty());

    // An empty account signs out. The map and its loaded router stay as they were, so the changed
    // outcome comes from the missing account: notReady instead of denied.
    as(QString());
    EXPECT_EQ(run(map->saveNode(QStringLiteral("hub"), QStringLiteral("x"), QStringLiteral("gateway"))).outcome,
              TopologyNodeError::notReady);
    EXPECT_EQ(run(map->saveNodePhoto(picture(64, 64), QStringLiteral("gateway"))).outcome, TopologyNodeError::notReady);
    EXPECT_FALSE(stored(QStringLiteral("routers/r1/topology_nodes/gateway")));
}

TEST_F(TopologyCloudTest, ASaveWhileTheMapShowsAnotherRouterIsNotReadyAndAScanClearsTheOldNames) {
    as(QStringLiteral("owner@s.test"));
    makeMap(*embedded);
    scan();
    ASSERT_EQ(run(map->saveNode(QString(), QStringLiteral("Shop router"), QStringLiteral("gateway"))).outcome,
              TopologyNodeError::none);
    // Selecting changes the current router at once, while the map keeps the records of r1 until
    // the next scan.
    ASSERT_TRUE(select(QStringLiteral("r2")));
    // The map still shows r1's records: a save now would land them on r2.
    EXPECT_EQ(run(map->saveNode(QString(), QStringLiteral("Wrong"), QStringLiteral("gateway"))).outcome,
              TopologyNodeError::notReady);
    EXPECT_FALSE(stored(QStringLiteral("routers/r2/topology_nodes/gateway")));
    scan();
    EXPECT_EQ(map->lastLoadedRouter(), QStringLiteral("r2"));
    // An empty alias shows that the name from r1 was dropped and not carried over to r2, which has
    // no record of its own yet.
    EXPECT_EQ(map->gatewayAlias(), QString());
    EXPECT_EQ(run(map->saveNode(QString(), QStringLiteral("Back room"), QStringLiteral("gateway"))).outcome,
              TopologyNodeError::none);
    // Both routers now have a gateway record under their own path, so saving Back room for r2 must
    // leave the name on r1 alone.
    EXPECT_EQ(stored(QStringLiteral("routers/r1/topology_nodes/gateway"))->value(QStringLiteral("name")).toString(),
              QStringLiteral("Shop router"));
}

TEST_F(TopologyCloudTest, DocumentsThatAreNoNodeKeyAreIgnoredAndTheRepositoryRefusesForeignPaths) {
    as(QStringLiteral("owner@s.test"));
    // The two document names differ in letter case alone. The node key form has capital hex
    // digits, so loading must return just the second one and not merge them.
    embedded->embeddedDocuments().commitTrusted(
        cloud::WriteBatch()
            .set(QStringLiteral("routers/r1/topology_nodes/ap-aa11bb22cc33"), {{"name", "lower case"}})
            .set(QStringLiteral("routers/r1/topology_nodes/ap-AA11BB22CC33"),
                 {{"name", "Lobby"}, {"photo_token", "t1"}}));
    makeMap(*embedded);
    TopologyNodeRepository& repo = map->repository();
    // The repository is called directly here, without a scan, so the results do not depend on the
    // map's loaded router.
    const auto nodes = await(repo.loadNodes(QStringLiteral("r1")));
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->keys(), QStringList{QStringLiteral("ap-AA11BB22CC33")});
    // The record has a token but no path, which does not count as a photo, just as when a record
    // is read from a plain map.
    EXPECT_FALSE(nodes->value(QStringLiteral("ap-AA11BB22CC33")).hasPhoto());
    EXPECT_TRUE(await(repo.hasNodes(QStringLiteral("r1"))));
    EXPECT_FALSE(await(repo.hasNodes(QStringLiteral("r2"))));
    // An empty router id is answered with no rather than turned into a document path.
    EXPECT_FALSE(await(repo.hasNodes(QString())));
    // A record pointing at another shop's object is never downloaded.
    TopologyNodeData foreign;
    foreign.photoPath = QStringLiteral("shops/T/routers/r1/topology/gateway.jpg");
    foreign.photoToken = QStringLiteral("t1");
    // The record names shop T while the call is made for shop S, so the path does not match the
    // one expected for this node and the fetch gives nothing.
    EXPECT_FALSE(await(repo.fetchPhoto(foreign, QStringLiteral("gateway"), QStringLiteral("r1"), QStringLiteral("S"))));
    // The router id is trimmed before it goes into the path. A key that is no node key, such as
    // gw, or an empty router id gives no path at all.
    EXPECT_EQ(
        TopologyNodeRepository::photoPathFor(QStringLiteral("gateway"), QStringLiteral(" r1 "), QStringLiteral("S")),
        QStringLiteral("shops/S/routers/r1/topology/gateway.jpg"));
    EXPECT_FALSE(TopologyNodeRepository::photoPathFor(QStringLiteral("gw"), QStringLiteral("r1"), QStringLiteral("S")));
    EXPECT_FALSE(
        TopologyNodeRepository::photoPathFor(QStringLiteral("gateway"), QStringLiteral(""), QStringLiteral("S")));
    // A file that is no picture is refused before any upload.
    EXPECT_EQ(
        await(repo.savePhoto({}, QStringLiteral("gateway"), "not a picture", QStringLiteral("r1"), QStringLiteral("S")))
            .outcome,
        TopologyNodeError::badImage);
    EXPECT_FALSE(stored(QStringLiteral("routers/r1/topology_nodes/gateway")));
}

TEST_F(TopologyCloudTest, WithTheCloudUnreachableTheCachedPhotosStayAndNothingIsDeleted) {
    // This test uses the in-memory cloud because its documents and storage can be switched
    // offline.
    cloud.memoryAccounts().signInAs(QStringLiteral("u1@s.test"), QStringLiteral("u1"));
    makeMap(cloud);
    scan();
    ASSERT_EQ(run(map->saveNode(QString(), QStringLiteral("Till"), QStringLiteral("port-ether2"))).outcome,
              TopologyNodeError::none);
    ASSERT_EQ(run(map->saveNodePhoto(picture(64, 64), QStringLiteral("port-ether2"))).outcome, TopologyNodeError::none);
    // The bytes are copied while the cloud can still be reached, to compare with what the map
    // shows afterwards. Reading through the pointer relies on the save asserted just before.
    const QByteArray shown = *map->photoFor(QStringLiteral("port-ether2"));
    const QStringList files = cached();
    ASSERT_EQ(files.size(), 1);
    cloud.memoryDocuments().setOffline(true);
    cloud.memoryStorage().setOffline(true);
    // A failed load must not be taken for an empty one. If it were, the records would look
    // deleted, and the map would drop the name and the cached file.
    scan();
    EXPECT_EQ(map->photoFor(QStringLiteral("port-ether2")), shown);
    EXPECT_EQ(map->nodeFor(QStringLiteral("port-ether2")).name, QStringLiteral("Till"));
    EXPECT_EQ(cached(), files);
    // A write the cloud never confirms is offline after 10 s.
    auto pending = test::capture(map->saveNode(QString(), QStringLiteral("y"), QStringLiteral("gateway")));
    // Lets the save run as far as it can while the clock stands still, so the check that follows
    // shows it is waiting and has not failed at once.
    test::drainEvents();
    EXPECT_FALSE(pending->done);
    // Moves the test clock one second past the limit, so no real time has to pass.
    clock.advance(std::chrono::seconds(11));
    EXPECT_TRUE(test::spinUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->value->outcome, TopologyNodeError::offline);
}

TEST_F(TopologyCloudTest, LegacyCustomisationsAreLiftedOnceAndAFailedLiftIsTriedAgain) {
    as(QStringLiteral("owner@s.test"));
    // Gateway and ether2 names, Lobby AP's alias equal to its identity (not lifted),
    // and ether10's photo that is no picture: one of three fails.
    test::run(prefs->setString(QStringLiteral("gateway_alias"), QStringLiteral("Shop router")));
    test::run(prefs->setString(QStringLiteral("port_node_alias_ether2"), QStringLiteral("Till")));
    test::run(prefs->setString(QStringLiteral("ap_alias_00:11:AA:BB:CC:DD"), QStringLiteral("Lobby AP")));
    test::run(prefs->setString(QStringLiteral("port_image_ether10"),
                               QString::fromLatin1(QByteArray("no picture").toBase64()) + QStringLiteral("|x")));
    // The ether10 value is proper base64, so it gets through the reading of the legacy values and
    // fails later, when its bytes turn out to be no picture.
    makeMap(*embedded);
    scan();
    // The flag stays unset because one node failed, but the router is already stored. Without it
    // the next scan would find nodes in the cloud and wait; with r1 stored, the rules choose lift
    // again.
    EXPECT_FALSE(prefs->getBool(TopologyMigration::kMigratedKey).value_or(false));
    EXPECT_EQ(prefs->getString(TopologyMigration::kMigratedRouterKey), QStringLiteral("r1"));
    EXPECT_EQ(stored(QStringLiteral("routers/r1/topology_nodes/gateway"))->value(QStringLiteral("name")).toString(),
              QStringLiteral("Shop router"));
    EXPECT_TRUE(stored(QStringLiteral("routers/r1/topology_nodes/port-ether2")));
    // An alias equal to the access point's own identity says nothing new, so no record is written
    // for it.
    EXPECT_FALSE(stored(QStringLiteral("routers/r1/topology_nodes/ap-0011AABBCCDD")));

    // With the broken photo gone, the next scan lifts again for the stored router and marks the device.
    test::run(prefs->remove(QStringLiteral("port_image_ether10")));
    // Gateway and ether2 are already in the cloud from the first try, so this lift has to cope
    // with nodes that exist and still end by setting the flag.
    scan();
    EXPECT_TRUE(prefs->getBool(TopologyMigration::kMigratedKey).value_or(false));
    EXPECT_EQ(map->gatewayAlias(), QStringLiteral("Shop router"));
    EXPECT_EQ(map->nodeFor(QStringLiteral("port-ether2")).name, QStringLiteral("Till"));
    // The old preferences stay.
    EXPECT_EQ(prefs->getString(QStringLiteral("gateway_alias")), QStringLiteral("Shop router"));

    // A name the shop changes in the cloud is not overwritten by a top-up.
    ASSERT_EQ(run(map->saveNode(QString(), QStringLiteral("Front till"), QStringLiteral("port-ether2"))).outcome,
              TopologyNodeError::none);
    // The device is now marked and r1 is stored, so this scan tops up. The preferences still say
    // Till for ether2 while the cloud says Front till, and the cloud's name must win; otherwise
    // each scan would bring the old name back.
    scan();
    EXPECT_EQ(map->nodeFor(QStringLiteral("port-ether2")).name, QStringLiteral("Front till"));
}

} // namespace
} // namespace qm::topologytest
