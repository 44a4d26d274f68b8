// Two devices of one shop edit the same cloud record: each device is a cloud
// client of its own over the one embedded store, signed in as a member of the
// shop under the real access rules. Device A opens a form, device B saves a
// change of the same record, then A saves: A's save is refused with its text,
// or lands only on the fields A changed. B's change is never put back.
#include "core/services/credit/voucher_credit_service.h"
#include "core/services/router/router_repository.h"
#include "core/services/sales/reseller.h"
#include "features/admin/viewmodel/admin_users_view_model.h"
#include "features/network/repository/topology_node_repository.h"
#include "features/network/repository/topology_photo_cache.h"
#include "features/pppoe/service/subscriber_directory_service.h"
#include "features/report/viewmodel/reseller_view_model.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/features/admin/admin_test_fixture.h"
#include "tests/support/cloud/faulty_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qm::cloud_forms_two_devices_test {
namespace {

using namespace std::chrono_literals;

const QString kPass = QStringLiteral("pass-word");
const QString kNode = QStringLiteral("port-ether2");

QString memberDoc(const QString& uid) { return QStringLiteral("shops/S/users/") + uid; }
const QString kRouter = QStringLiteral("routers/r1");
const QString kReseller = QStringLiteral("routers/r1/resellers/rs1");
const QString kNodeDoc = QStringLiteral("routers/r1/topology_nodes/port-ether2");
const QString kCustomer = QStringLiteral("routers/r1/pppoe_subscribers/flat7");

QByteArray jpeg(Qt::GlobalColor colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// One device: a cloud client of its own, signed in, with the forms' services over it.
struct Device {
    Device(std::shared_ptr<cloud::EmbeddedCloud> c, FakeClock& clock, const QString& email, const QString& home)
        : cloud(std::move(c)), faulty(cloud->documents()), credit(VoucherCreditService(faulty, cloud->accounts())),
          cache([home] { return home; }) {
        test::run(cloud->accounts().signOut());
        test::run(cloud->accounts().signIn(email, kPass));
        AdminUsersViewModel::Deps deps{faulty,
                                       cloud->accounts(),
                                       cloud->functions(),
                                       session,
                                       credit,
                                       passwords,
                                       [](QString) -> QCoro::Task<bool> { co_return true; }};
        members = std::make_unique<AdminUsersViewModel>(deps);
        resellerService = std::make_unique<ResellerService>(faulty, [email] { return std::optional<QString>(email); });
        resellers = std::make_unique<ResellerViewModel>(*resellerService, [] { return QStringLiteral("r1"); });
        routers = std::make_unique<RouterRepository>(faulty, clock, [] { return std::optional<QString>("S"); });
        TopologyNodeRepository::Deps topology{&faulty, &cloud->storage(),
                                              [c = cloud.get()]() -> std::optional<QString> {
                                                  const auto u = c->accounts().currentUser();
                                                  return u ? std::optional<QString>(u->uid) : std::nullopt;
                                              },
                                              &clock};
        nodes = std::make_unique<TopologyNodeRepository>(topology, cache);
        directory = std::make_unique<SubscriberDirectoryService>([this]() -> cloud::DocumentStore& { return faulty; },
                                                                 clock, home + QStringLiteral("/pppoe.db"));
    }
    QVariantMap listed(const QString& uid) {
        test::run(members->initialize());
        return members->memberData(uid).value_or(QVariantMap());
    }
    TopologyNodeData node() { return test::run(nodes->loadNodes(QStringLiteral("r1"))).value().value(kNode); }
    RouterModel router() {
        const auto data = test::run(routers->readRouter(QStringLiteral("r1")));
        return RouterModel::fromMap(QStringLiteral("r1"), data.value(), QDateTime::currentDateTimeUtc());
    }

    std::shared_ptr<cloud::EmbeddedCloud> cloud;
    cloud::FaultyStore faulty;
    admintest::FakeAdminSession session;
    admintest::FakePasswords passwords;
    LedgerCreditWriter credit;
    TopologyPhotoCache cache;
    std::unique_ptr<AdminUsersViewModel> members;
    std::unique_ptr<ResellerService> resellerService;
    std::unique_ptr<ResellerViewModel> resellers;
    std::unique_ptr<RouterRepository> routers;
    std::unique_ptr<TopologyNodeRepository> nodes;
    std::unique_ptr<SubscriberDirectoryService> directory;
};

// Shop "S" with its owner and an admin, a standard member, the router r1
// with a reseller, a named map node with a photo and a PPPoE customer.
class Shop : public ::testing::Test {
public:
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC)};
    std::shared_ptr<cloud::EmbeddedCloud> store = open();
    QString owner, admin, member;
    std::unique_ptr<Device> a, b;

    std::shared_ptr<cloud::EmbeddedCloud> open() {
        return std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
    }
    QString account(const QString& email) {
        test::run(store->accounts().signOut());
        return test::run(store->accounts().signUp(email, kPass)).uid;
    }
    std::optional<QVariantMap> stored(const QString& path) { return store->embeddedDocuments().readTrusted(path); }
    QVariant field(const QString& path, const QString& name) {
        return cloud::model::fieldAt(stored(path).value_or(QVariantMap()), name);
    }

    void SetUp() override {
        owner = account(QStringLiteral("owner@s.test"));
        admin = account(QStringLiteral("admin@s.test"));
        member = account(QStringLiteral("member@s.test"));
        test::run(store->accounts().signOut());
        const QString photo = QStringLiteral("shops/S/routers/r1/topology/port-ether2.jpg");
        store->embeddedDocuments().commitTrusted(
            cloud::WriteBatch()
                .set(QStringLiteral("shops/S"),
                     {{"owner_id", owner}, {"allowed_users", QVariantList{owner, admin, member}}})
                .set(memberDoc(owner), {{"role", "admin"}, {"email", "owner@s.test"}, {"name", "Olive"}})
                .set(memberDoc(admin), {{"role", "admin"}, {"email", "admin@s.test"}, {"name", "Adam"}})
                .set(memberDoc(member), {{"role", "user"},
                                         {"email", "member@s.test"},
                                         {"name", "Mia"},
                                         {"is_banned", false},
                                         {"permissions", QVariantList{"voucher.create"}},
                                         {"blocked_plans", QVariantMap{{"r1", QVariantList{"Day"}}}}})
                .set(kRouter, {{"shop_id", "S"},
                               {"name", "Front"},
                               {"router_ip", "192.168.88.1"},
                               {"username", "api"},
                               {"password", "old-pass"},
                               {"created_at", "2026-01-01T00:00:00.000Z"}})
                .set(kReseller,
                     {{"name", "Aye"}, {"discount_type", "percentage"}, {"percentage", 10}, {"buy", 0}, {"free", 0}})
                .set(kNodeDoc, {{"name", "Lobby"}, {"icon", "ethernet"}, {"photo_path", photo}, {"photo_token", "t1"}})
                .set(kCustomer, {{"username", "flat7"},
                                 {"fullName", "Tenant"},
                                 {"phone", "0911"},
                                 {"address", "Flat 7"},
                                 {"updatedAt", clock.now().addDays(-1)}}));
        // Device A is the owner's computer, device B the admin's, each a client of its own.
        a = std::make_unique<Device>(store, clock, QStringLiteral("owner@s.test"), dir.filePath(QStringLiteral("a")));
        b = std::make_unique<Device>(open(), clock, QStringLiteral("admin@s.test"), dir.filePath(QStringLiteral("b")));
        test::run(a->cloud->storage().put(photo, jpeg(Qt::red), QStringLiteral("image/jpeg")));
    }
    void TearDown() override {
        b.reset();
        a.reset();
        test::drainEvents();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) test::drainEvents();
    }
};

// A form's run on two devices: `run` opens the form on A, saves B's change
// and then A's; it gives the text A's form shows (none when A's save landed).
struct FormCase {
    const char* form;
    std::function<std::optional<QString>(Shop&, Device& a, Device& b)> run;
    const char* refusedWith; // the catalogue key of the refusal, or null when both changes stand
    QString path;            // the record
    QVariantMap holds;       // what it holds after both saves (dotted names; invalid: absent)
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.form; }

QString text(const char* key) { return AppLocalizations::current().text(key); }

std::optional<QString> shownError(AdminUsersViewModel& vm) { return vm.error(); }

class CloudFormOnTwoDevices : public Shop, public ::testing::WithParamInterface<FormCase> {};

std::vector<FormCase> cases() {
    const auto perms = [](std::initializer_list<const char*> names) {
        QVariantList l;
        for (const char* n : names) l << QString::fromLatin1(n);
        return l;
    };
    return {
        {"permissions dialog: the permission list",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             const QVariantMap opened = a.listed(m);
             b.listed(m);
             test::run(b.members->setPermissions(m, QStringList{"voucher.create", "sales.view"}));
             test::run(
                 a.members->setPermissions(m, QStringList{"voucher.create", "voucher.print"}, std::nullopt, opened));
             return shownError(*a.members);
         },
         "memberPermissionsChanged", QString(), QVariantMap{{"permissions", perms({"voucher.create", "sales.view"})}}},
        {"permissions dialog: reset to the default set",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             a.listed(m);
             b.listed(m);
             test::run(b.members->setPermissions(m, QStringList{"voucher.create", "users.manage"}));
             test::run(a.members->setPermissions(m, std::nullopt));
             return shownError(*a.members);
         },
         "memberPermissionsChanged", QString(),
         QVariantMap{{"permissions", perms({"voucher.create", "users.manage"})}}},
        {"permissions dialog: plan access on the router",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             const QVariantMap opened = a.listed(m);
             b.listed(m);
             test::run(b.members->setBlockedPlans(m, QStringLiteral("r1"), QStringList{"Day", "Week"}));
             test::run(a.members->setBlockedPlans(m, QStringLiteral("r1"), QStringList{"Night"}, std::nullopt, opened));
             return shownError(*a.members);
         },
         "memberPlansChanged", QString(), QVariantMap{{"blocked_plans.r1", perms({"Day", "Week"})}}},
        {"permissions dialog: the Virtual Vouchers switch",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             a.listed(m);
             b.listed(m);
             test::run(b.members->setPermissions(m, QStringList{"voucher.create", "sales.view"}));
             test::run(a.members->setScreenHidden(m, true));
             return shownError(*a.members);
         },
         nullptr, QString(),
         QVariantMap{{"permissions", perms({"voucher.create", "sales.view"})},
                     {"hidden_screens", perms({"vouchers.virtual"})}}},
        {"members panel: a role chosen on the list",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             a.listed(m);
             b.listed(m);
             test::run(b.members->banUser(m));
             test::run(a.members->promoteToAdmin(m));
             return shownError(*a.members);
         },
         "memberRoleChanged", QString(), QVariantMap{{"role", "disabled"}, {"is_banned", true}}},
        {"permissions dialog: a member removed on the other device",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             a.listed(m);
             b.listed(m);
             test::run(b.members->removeUser(m));
             test::run(a.members->setPermissions(m, QStringList{"voucher.print"}));
             return shownError(*a.members);
         },
         "memberRemovedElsewhere", QString(), QVariantMap{}},
        {"allowance dialog: Set on a member shown without a limit",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             a.listed(m);
             b.listed(m);
             test::run(b.members->setCredit(m, 20, false, ShownCredit{}));
             test::run(a.members->setCredit(m, 100, false, ShownCredit{}));
             return shownError(*a.members);
         },
         "creditChangedElsewhere", QString(), QVariantMap{{"voucher_credit", 20}}},
        {"allowance dialog: Remove limit on a balance shown before a top-up",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             a.listed(m);
             b.listed(m);
             test::run(a.members->setCredit(m, 30, false, ShownCredit{}));
             test::run(b.members->addCredit(m, 50, false));
             test::run(a.members->clearCredit(m, false, ShownCredit{30}));
             return shownError(*a.members);
         },
         "creditChangedElsewhere", QString(), QVariantMap{{"voucher_credit", 80}}},
        {"allowance dialog: Add and Subtract go on the stored balance",
         [](Shop& s, Device& a, Device& b) {
             const QString m = s.member;
             a.listed(m);
             b.listed(m);
             test::run(a.members->setCredit(m, 30, false, ShownCredit{}));
             test::run(b.members->addCredit(m, 50, false));
             test::run(a.members->deductVoucherCredit(m, 10, false));
             return shownError(*a.members);
         },
         nullptr, QString(), QVariantMap{{"voucher_credit", 70}}},
        {"reseller dialog: the terms",
         [](Shop&, Device& a, Device& b) -> std::optional<QString> {
             test::run(a.resellers->load());
             test::run(b.resellers->load());
             const Reseller opened = a.resellers->resellers().value(0);
             Reseller renamed = b.resellers->resellers().value(0);
             renamed.name = QStringLiteral("Aye Aye");
             EXPECT_TRUE(test::run(b.resellers->updateReseller(renamed, QString(), b.resellers->resellers().value(0))));
             Reseller cheaper = opened;
             cheaper.percentage = 25;
             if (test::run(a.resellers->updateReseller(cheaper, QString(), opened))) return std::nullopt;
             return a.resellers->refusal().value_or(QStringLiteral("(failed without a refusal)"));
         },
         "resellersChangedElsewhere", kReseller, QVariantMap{{"name", "Aye Aye"}, {"percentage", 10}}},
        {"reseller dialog: a reseller deleted on the other device",
         [](Shop&, Device& a, Device& b) -> std::optional<QString> {
             test::run(a.resellers->load());
             const Reseller opened = a.resellers->resellers().value(0);
             EXPECT_TRUE(test::run(b.resellers->deleteReseller(opened.id, QStringLiteral("r1"))));
             Reseller cheaper = opened;
             cheaper.percentage = 25;
             if (test::run(a.resellers->updateReseller(cheaper, QStringLiteral("r1"), opened))) return std::nullopt;
             return a.resellers->refusal().value_or(QStringLiteral("(failed without a refusal)"));
         },
         "resellersRemovedElsewhere", kReseller, QVariantMap{}},
        {"router settings dialog: name, address and login",
         [](Shop&, Device& a, Device& b) -> std::optional<QString> {
             const RouterModel opened = a.router();
             const RouterModel seen = b.router();
             test::run(b.routers->updateRouterSettings(
                 QStringLiteral("r1"), {seen.routerIp, seen.username, seen.password, QStringLiteral("Counter"), {}},
                 seen));
             test::run(a.routers->updateRouterSettings(
                 QStringLiteral("r1"), {opened.routerIp, opened.username, QStringLiteral("new-pass"), opened.name, {}},
                 opened));
             return std::nullopt;
         },
         nullptr, kRouter, QVariantMap{{"name", "Counter"}, {"password", "new-pass"}, {"router_ip", "192.168.88.1"}}},
        {"router flags: the lockout switch beside a settings edit",
         [](Shop&, Device& a, Device& b) -> std::optional<QString> {
             const RouterModel seen = b.router();
             test::run(b.routers->updateRouterSettings(
                 QStringLiteral("r1"), {seen.routerIp, seen.username, seen.password, QStringLiteral("Counter"), {}},
                 seen));
             test::run(a.routers->updateLockoutEnabled(QStringLiteral("r1"), false));
             return std::nullopt;
         },
         nullptr, kRouter, QVariantMap{{"name", "Counter"}, {"lockout_enabled", false}}},
        {"network map node dialog: name and icon",
         [](Shop&, Device& a, Device& b) -> std::optional<QString> {
             const TopologyNodeData opened = a.node();
             const TopologyNodeData seen = b.node();
             EXPECT_EQ(test::run(b.nodes->saveNameAndIcon(seen, QStringLiteral("switch"), seen.name, kNode,
                                                          QStringLiteral("r1")))
                           .outcome,
                       TopologyNodeError::none);
             const auto saved = test::run(
                 a.nodes->saveNameAndIcon(opened, opened.icon, QStringLiteral("Kitchen"), kNode, QStringLiteral("r1")));
             EXPECT_EQ(saved.outcome, TopologyNodeError::none);
             return std::nullopt;
         },
         nullptr, kNodeDoc, QVariantMap{{"name", "Kitchen"}, {"icon", "switch"}, {"photo_token", "t1"}}},
        {"network map node dialog: Remove Photo after the other device replaced it",
         [](Shop&, Device& a, Device& b) -> std::optional<QString> {
             const TopologyNodeData opened = a.node();
             const TopologyNodeData seen = b.node();
             EXPECT_EQ(
                 test::run(b.nodes->savePhoto(seen, kNode, jpeg(Qt::blue), QStringLiteral("r1"), QStringLiteral("S")))
                     .outcome,
                 TopologyNodeError::none);
             const auto removed =
                 test::run(a.nodes->removePhoto(opened, kNode, QStringLiteral("r1"), QStringLiteral("S")));
             if (removed.outcome == TopologyNodeError::none) return std::nullopt;
             if (removed.outcome != TopologyNodeError::changedElsewhere) return QStringLiteral("(another failure)");
             EXPECT_FALSE(test::run(a.cloud->storage().get(*opened.photoPath)).isEmpty()) << "the new photo stays";
             return text("topoChangedElsewhere");
         },
         "topoChangedElsewhere", kNodeDoc, QVariantMap{{"photo_path", "shops/S/routers/r1/topology/port-ether2.jpg"}}},
        {"PPPoE subscriber dialog: the customer's details",
         [](Shop& s, Device& a, Device& b) -> std::optional<QString> {
             const SubscriberDetails opened{QStringLiteral("flat7"), QStringLiteral("Tenant"), QStringLiteral("0911"),
                                            QStringLiteral("Flat 7"), std::nullopt};
             SubscriberDetails phone = opened;
             phone.phone = QStringLiteral("0922");
             phone.updatedAt = s.clock.now();
             test::run(b.directory->save(QStringLiteral("r1"), phone, opened));
             s.settle();
             SubscriberDetails moved = opened;
             moved.address = QStringLiteral("Flat 8");
             moved.updatedAt = s.clock.now().addSecs(1);
             test::run(a.directory->save(QStringLiteral("r1"), moved, opened));
             s.settle();
             EXPECT_EQ(test::run(a.directory->all(QStringLiteral("r1"))).value("flat7").phone, "0922")
                 << "this computer keeps what the cloud holds";
             return std::nullopt;
         },
         nullptr, kCustomer, QVariantMap{{"fullName", "Tenant"}, {"phone", "0922"}, {"address", "Flat 8"}}},
        {"PPPoE subscriber dialog: an edit saved offline and caught up later",
         [](Shop& s, Device& a, Device& b) -> std::optional<QString> {
             const SubscriberDetails opened{QStringLiteral("flat7"), QStringLiteral("Tenant"), QStringLiteral("0911"),
                                            QStringLiteral("Flat 7"), std::nullopt};
             a.faulty.failTransactions = -1;
             SubscriberDetails moved = opened;
             moved.address = QStringLiteral("Flat 8");
             moved.updatedAt = s.clock.now();
             test::run(a.directory->save(QStringLiteral("r1"), moved, opened));
             s.settle();
             s.clock.advance(60s);
             SubscriberDetails phone = opened;
             phone.phone = QStringLiteral("0922");
             phone.updatedAt = s.clock.now();
             test::run(b.directory->save(QStringLiteral("r1"), phone, opened));
             s.settle();
             a.faulty.failTransactions = 0;
             EXPECT_EQ(test::run(a.directory->syncPending(QStringLiteral("r1"))), 1);
             return std::nullopt;
         },
         nullptr, kCustomer, QVariantMap{{"phone", "0922"}, {"address", "Flat 8"}}},
        {"PPPoE subscriber dialog: an older entry caught up later",
         [](Shop& s, Device& a, Device& b) -> std::optional<QString> {
             // A saves while its cloud cannot be reached; B saves later, online.
             a.faulty.failTransactions = -1;
             SubscriberDetails old{QStringLiteral("flat7"), QStringLiteral("Tenant"), QStringLiteral("0911"),
                                   QStringLiteral("Flat 6"), s.clock.now()};
             test::run(a.directory->save(QStringLiteral("r1"), old));
             s.settle();
             s.clock.advance(60s);
             SubscriberDetails newer{QStringLiteral("flat7"), QStringLiteral("Tenant"), QStringLiteral("0933"),
                                     QStringLiteral("Flat 7"), s.clock.now()};
             test::run(b.directory->save(QStringLiteral("r1"), newer));
             s.settle();
             a.faulty.failTransactions = 0;
             EXPECT_EQ(test::run(a.directory->syncPending(QStringLiteral("r1"))), 1);
             EXPECT_EQ(test::run(a.directory->all(QStringLiteral("r1"))).value("flat7").phone, "0933")
                 << "the newer details come to this computer";
             return std::nullopt;
         },
         nullptr, kCustomer, QVariantMap{{"phone", "0933"}, {"address", "Flat 7"}}},
    };
}

TEST_P(CloudFormOnTwoDevices, TheSecondSaveIsRefusedOrMergedNeverPutBack) {
    const FormCase& c = GetParam();
    const std::optional<QString> shown = c.run(*this, *a, *b);
    settle();
    if (c.refusedWith) {
        EXPECT_EQ(shown.value_or(QStringLiteral("(saved)")), text(c.refusedWith));
    } else {
        EXPECT_EQ(shown, std::nullopt);
    }
    const QString path = c.path.isEmpty() ? memberDoc(member) : c.path;
    if (c.holds.isEmpty()) {
        EXPECT_FALSE(stored(path).has_value()) << "a record removed on the other device is not made again";
    }
    for (auto it = c.holds.constBegin(); it != c.holds.constEnd(); ++it)
        EXPECT_TRUE(cloud::model::valuesEqual(field(path, it.key()), it.value()))
            << it.key().toStdString() << ": " << field(path, it.key()).toString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryForm, CloudFormOnTwoDevices, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                             QString name = QString::fromLatin1(info.param.form);
                             for (QChar& ch : name)
                                 if (!ch.isLetterOrNumber()) ch = QLatin1Char('_');
                             return name.toStdString();
                         });

} // namespace
} // namespace qm::cloud_forms_two_devices_test
