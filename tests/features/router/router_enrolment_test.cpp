#include "features/router/service/router_enrolment.h"
#include "tests/support/fake_connectivity.h"

#include "core/routeros/command_executor_service.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/plans/plan_session.h"
#include "core/services/enrolment/router_readiness.h"
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/enrolment/wireguard_keys.h"
#include "core/services/router/router_repository.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/router/view_desktop/enrolment_desktop_views.h"
#include "features/router/viewmodel/router_view_model.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/support/cloud/forwarding_store.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/sim_session.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tools/routersim/sim_device_mode.h"
#include "tools/routersim/sim_endpoints.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_hotspot_portal.h"
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_ssh.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_system.h"

#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm {
namespace {

// The debug lines of the program's own categories written while it lives.
class EnrolmentLogLines {
public:
    EnrolmentLogLines() {
        QLoggingCategory::setFilterRules(QStringLiteral("qm.*.debug=true"));
        all().clear();
        previous_ = qInstallMessageHandler(&EnrolmentLogLines::handle);
    }
    ~EnrolmentLogLines() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines() const { return all(); }

private:
    static QStringList& all() {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (context.category && QByteArray(context.category).startsWith("qm.")) all() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

test::FixedConnectivity enrolOnline{true};
test::FixedInterfaces enrolNoInterfaces;
QCoro::Task<> preflightOk() { co_return; }
// A dialog closed as soon as it is shown.
QCoro::Task<> shownAtOnce() { co_return; }
QCoro::Task<std::unique_ptr<SshSession>> noSsh(SshEndpoint) {
    throw SshException(QStringLiteral("SSH connect failed: no SSH here"));
    co_return std::unique_ptr<SshSession>();
}

// A store whose next transactions land while their replies are lost, and
// whose queries, while `slowQueries` is set, answer what they read only 5 s
// later on that clock.
class LostTransactionReplies final : public cloud::ForwardingStore {
public:
    using ForwardingStore::ForwardingStore;
    int lose = 0;
    Clock* slowQueries = nullptr;
    QCoro::Task<cloud::QuerySnapshot> query(cloud::Query q, cloud::Source source) override {
        Clock* slow = slowQueries;
        cloud::QuerySnapshot read = co_await inner().query(q, source);
        if (slow) co_await delay(*slow, std::chrono::seconds(5));
        co_return read;
    }
    QCoro::Task<> runTransaction(cloud::TransactionBody body, int maxAttempts) override {
        co_await inner().runTransaction(body, maxAttempts);
        if (lose > 0) {
            --lose;
            throw cloud::documentError(cloud::codes::kUnavailable, QStringLiteral("The reply was lost."));
        }
    }
};

class AddRouterFlow : public ::testing::Test {
public:
    void SetUp() override { build(); }
    // A fresh router, session and enrolment for the shop in `shopId`.
    void build() {
        router = sim::SimRouter();
        preflight = nullptr;
        sim::applyFactoryPreset(router);
        server = std::make_unique<sim::RouterSimServer>(router, clock);
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("S3cret-pass"));
        ASSERT_TRUE(server->listen());
        if (shopId)
            cloud.memoryDocuments().serverSet(QStringLiteral("shops/") + *shopId,
                                              {{QStringLiteral("name"), QStringLiteral("Tea Shop")}});
        RouterSessionSeams seams;
        seams.clock = &clock;
        seams.apiPort = server->port();
        seams.deviceCopy = copy;
        seams.connectivity = &enrolOnline;
        seams.interfaces = &enrolNoInterfaces;
        seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
        session = std::make_unique<RouterViewModel>(repo, std::move(seams));
        EnrolmentSeams e;
        e.clock = &clock;
        e.waitClock = &waits;
        const quint16 port = server->port();
        e.endpoints = [this, port](const QString& address) {
            if (sites) {
                // Where the router holds `address`; nothing answers at one it does not hold.
                const auto at = sites->endpointOf(address);
                if (!at) return RouterEndpoint{QStringLiteral("127.0.0.1"), 1, 1, 1};
                return RouterEndpoint{at->host.toString(), at->apiPort, at->sshPort, at->httpPort};
            }
            return RouterEndpoint{QStringLiteral("127.0.0.1"), port, sshPort, httpPort};
        };
        e.cloudPreflight = [this] { return preflight ? preflight() : preflightOk(); };
        e.shopId = [this] { return shopId; };
        e.settings = [] {
            EnrolmentSettings s;
            s.relayTunnelEndpoint = QStringLiteral("127.0.0.1");
            return s;
        };
        e.interfaces = [this] { return std::optional<QList<InterfaceAddress>>(here); };
        e.sshOpener = [this](SshEndpoint x) { return ssh ? ssh(std::move(x)) : noSsh(std::move(x)); };
        e.logsDir = logs.path();
        enrolment = std::make_unique<RouterEnrolment>(*session, repo, std::move(e));
    }
    void TearDown() override {
        enrolment.reset();
        session.reset();
        sites.reset();
        server.reset();
    }

    RouterEnrolment::AddRequest request() {
        RouterEnrolment::AddRequest r;
        r.name = QStringLiteral("Front desk");
        r.address = QStringLiteral("192.168.100.254");
        r.username = QStringLiteral("admin");
        r.password = QStringLiteral("S3cret-pass");
        return r;
    }

    // Runs the add; the operator's side gives the new record `assign` after `afterPoll` polls.
    std::optional<RouterModel> add(RouterEnrolment::AddRequest r,
                                   std::optional<QString> assign = QStringLiteral("auto"), int afterPoll = 2) {
        auto out = test::capture(enrolment->addRouter(std::move(r)));
        for (int step = 0; step < 40 && !out->done; ++step) {
            test::spinUntil([&] { return out->done || waits.pendingTimers() > 0; }, std::chrono::seconds(10));
            if (out->done) break;
            if (assign && step == afterPoll && shopId) {
                const auto routers = test::run(repo.getRouters());
                for (const RouterModel& m : routers) {
                    if (*assign == QLatin1String("auto"))
                        test::run(cloud.memoryFunctions().assignTunnelAddress(m.id));
                    else
                        cloud.memoryDocuments().serverSet(QStringLiteral("routers/") + m.id,
                                                          {{QStringLiteral("allowed_ip"), *assign}}, true);
                }
            }
            waits.advance(std::chrono::seconds(1));
        }
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }, std::chrono::seconds(20))) << "the add did not end";
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(std::nullopt);
    }
    int routerCount() {
        try {
            return static_cast<int>(test::run(repo.getRouters()).size());
        } catch (...) {
            return 0;
        }
    }
    QString traceText() {
        QFile f(*enrolment->trace().path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    FakeClock clock; // router deadlines: never reached here
    FakeClock waits; // the flow's own waits
    QTemporaryDir logs;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    cloud::InMemoryCloud cloud{clock};
    std::optional<QString> shopId = QStringLiteral("shop1");
    LostTransactionReplies store{cloud.documents()};
    RouterRepository repo{store, clock, [this] { return shopId; }};
    std::shared_ptr<test::MemoryDeviceCopy> copy = std::make_shared<test::MemoryDeviceCopy>();
    std::unique_ptr<RouterViewModel> session;
    std::unique_ptr<RouterEnrolment> enrolment;
    std::function<QCoro::Task<>()> preflight;
    QList<InterfaceAddress> here; // this computer's addresses
    quint16 httpPort = 1;         // the router's hotspot portal
    quint16 sshPort = 1;          // the router's SSH side
    // The router's SSH side (none when empty).
    std::function<QCoro::Task<std::unique_ptr<SshSession>>(SshEndpoint)> ssh;
    // When set, the flow reaches the router only on the addresses its own table holds.
    std::unique_ptr<sim::SimAddressEndpoints> sites;
    // Whether the set-up script has been run (default: the one API server saw the run).
    std::function<bool()> scriptRan;
};

// The router's SSH side is a local OpenSSH server: the flow's endpoint with
// that server's port and key login; every endpoint asked for is kept in `asked`.
std::function<QCoro::Task<std::unique_ptr<SshSession>>(SshEndpoint)> sshdOpener(test::LocalSshd& sshd,
                                                                                QList<SshEndpoint>& asked) {
    return [&sshd, &asked](SshEndpoint e) {
        asked << e;
        e.port = sshd.port();
        e.user = sshd.user();
        e.password.clear();
        e.privateKeyPem = sshd.clientKey();
        return SshSession::open(std::move(e));
    };
}

TEST_F(AddRouterFlow, AResetRouterIsEnrolledWithItsTunnelAndHardening) {
    const auto added = add(request());
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    EXPECT_FALSE(added->id.isEmpty());
    EXPECT_EQ(added->serialNumber, QStringLiteral("ABCD-1234_488F5A010203"));
    EXPECT_EQ(added->hardwareSerial, QStringLiteral("HE10ABC123"));
    EXPECT_EQ(added->hardwareModel, QStringLiteral("hAP ax2"));
    EXPECT_TRUE(added->allowedIp.endsWith(QStringLiteral("/32")));
    EXPECT_TRUE(added->lockoutEnabled);
    EXPECT_TRUE(added->blockRouterSharing);
    const auto addr =
        router.findItem(QStringLiteral("/ip/address"), QStringLiteral("interface"), QStringLiteral("quillmeade"));
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->value(QStringLiteral("address")), RouterTunnel::routerSideAddress(added->allowedIp).value());
    const auto wg =
        router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"), QStringLiteral("quillmeade"));
    ASSERT_TRUE(wg);
    EXPECT_EQ(wg->value(QStringLiteral("public-key")), added->publicKey.value_or(QString())) << "the record's key pair";
    for (const char* s : {"Quillmeade", "quillmeade_auto_delete", "QM-lockout"})
        EXPECT_TRUE(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QString::fromLatin1(s)))
            << s;
    EXPECT_FALSE(router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                 QStringLiteral("quillmeade_temp_security")));
    ASSERT_TRUE(enrolment->lastOutcome().has_value());
    EXPECT_TRUE(enrolment->lastOutcome()->security);
    EXPECT_FALSE(enrolment->lastOutcome()->theme) << "no SSH on this router";
    EXPECT_FALSE(enrolment->busy());
    EXPECT_FALSE(enrolment->status().has_value());
    const QString trace = traceText();
    EXPECT_TRUE(trace.contains(QStringLiteral("cloud: tunnel IP assigned")));
    EXPECT_TRUE(trace.contains(QStringLiteral("END: success")));
    EXPECT_FALSE(trace.contains(QStringLiteral("S3cret-pass")));

    // What the add left runs on the router's own clock without a fault.
    FakeClock routerTime;
    sim::SimSchedulers schedulers(router, routerTime);
    routerTime.advance(std::chrono::minutes(3) + std::chrono::seconds(1));
    EXPECT_EQ(schedulers.failures(), QStringList{});
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("Quillmeade")), 3);
    EXPECT_GE(schedulers.runsOf(QStringLiteral("QM-lockout")), 3);
}

TEST_F(AddRouterFlow, FailuresTheirTextsAndWhatIsLeft) {
    struct Case {
        const char* name;
        std::function<void(AddRouterFlow&)> arrange;
        std::optional<QString> assign;
        const char* textStart;
        // The cloud record was written, and taken back.
        bool written;
    };
    const Case cases[] = {
        {"RouterOS 6",
         [](AddRouterFlow& t) {
             t.router.setValues(QStringLiteral("/system/resource"),
                                {{QStringLiteral("version"), QStringLiteral("6.49.10")}});
         },
         QStringLiteral("auto"), "This router runs RouterOS 6.49.10. Quillmeade needs RouterOS 7", false},
        {"no shop", [](AddRouterFlow& t) { t.shopId.reset(); }, QStringLiteral("auto"),
         "The shop identifier is missing", false},
        {"cloud unreachable",
         [](AddRouterFlow& t) {
             t.preflight = []() -> QCoro::Task<> {
                 throw AppException(
                     QStringLiteral("Cannot reach Quillmeade cloud right now. The server did not answer within 8s."));
                 co_return;
             };
         },
         QStringLiteral("auto"), "Cannot reach Quillmeade cloud right now.", false},
        {"serial unreadable",
         [](AddRouterFlow& t) {
             t.router.setHandler(QStringLiteral("/system/license/print"),
                                 [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                                     throw sim::SimTrap(QStringLiteral("failure: not now"));
                                 });
         },
         QStringLiteral("auto"), "Could not read router serial number", false},
        {"serial already registered",
         [](AddRouterFlow& t) {
             t.cloud.memoryDocuments().serverSet(
                 QStringLiteral("router_serials/") +
                     RouterRepository::serialKey(QStringLiteral("ABCD-1234_488F5A010203")),
                 {{QStringLiteral("router_id"), QStringLiteral("r9")}, {QStringLiteral("shop_id"), *t.shopId}});
         },
         QStringLiteral("auto"), "This router is already registered.", false},
        {"cloud write failed",
         [](AddRouterFlow& t) {
             // The shop and the serial index are read; the write is refused.
             t.cloud.memoryDocuments().failNext(QStringLiteral("unavailable"), 1, 2);
         },
         QStringLiteral("auto"), "Could not save the router to the cloud: ", false},
        {"no tunnel address", [](AddRouterFlow&) {}, std::nullopt,
         "The router was saved, but the cloud did not assign it a tunnel address in time.", true},
        {"an address without a prefix is never taken", [](AddRouterFlow&) {}, QStringLiteral("10.0.3.7"),
         "The router was saved, but the cloud did not assign it a tunnel address in time.", true},
        {"the relay's own address is never taken", [](AddRouterFlow&) {}, QStringLiteral("10.0.0.1/32"),
         "The router was saved, but the cloud did not assign it a tunnel address in time.", true},
        {"a router that echoes the password",
         [](AddRouterFlow& t) {
             t.router.setHandler(QStringLiteral("/interface/wireguard/add"),
                                 [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                                     throw sim::SimTrap(QStringLiteral("bad value S3cret-pass"));
                                 });
         },
         QStringLiteral("auto"), "Could not set up the router's tunnel to Quillmeade cloud — bad value", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        TearDown();
        shopId = QStringLiteral("shop-case-%1").arg(++n);
        build();
        cloud.memoryDocuments().serverDelete(QStringLiteral("router_serials/") +
                                             RouterRepository::serialKey(QStringLiteral("ABCD-1234_488F5A010203")));
        c.arrange(*this);
        const auto added = add(request(), c.assign);
        EXPECT_FALSE(added.has_value()) << c.name;
        const QString error = enrolment->error().value_or(QString());
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.textStart))) << c.name << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("S3cret-pass"))) << c.name;
        EXPECT_TRUE(error.contains(QStringLiteral("\n\nDiagnostic log: "))) << c.name;
        EXPECT_FALSE(enrolment->lastOutcome().has_value()) << c.name;
        // Nothing in the cloud blocks the next try.
        EXPECT_EQ(routerCount(), 0) << c.name;
        EXPECT_EQ(error.contains(QStringLiteral("\n\nNothing was kept in the cloud, so you can add the router again.")),
                  c.written)
            << c.name << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("!trap"))) << c.name;
        if (!c.written) {
            EXPECT_FALSE(router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"),
                                         QStringLiteral("quillmeade")))
                << c.name << ": nothing changed on the router";
            EXPECT_FALSE(
                router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QStringLiteral("Quillmeade")))
                << c.name;
        }
        EXPECT_FALSE(enrolment->busy()) << c.name;
    }
}

// A router another shop holds is refused in the member's language, with what
// to do; the other shop's serial entry stays as it was.
TEST_F(AddRouterFlow, ARouterAnotherShopHoldsIsRefusedWithWhatToDoInBothLanguages) {
    const QString indexPath =
        QStringLiteral("router_serials/") + RouterRepository::serialKey(QStringLiteral("ABCD-1234_488F5A010203"));
    const struct {
        const char* lang;
        const char* advice;
    } cases[] = {{"en", "ask that shop's owner to remove it"},
                 {"my", "\u1016\u101A\u103A\u101B\u103E\u102C\u1038\u1015\u1031\u1038\u101B\u1014\u103A"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        TearDown();
        build();
        LocaleController::instance().setLocale(QString::fromLatin1(c.lang));
        cloud.memoryDocuments().serverSet(indexPath, {{QStringLiteral("router_id"), QStringLiteral("r9")},
                                                      {QStringLiteral("shop_id"), QStringLiteral("other-shop")}});
        EXPECT_FALSE(add(request()).has_value());
        const QString error = enrolment->error().value_or(QString());
        EXPECT_TRUE(error.startsWith(AppLocalizations::current().text("enrRouterAlreadyRegistered")))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.advice))) << error.toStdString();
        if (QLatin1String(c.lang) == QLatin1String("my")) {
            EXPECT_FALSE(error.contains(QStringLiteral("already registered"))) << error.toStdString();
        }
        EXPECT_EQ(routerCount(), 0);
        EXPECT_EQ(cloud.memoryDocuments()
                      .serverDoc(indexPath)
                      .value_or(QVariantMap())
                      .value(QStringLiteral("shop_id"))
                      .toString(),
                  QStringLiteral("other-shop"));
    }
    LocaleController::instance().setLocale(QStringLiteral("en"));
}

// A failed add leaves nothing that refuses the next try: the retry adds the
// router with one record. When the cloud refuses to take the record back,
// the text says where it stays.
TEST_F(AddRouterFlow, ARetryAfterAFailedTunnelStepAddsTheRouterOnce) {
    int traps = 1;
    router.addFilter([&traps](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/interface/wireguard/add") && traps-- > 0)
            throw sim::SimTrap(QStringLiteral("failure: not now"));
        return next();
    });
    EXPECT_FALSE(add(request()).has_value());
    EXPECT_TRUE(enrolment->error().value_or(QString()).startsWith(
        QStringLiteral("Could not set up the router's tunnel to Quillmeade cloud — not now")))
        << enrolment->error().value_or(QString()).toStdString();
    EXPECT_EQ(routerCount(), 0);
    const auto added = add(request());
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    EXPECT_EQ(routerCount(), 1);
    EXPECT_TRUE(
        router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"), QStringLiteral("quillmeade")));
}

// The record written while the cloud's reply was lost is found and carried on
// with: the router is added once, with its tunnel.
TEST_F(AddRouterFlow, ARecordWrittenWhileItsReplyWasLostIsAddedOnce) {
    store.lose = 1;
    const auto added = add(request());
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    EXPECT_EQ(store.lose, 0) << "the write went through the lost reply";
    EXPECT_EQ(routerCount(), 1);
    EXPECT_TRUE(added->allowedIp.endsWith(QStringLiteral("/32")));
    const auto wg =
        router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"), QStringLiteral("quillmeade"));
    ASSERT_TRUE(wg);
    EXPECT_EQ(wg->value(QStringLiteral("public-key")), added->publicKey.value_or(QString()));
}

TEST_F(AddRouterFlow, ARecordTheCloudWillNotTakeBackIsNamedInTheText) {
    router.addFilter([this](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/interface/wireguard/add")) {
            // The cloud is gone by the time the tunnel step fails.
            cloud.memoryDocuments().failNext(QStringLiteral("unavailable"), 100);
            throw sim::SimTrap(QStringLiteral("failure: not now"));
        }
        return next();
    });
    EXPECT_FALSE(add(request()).has_value());
    const QString error = enrolment->error().value_or(QString());
    EXPECT_TRUE(error.contains(
        QStringLiteral("\n\nIt will appear in your router list unfinished — remove it there and add it again.")))
        << error.toStdString();
    cloud.memoryDocuments().failNext(QStringLiteral("unavailable"), 0);
}

// The unfinished record's removal whose reply was lost is read back: the
// cloud holds nothing, and the text says the router can be added again.
TEST_F(AddRouterFlow, ARemovalOfTheUnfinishedRecordWhoseReplyWasLostIsToldAsDone) {
    router.addFilter([this](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/interface/wireguard/add")) {
            store.lose = 1;
            throw sim::SimTrap(QStringLiteral("failure: not now"));
        }
        return next();
    });
    EXPECT_FALSE(add(request()).has_value());
    EXPECT_EQ(store.lose, 0) << "the removal went through the lost reply";
    EXPECT_EQ(routerCount(), 0);
    const QString error = enrolment->error().value_or(QString());
    EXPECT_TRUE(error.contains(QStringLiteral("\n\nNothing was kept in the cloud, so you can add the router again.")))
        << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("unfinished"))) << error.toStdString();
}

// Removing a router from the list: a removal that landed while its reply was
// lost is told as done and the router leaves the list; one that did not land
// is told as failed and the router stays.
class RouterListRemoval : public AddRouterFlow {
protected:
    // The shop's cloud holds Front desk as r1, and the list has read it.
    void listFrontDesk() {
        const QVariantMap doc{{QStringLiteral("shop_id"), QStringLiteral("shop1")},
                              {QStringLiteral("name"), QStringLiteral("Front desk")},
                              {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1")},
                              {QStringLiteral("username"), QStringLiteral("admin")},
                              {QStringLiteral("password"), QStringLiteral("S3cret-pass")},
                              {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), doc);
        test::run(session->loadRouters());
    }
};
TEST_F(RouterListRemoval, ARemovalWhoseReplyWasLostIsReadBackBeforeItIsTold) {
    const struct {
        const char* name;
        bool landsWithLostReply;
    } cases[] = {{"landed, reply lost", true}, {"not landed", false}};
    for (const auto& c : cases) {
        listFrontDesk();
        ASSERT_EQ(session->routers().size(), 1) << c.name;
        if (c.landsWithLostReply)
            store.lose = 1;
        else
            cloud.memoryDocuments().failNext(QStringLiteral("unavailable"));
        const std::optional<QString> error = test::run(session->forgetRouter(session->routers().first()));
        store.lose = 0;
        const bool kept = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).has_value();
        EXPECT_EQ(kept, !c.landsWithLostReply) << c.name;
        EXPECT_EQ(error.has_value(), kept) << c.name << ": " << error.value_or(QString()).toStdString();
        EXPECT_EQ(session->routers().size(), kept ? 1 : 0) << c.name;
    }
}

// A list read that answers after the shop removed or edited a router does not
// bring back what it read before: the removed router stays gone, the edit stays.
TEST_F(RouterListRemoval, AListReadThatAnswersAfterAChangeDoesNotPutBackWhatItReadBefore) {
    const struct {
        const char* name;
        bool remove;
    } cases[] = {{"removed", true}, {"edited", false}};
    for (const auto& c : cases) {
        listFrontDesk();
        ASSERT_EQ(session->routers().size(), 1) << c.name;
        const RouterModel shown = session->routers().first();
        store.slowQueries = &waits;
        auto load = test::capture(session->loadRouters());
        store.slowQueries = nullptr;
        if (c.remove) {
            EXPECT_FALSE(test::run(session->forgetRouter(shown)).has_value()) << c.name;
        } else {
            RouterSettingsEdit edit{QStringLiteral("127.0.0.1"), QStringLiteral("admin"), QStringLiteral("N3w-pass"),
                                    QStringLiteral("Back office"), QString()};
            EXPECT_TRUE(test::run(session->editRouterSettings(shown, edit))) << c.name;
        }
        for (int step = 0; step < 10 && !load->done; ++step) {
            waits.advance(std::chrono::seconds(5));
            test::spinUntil([&] { return load->done; }, std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(load->done) << c.name;
        if (c.remove) {
            EXPECT_TRUE(session->routers().isEmpty()) << c.name << ": the removed router came back";
        } else {
            ASSERT_EQ(session->routers().size(), 1) << c.name;
            EXPECT_EQ(session->routers().first().name, QStringLiteral("Back office")) << c.name;
            EXPECT_EQ(session->routers().first().password, QStringLiteral("N3w-pass")) << c.name;
        }
        cloud.memoryDocuments().serverDelete(QStringLiteral("routers/r1"));
    }
}

TEST_F(AddRouterFlow, DecliningAnOverlapLeavesNoErrorAndNoRecord) {
    // The internet line sits on the layout's hotspot network.
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.10.254/22")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge")}});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.9.2/24")},
                                                   {QStringLiteral("interface"), QStringLiteral("ether1")},
                                                   {QStringLiteral("dynamic"), QStringLiteral("true")}});
    router.addItem(QStringLiteral("/ip/route"), {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                                                 {QStringLiteral("gateway"), QStringLiteral("10.10.9.1")},
                                                 {QStringLiteral("immediate-gw"), QStringLiteral("10.10.9.1%ether1")},
                                                 {QStringLiteral("active"), QStringLiteral("true")}});
    int asked = 0;
    auto r = request();
    r.confirmUplinkOverlap = [&asked](QList<UplinkOverlap>, QString) -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    };
    EXPECT_FALSE(add(r).has_value());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(enrolment->stoppedAtUplinkOverlap());
    EXPECT_FALSE(enrolment->error().has_value());
    EXPECT_EQ(routerCount(), 0);
    EXPECT_TRUE(traceText().contains(QStringLiteral("END: stopped — internet line overlap, cancelled")));
}

TEST_F(AddRouterFlow, AfterBasicSetupAMissingHotspotStopsBeforeAnyWrite) {
    auto r = request();
    r.fromBasicSetup = true;
    EXPECT_FALSE(add(r).has_value());
    EXPECT_TRUE(enrolment->error().value_or(QString()).startsWith(
        QStringLiteral("The router's network is set up, but its hotspot")));
    EXPECT_EQ(routerCount(), 0);
}

TEST_F(AddRouterFlow, TheFirstSshSessionKeepsTheRoutersHostKeyInItsRecord) {
    test::LocalSshd sshd;
    QString error;
    ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    QList<SshEndpoint> asked;
    ssh = sshdOpener(sshd, asked);
    const auto added = add(request());
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].pinnedHostKey.isEmpty()) << "a new record holds no key";
    const QString fingerprint = sshd.hostFingerprint();
    ASSERT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:"))) << fingerprint.toStdString();
    const QVariantMap doc =
        cloud.memoryDocuments().serverDoc(QStringLiteral("routers/") + added->id).value_or(QVariantMap());
    EXPECT_EQ(doc.value(QStringLiteral("ssh_host_key")).toString(), fingerprint);
    ASSERT_TRUE(enrolment->lastOutcome().has_value());
    EXPECT_FALSE(enrolment->lastOutcome()->theme) << "a shell cannot activate the pages";
}

TEST_F(AddRouterFlow, TheDefaultThemeLandsOverTheRoutersOwnSsh) {
    sim::addFlashDisk(router);
    const auto admin = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
    ASSERT_TRUE(admin);
    router.updateItem(QStringLiteral("/user"), admin->value(QStringLiteral(".id")),
                      {{QStringLiteral("password"), QStringLiteral("S3cret-pass")}});
    sim::SimSshServer routerSsh(router);
    ASSERT_TRUE(routerSsh.listen());
    sshPort = routerSsh.port();
    ssh = [](SshEndpoint e) { return SshSession::open(std::move(e)); };

    const auto added = add(request());
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    ASSERT_TRUE(enrolment->lastOutcome().has_value());
    EXPECT_TRUE(enrolment->lastOutcome()->theme);
    const QString directory = QStringLiteral("flash/quillmeade-theme");
    const QString dir = directory + QLatin1Char('/');
    for (const char* f : {"login.html", "status.html", "logout.html", "error.html", "alogin.html", "md5.js",
                          "redirect.html", "errors.txt", "img/qm-logo.png", "theme.json", "quillmeade-version.txt"})
        EXPECT_TRUE(router.findItem(QStringLiteral("/file"), QStringLiteral("name"), dir + QString::fromLatin1(f)))
            << f;
    EXPECT_EQ(sim::simFileBytes(router, dir + QStringLiteral("img/qm-logo.png")),
              DefaultThemeBuilder::asset(QStringLiteral("img/qm-logo.png")));
    const QByteArray look = sim::simFileBytes(router, dir + QStringLiteral("theme.json"));
    const QString marker = QString::fromUtf8(sim::simFileBytes(router, dir + QStringLiteral("quillmeade-version.txt")));
    EXPECT_FALSE(look.isEmpty());
    EXPECT_TRUE(marker.contains(themeLookHash(look))) << marker.toStdString();
    const QList<sim::SimItem> profiles = router.items(QStringLiteral("/ip/hotspot/profile"));
    EXPECT_FALSE(profiles.isEmpty());
    for (const sim::SimItem& p : profiles)
        EXPECT_EQ(p.value(QStringLiteral("html-directory")), directory)
            << p.value(QStringLiteral("name")).toStdString();
    const QVariantMap doc =
        cloud.memoryDocuments().serverDoc(QStringLiteral("routers/") + added->id).value_or(QVariantMap());
    EXPECT_EQ(doc.value(QStringLiteral("ssh_host_key")).toString(), routerSsh.hostKeyFingerprint());
    EXPECT_FALSE(traceText().contains(QStringLiteral("S3cret-pass")));
    TearDown();
}

TEST_F(AddRouterFlow, TheInstallRewritesThePlansOnLoginScripts) {
    const QString plan = QStringLiteral("Day_1024:1:0:1:0:0:500:1:0:0:0:0");
    const QString profiles = QStringLiteral("/ip/hotspot/user/profile");
    auto old = onLoginParamsFromPlanName(plan, QStringLiteral("10.0.0.1"));
    ASSERT_TRUE(old);
    QString oldScript = buildOnLoginScript(*old);
    oldScript.replace(QString::fromLatin1(kOnLoginVersion), QStringLiteral("qm-onlogin-v9"));
    const QString id =
        router.addItem(profiles, {{QStringLiteral("name"), plan}, {QStringLiteral("on-login"), oldScript}});
    const QString other = router.addItem(profiles, {{QStringLiteral("name"), QStringLiteral("staff")},
                                                    {QStringLiteral("on-login"), QStringLiteral(":log info hi")}});

    const auto added = add(request());
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    const sim::SimItem rewritten = router.item(profiles, id).value_or(sim::SimItem());
    EXPECT_EQ(onLoginVersionOf(rewritten.value(QStringLiteral("on-login"))).value_or(QString()),
              QString::fromLatin1(kOnLoginVersion));
    EXPECT_EQ(rewritten.value(QStringLiteral("on-login")), buildOnLoginScript(*old)) << "the form it had, at the relay";
    for (const PlanSessionField& f : planSessionFields(plan))
        EXPECT_EQ(rewritten.value(f.name), f.expected) << f.name.toStdString();
    EXPECT_EQ(router.item(profiles, other)->value(QStringLiteral("on-login")), QStringLiteral(":log info hi"));
}

TEST(NewRouterRecord, Fields) {
    const QDateTime now(QDate(2026, 12, 14), QTime(9, 0));
    const RouterModel r = RouterEnrolment::newRouterRecord(
        QString(), QStringLiteral("HW1"), QStringLiteral("A"), QStringLiteral("pw"), QStringLiteral("priv"),
        QStringLiteral("pub"), QStringLiteral("10.10.10.254"), QStringLiteral("S_1"), QStringLiteral("shop1"),
        QStringLiteral("  "), QStringLiteral("admin"), now);
    EXPECT_EQ(r.hardwareModel, QStringLiteral("unknown"));
    EXPECT_EQ(r.allowedIp, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(r.remoteIp, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(r.autoDeleteInterval.seconds(), 5400);
    EXPECT_FALSE(r.shopName.has_value()) << "a blank shop name is none";
    EXPECT_EQ(r.mode, std::optional<ChannelMode>(ChannelMode::local));
    EXPECT_TRUE(r.lockoutEnabled && r.blockRouterSharing && r.isActive && !r.statusPage);
}

} // namespace
} // namespace qm

namespace qm {
namespace {

class BasicSetupFlow : public AddRouterFlow {
public:
    void SetUp() override {
        AddRouterFlow::SetUp();
        power = std::make_unique<sim::SimPowerAndDeviceMode>(router, *server, waits);
    }
    void TearDown() override {
        power.reset();
        AddRouterFlow::TearDown();
    }
    RouterEnrolment::BasicSetupRequest setupRequest() {
        RouterEnrolment::BasicSetupRequest r;
        r.address = QStringLiteral("192.168.88.1");
        r.username = QStringLiteral("admin");
        r.password = QStringLiteral("S3cret-pass");
        return r;
    }
    // Runs a set-up; the router is switched off at probe `offAt` and on at `onAt` (0: never).
    bool setUp(RouterEnrolment::BasicSetupRequest r, int offAt = 0, int onAt = 0) {
        auto out = test::capture(enrolment->applyBasicConfiguration(std::move(r)));
        driveSetUp([&out] { return out->done; }, offAt, onAt);
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(false);
    }
    bool ranScript() {
        return scriptRan ? scriptRan() : server->countReceived(QStringLiteral("/system/script/run")) > 0;
    }
    // Moves the clocks until `done`, with the power switched as in setUp().
    void driveSetUp(const std::function<bool()>& done, int offAt = 0, int onAt = 0) {
        bool updateAnswered = false;
        int rounds = 0;
        for (int step = 0; step < 200 && !done() && !ranScript(); ++step) {
            test::spinUntil(
                [&] {
                    return done() || ranScript() || waits.pendingTimers() > 0 ||
                           (!updateAnswered && power->updateHeld());
                },
                std::chrono::seconds(10));
            if (done() || ranScript()) break;
            if (!updateAnswered && power->updateHeld()) {
                test::drainEvents();
                if (dropHeldUpdate) {
                    // The router took the request; the connection goes before any answer.
                    dropHeldUpdate = false;
                    server->dropAllConnections();
                    test::drainEvents();
                    continue;
                }
                updateAnswered = true;
                clock.advance(std::chrono::seconds(3)); // the router holds the request open
                continue;
            }
            ++rounds;
            if (rounds == offAt) power->powerOff();
            if (rounds == onAt) power->powerOn();
            waits.advance(std::chrono::seconds(5));
        }
        // The script run is held for at most 4 s of router time.
        for (int i = 0; i < 3 && !done(); ++i) {
            test::spinUntil(done, std::chrono::seconds(3));
            clock.advance(std::chrono::seconds(4));
        }
        EXPECT_TRUE(test::spinUntil(done, std::chrono::seconds(20))) << "the set-up did not end";
    }
    // The router answers only on the addresses of its own table, each with its
    // own API, SSH and hotspot portal, checks logins against its users ("admin"
    // with no password after a reset), and its power switches them all;
    // `scriptRuns` counts the runs of the set-up script.
    void onItsOwnAddresses() {
        server->setUsersLogin(true);
        power.reset();
        sites = std::make_unique<sim::SimAddressEndpoints>(router, clock,
                                                           [](sim::RouterSimServer& s) { s.setUsersLogin(true); });
        sites->setApiPort(server->port()); // the port the session's own connection test dials
        auto runs = std::make_shared<int>(0);
        router.addFilter([runs](sim::SimRouter&, const sim::SimRequest& q, const std::function<sim::SimReply()>& next) {
            if (q.path == QLatin1String("/system/script") && q.verb == QLatin1String("run") &&
                q.attribute(QStringLiteral("number")) == QLatin1String("quillmeade_basic_setup"))
                ++*runs;
            return next();
        });
        scriptRuns = runs;
        scriptRan = [runs] { return *runs > 0; };
        power = std::make_unique<sim::SimPowerAndDeviceMode>(router, *sites, waits);
    }
    // Whether a login to the router at `address` with `password` is taken.
    bool logsIn(const QString& address, const QString& password) {
        auto channel = enrolment->makeChannel(address, QStringLiteral("admin"), password, false);
        auto out = test::capture(channel->execute({QStringLiteral("/system/identity/print")}, std::chrono::seconds(5)));
        test::spinUntil([&] { return out->done; }, std::chrono::seconds(10));
        channel->dispose();
        return out->done && !out->error && out->value && !out->value->isEmpty();
    }
    std::unique_ptr<sim::SimPowerAndDeviceMode> power;
    std::shared_ptr<int> scriptRuns = std::make_shared<int>(0);
    // The connection drops once the router holds the first device-mode request.
    bool dropHeldUpdate = false;
};

TEST_F(BasicSetupFlow, ADeviceModeChangeThroughAPowerCycleThenTheScript) {
    router.setValues(QStringLiteral("/system/device-mode"), {{QStringLiteral("mode"), QStringLiteral("home")},
                                                             {QStringLiteral("fetch"), QStringLiteral("no")}});
    ASSERT_TRUE(setUp(setupRequest(), 2, 4)) << enrolment->error().value_or(QString()).toStdString();
    EXPECT_EQ(router.values(QStringLiteral("/system/device-mode")).value(QStringLiteral("mode")),
              QStringLiteral("advanced"));
    EXPECT_EQ(router.values(QStringLiteral("/system/device-mode")).value(QStringLiteral("fetch")),
              QStringLiteral("yes"));
    EXPECT_EQ(power->updatesReceived(), 1);
    EXPECT_TRUE(enrolment->setupLeasesShortened());
    bool leasesCut = false;
    for (const auto& r : server->received())
        if (r.words.value(0) == QLatin1String("/ip/dhcp-server/set") &&
            r.words.contains(QStringLiteral("=lease-time=00:01:00")))
            leasesCut = true;
    EXPECT_TRUE(leasesCut) << "before the device-mode change";
    EXPECT_EQ(router.values(QStringLiteral("/system/clock")).value(QStringLiteral("time-zone-name")),
              QStringLiteral("Asia/Yangon"));
    EXPECT_EQ(router.values(QStringLiteral("/system/ntp/client")).value(QStringLiteral("enabled")),
              QStringLiteral("yes"));
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/run")), 1);
    const auto password = enrolment->setupAdminPassword();
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(password->size(), 16) << "drawn for this router";
    QString source;
    for (const auto& r : server->received())
        if (r.words.value(0) == QLatin1String("/system/script/add"))
            for (const QString& w : r.words)
                if (w.startsWith(QStringLiteral("=source="))) source = w;
    EXPECT_TRUE(source.contains(*password)) << "the script writes the drawn password";
    EXPECT_FALSE(enrolment->busy());
    EXPECT_FALSE(enrolment->error().has_value());
}

// The screen left while the app waits for the power cycle: the wait stops and
// the set-up ends as a power cycle not seen, the script never run.
TEST_F(BasicSetupFlow, ALeftScreenStopsThePowerCycleWaitAsAPowerCycleNotSeen) {
    router.setValues(QStringLiteral("/system/device-mode"), {{QStringLiteral("mode"), QStringLiteral("home")},
                                                             {QStringLiteral("fetch"), QStringLiteral("no")}});
    auto out = test::capture(enrolment->applyBasicConfiguration(setupRequest()));
    bool left = false;
    driveSetUp([&] {
        if (!left && enrolment->status() && enrolment->status()->contains(QLatin1String("Waiting... "))) {
            enrolment->cancelPowerCycleWait();
            left = true;
        }
        return out->done;
    });
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(left) << "the wait was reached";
    EXPECT_FALSE(out->value.value_or(true));
    EXPECT_EQ(enrolment->error(), std::optional<QString>(readiness::missedPowerCycle()));
    EXPECT_FALSE(ranScript());
    // The router still holds the device-mode request open: its power cycle ends it.
    power->powerOff();
    power->powerOn();
    for (int i = 0; i < 5; ++i) {
        test::drainEvents();
        clock.advance(std::chrono::seconds(120));
        waits.advance(std::chrono::seconds(120));
    }
    test::drainEvents();
}

// The device-mode request the router took before the connection dropped is
// not sent again (nor a lesser one in its place): the power cycle is waited
// for and the mode read after it.
TEST_F(BasicSetupFlow, ADeviceModeRequestWhoseConnectionDroppedIsNotSentAgain) {
    router.setValues(QStringLiteral("/system/device-mode"), {{QStringLiteral("mode"), QStringLiteral("home")},
                                                             {QStringLiteral("fetch"), QStringLiteral("no")}});
    dropHeldUpdate = true;
    ASSERT_TRUE(setUp(setupRequest(), 2, 4)) << enrolment->error().value_or(QString()).toStdString();
    EXPECT_FALSE(dropHeldUpdate) << "the connection was dropped";
    EXPECT_EQ(power->updatesReceived(), 1);
    EXPECT_EQ(router.values(QStringLiteral("/system/device-mode")).value(QStringLiteral("mode")),
              QStringLiteral("advanced"));
    EXPECT_EQ(router.values(QStringLiteral("/system/device-mode")).value(QStringLiteral("fetch")),
              QStringLiteral("yes"));
}

TEST_F(BasicSetupFlow, AResetRouterThroughAPowerCycleSetUpThenAddedOnItsOwnAddresses) {
    // The set-up dials 192.168.88.1, asks for advanced mode, sees the router
    // switched off and on (every address closes and opens again), lays the
    // layout out, and the add reaches the router at the layout's 192.168.100.254.
    onItsOwnAddresses();
    router.setValues(QStringLiteral("/system/device-mode"), {{QStringLiteral("mode"), QStringLiteral("home")},
                                                             {QStringLiteral("fetch"), QStringLiteral("no")}});
    ASSERT_TRUE(sites->endpointOf(QStringLiteral("192.168.88.1")));
    ASSERT_FALSE(sites->endpointOf(QStringLiteral("192.168.100.254")));
    const auto before = *sites->endpointOf(QStringLiteral("192.168.88.1"));
    auto setup = setupRequest();
    setup.password.clear();
    ASSERT_TRUE(setUp(setup, 2, 4)) << enrolment->error().value_or(QString()).toStdString();
    EXPECT_EQ(power->updatesReceived(), 1);
    EXPECT_EQ(router.values(QStringLiteral("/system/device-mode")).value(QStringLiteral("mode")),
              QStringLiteral("advanced"));
    EXPECT_EQ(*scriptRuns, 1);
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/run")), 0)
        << "the set-up went to the router's address";
    test::drainEvents();
    EXPECT_FALSE(sites->endpointOf(QStringLiteral("192.168.88.1"))) << "the set-up fallback address is gone";
    ASSERT_TRUE(sites->endpointOf(QStringLiteral("192.168.100.254")))
        << sites->addresses().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(sites->endpointOf(QStringLiteral("10.10.10.254")));
    EXPECT_NE(sites->endpointOf(QStringLiteral("192.168.100.254"))->host, before.host);
    const auto password = enrolment->setupAdminPassword();
    ASSERT_TRUE(password.has_value());
    const auto admin = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->value(QStringLiteral("password")), *password) << "the set-up script ran on the router";
    const auto hotspotUser =
        router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("admin"));
    ASSERT_TRUE(hotspotUser);
    EXPECT_EQ(hotspotUser->value(QStringLiteral("password")), *password);

    auto r = request();
    r.fromBasicSetup = true;
    r.password = *password;
    const auto added = add(r);
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    EXPECT_EQ(added->password, *password);
    EXPECT_TRUE(
        router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"), QStringLiteral("quillmeade")));
    ASSERT_TRUE(sites->apiServer(QStringLiteral("192.168.100.254")));
    EXPECT_GE(sites->apiServer(QStringLiteral("192.168.100.254"))->successfulLogins(), 1);
}

// A script that stops part-way: the run comes back refused, the set-up fails,
// and the router keeps the old password or already has the drawn one. The
// drawn one stays with the set-up and is shown, never in the error text or a log line.
TEST_F(BasicSetupFlow, AScriptStoppedBeforeOrAfterItsLoginStepLeavesALoginTheShopHas) {
    struct Case {
        const char* name;
        const char* command; // the script line the router refuses
        const char* attribute;
        const char* value;
        bool passwordWritten;
    };
    const Case cases[] = {
        {"before the login step", "/ip/dhcp-client/add", "interface", "ether1", false},
        // The script writes "yes"; the router keeps a yes/no field as "true".
        {"after the login step", "/interface/bridge/set", "vlan-filtering", "true", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        TearDown();
        shopId = QStringLiteral("shop-stop-%1").arg(++n);
        build();
        onItsOwnAddresses();
        router.addFilter([c](sim::SimRouter&, const sim::SimRequest& q,
                             const std::function<sim::SimReply()>& next) -> sim::SimReply {
            if (q.command == QLatin1String(c.command) &&
                q.attribute(QString::fromLatin1(c.attribute)) == QString::fromLatin1(c.value))
                throw sim::SimTrap(QStringLiteral("failure: refused by the test"));
            return next();
        });
        RouterNavigation nav;
        QStringList went;
        nav.go = [&went](QString p) { went << p; };
        nav.push = [&went](QString p, QVariantMap) { went << p; };
        RouterBasicConfigDesktopView view(*enrolment, nav, QStringLiteral("192.168.88.1"), QString());
        view.confirmRecommendations = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
        view.confirmOverlap = [](QWidget*, QList<UplinkOverlap>, QString) -> QCoro::Task<bool> { co_return true; };
        QStringList problems, messages;
        view.showProblem = [&problems](QWidget*, QString text) {
            problems << text;
            return shownAtOnce();
        };
        view.showMessage = [&messages](QWidget*, QString, QString text) {
            messages << text;
            return shownAtOnce();
        };
        QStringList logged;
        {
            EnrolmentLogLines log;
            auto out = test::capture(view.apply());
            driveSetUp([&out] { return out->done; });
            ASSERT_TRUE(out->done) << c.name;
            logged = log.lines();
        }
        EXPECT_EQ(*scriptRuns, 1) << c.name;
        EXPECT_TRUE(messages.isEmpty()) << c.name << ": no \"Setup Applied!\"";
        EXPECT_TRUE(went.isEmpty()) << c.name << ": the screen stays";
        const auto kept = enrolment->setupAdminPassword();
        ASSERT_TRUE(kept.has_value()) << c.name << ": the drawn password stays with the set-up";
        const QString error = enrolment->error().value_or(QString());
        EXPECT_TRUE(error.startsWith(QStringLiteral("Basic setup failed: "))) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("refused by the test"))) << c.name << ": the router's words";
        EXPECT_FALSE(error.contains(*kept)) << c.name;
        ASSERT_EQ(problems.size(), 1) << c.name;
        EXPECT_TRUE(problems[0].startsWith(error)) << c.name;
        EXPECT_TRUE(problems[0].endsWith(QStringLiteral("log in as admin with: ") + *kept))
            << c.name << ": " << problems[0].toStdString();
        EXPECT_GT(logged.size(), 5) << c.name;
        for (const QString& line : logged) EXPECT_FALSE(line.contains(*kept)) << c.name << ": " << line.toStdString();

        const auto admin = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
        ASSERT_TRUE(admin);
        const QString now = c.passwordWritten ? *kept : QString();
        EXPECT_EQ(admin->value(QStringLiteral("password")), now) << c.name;
        // The script stopped before it took the fallback address away.
        ASSERT_TRUE(sites->endpointOf(QStringLiteral("192.168.88.1"))) << c.name;
        EXPECT_TRUE(logsIn(QStringLiteral("192.168.88.1"), now)) << c.name << ": the shop can log in";
        EXPECT_FALSE(logsIn(QStringLiteral("192.168.88.1"), c.passwordWritten ? QString() : *kept)) << c.name;
        EXPECT_FALSE(enrolment->busy()) << c.name;
    }
}

// The screen after a set-up: "Setup Applied!" with the drawn password, then
// the add form with it; nothing at all after a declined overlap, or once the
// screen is gone.
TEST_F(BasicSetupFlow, TheScreenHandsTheDrawnPasswordOnOrShowsNothing) {
    enum class Ending { applied, overlapDeclined, screenLeft };
    struct Case {
        const char* name;
        Ending ending;
    };
    const Case cases[] = {
        {"applied", Ending::applied},
        {"overlap declined", Ending::overlapDeclined},
        {"screen left during the run", Ending::screenLeft},
    };
    int n = 0;
    for (const Case& c : cases) {
        TearDown();
        shopId = QStringLiteral("shop-screen-%1").arg(++n);
        build();
        power = std::make_unique<sim::SimPowerAndDeviceMode>(router, *server, waits);
        if (c.ending == Ending::overlapDeclined) {
            // The internet line sits on the layout's hotspot network.
            router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.9.2/24")},
                                                           {QStringLiteral("interface"), QStringLiteral("ether1")},
                                                           {QStringLiteral("dynamic"), QStringLiteral("true")}});
            router.addItem(QStringLiteral("/ip/route"),
                           {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                            {QStringLiteral("gateway"), QStringLiteral("10.10.9.1")},
                            {QStringLiteral("immediate-gw"), QStringLiteral("10.10.9.1%ether1")},
                            {QStringLiteral("active"), QStringLiteral("true")}});
        }
        RouterNavigation nav;
        QStringList went;
        QList<QVariantMap> data;
        nav.go = [&went](QString p) { went << p; };
        nav.push = [&went, &data](QString p, QVariantMap m) {
            went << p;
            data << m;
        };
        nav.replace = [&went, &data](QString p, QVariantMap m) {
            went << QStringLiteral("in place of the set-up: ") + p;
            data << m;
        };
        QPointer<RouterBasicConfigDesktopView> view =
            new RouterBasicConfigDesktopView(*enrolment, nav, QStringLiteral("192.168.88.1"), QString());
        view->findChild<QLineEdit*>(QStringLiteral("basicSetupPassword"))->setText(QStringLiteral("S3cret-pass"));
        view->confirmRecommendations = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
        int overlapsAsked = 0;
        view->confirmOverlap = [&overlapsAsked](QWidget*, QList<UplinkOverlap>, QString) -> QCoro::Task<bool> {
            ++overlapsAsked;
            co_return false;
        };
        QStringList shown;
        view->showProblem = [&shown](QWidget*, QString text) {
            shown << text;
            return shownAtOnce();
        };
        view->showMessage = [&shown](QWidget*, QString title, QString text) {
            shown << title + QLatin1Char('|') + text;
            return shownAtOnce();
        };
        int filter = 0;
        if (c.ending == Ending::screenLeft)
            filter = router.addFilter(
                [view](sim::SimRouter&, const sim::SimRequest& q, const std::function<sim::SimReply()>& next) {
                    if (q.command == QLatin1String("/system/script/run") && view) view->deleteLater();
                    return next();
                });
        auto out = test::capture(view->apply());
        driveSetUp([&out] { return out->done; });
        ASSERT_TRUE(out->done) << c.name;
        test::drainEvents();
        if (filter) router.removeFilter(filter);
        const auto password = enrolment->setupAdminPassword();
        switch (c.ending) {
        case Ending::applied: {
            ASSERT_TRUE(password.has_value());
            ASSERT_EQ(shown.size(), 1) << c.name;
            EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Setup Applied!|The basic configuration was sent")));
            EXPECT_TRUE(shown[0].contains(QStringLiteral("10.10.10.254 / admin / ") + *password + QLatin1Char('.')))
                << shown[0].toStdString();
            ASSERT_EQ(went, QStringList{QStringLiteral("in place of the set-up: /router-add-form")});
            EXPECT_EQ(data[0].value(QStringLiteral("ip")).toString(), QStringLiteral("10.10.10.254"));
            EXPECT_TRUE(data[0].value(QStringLiteral("fromBasicSetup")).toBool());
            EXPECT_EQ(data[0].value(QStringLiteral("password")).toString(), *password) << "the add form gets it";
            break;
        }
        case Ending::overlapDeclined:
            EXPECT_EQ(overlapsAsked, 1);
            EXPECT_TRUE(enrolment->stoppedAtUplinkOverlap());
            EXPECT_TRUE(shown.isEmpty()) << shown.value(0).toStdString();
            EXPECT_TRUE(went.isEmpty());
            EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0) << "nothing uploaded";
            EXPECT_FALSE(password.has_value());
            break;
        case Ending::screenLeft:
            EXPECT_FALSE(view) << "the screen is gone";
            EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/run")), 1);
            EXPECT_TRUE(password.has_value()) << "the set-up went through";
            EXPECT_FALSE(enrolment->error().has_value());
            EXPECT_TRUE(shown.isEmpty()) << shown.value(0).toStdString();
            EXPECT_TRUE(went.isEmpty());
            break;
        }
        delete view.data();
        EXPECT_FALSE(enrolment->busy()) << c.name;
    }
}

TEST_F(BasicSetupFlow, AnAdminPasswordTheRouterCannotStoreIsRefusedBeforeAnyWrite) {
    auto r = setupRequest();
    r.adminPassword = QString::fromUtf8("\xE1\x80\x99\xE1\x80\x84\xE1\x80\xBA-2026");
    EXPECT_FALSE(setUp(r));
    EXPECT_TRUE(enrolment->error().value_or(QString()).startsWith(QStringLiteral("The router password may hold only")));
    EXPECT_FALSE(enrolment->connectionFailure());
    for (const char* command : {"/system/clock/set", "/system/ntp/client/set", "/system/script/add"})
        EXPECT_EQ(server->countReceived(QString::fromLatin1(command)), 0) << command;
}

TEST_F(BasicSetupFlow, OnlyALostSessionOnTheScriptRunCountsAsTheExpectedDisconnect) {
    struct Case {
        const char* name;
        sim::SimFault::Kind answer;
        bool succeeds;
    };
    const Case cases[] = {
        {"connection dropped", sim::SimFault::Kind::DropAfter, true},
        {"no answer within the wait", sim::SimFault::Kind::Stall, true},
        {"router refuses the run", sim::SimFault::Kind::Trap, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        TearDown();
        shopId = QStringLiteral("shop-run-%1").arg(++n);
        build();
        power = std::make_unique<sim::SimPowerAndDeviceMode>(router, *server, waits);
        sim::SimFault fault;
        fault.kind = c.answer;
        fault.command = QStringLiteral("/system/script/run");
        fault.message = QStringLiteral("no such item (4)");
        server->addFault(fault);
        EXPECT_EQ(setUp(setupRequest()), c.succeeds) << c.name;
        EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/run")), 1) << c.name;
        const QString error = enrolment->error().value_or(QString());
        if (c.succeeds) {
            EXPECT_TRUE(error.isEmpty()) << c.name << ": " << error.toStdString();
            EXPECT_TRUE(enrolment->setupAdminPassword().has_value()) << c.name;
        } else {
            EXPECT_TRUE(error.startsWith(QStringLiteral("Basic setup failed: "))) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("no such item (4)"))) << "the router's words";
            EXPECT_FALSE(error.contains(QStringLiteral("S3cret-pass")));
            EXPECT_TRUE(enrolment->setupAdminPassword().has_value()) << "the router may hold it already";
        }
        EXPECT_FALSE(enrolment->busy()) << c.name;
    }
}

TEST_F(BasicSetupFlow, RefusalsAndWhatIsLeft) {
    struct Case {
        const char* name;
        std::function<void(BasicSetupFlow&)> arrange;
        QString address;
        const char* textStart;
        int offAt, onAt;
    };
    const Case cases[] = {
        {"a layout address", [](BasicSetupFlow&) {}, QStringLiteral("10.10.10.254"), "That address belongs to a router",
         0, 0},
        {"already carries the system",
         [](BasicSetupFlow& t) {
             t.router.addItem(QStringLiteral("/interface/wireguard"),
                              {{QStringLiteral("name"), QStringLiteral("quillmeade")}});
         },
         QStringLiteral("192.168.88.1"), "This router already carries Quillmeade", 0, 0},
        {"RouterOS 6",
         [](BasicSetupFlow& t) {
             t.router.setValues(QStringLiteral("/system/resource"),
                                {{QStringLiteral("version"), QStringLiteral("6.49.10")}});
         },
         QStringLiteral("192.168.88.1"), "This router runs RouterOS 6.49.10.", 0, 0},
        {"flagged",
         [](BasicSetupFlow& t) {
             t.router.setValues(QStringLiteral("/system/device-mode"),
                                {{QStringLiteral("mode"), QStringLiteral("advanced")},
                                 {QStringLiteral("flagged"), QStringLiteral("yes")}});
         },
         QStringLiteral("192.168.88.1"), "RouterOS has flagged this router", 0, 0},
        {"device-mode refused",
         [](BasicSetupFlow& t) {
             t.router.setValues(QStringLiteral("/system/device-mode"),
                                {{QStringLiteral("mode"), QStringLiteral("home")}});
             t.power->setUpdateAnswer(sim::SimPowerAndDeviceMode::UpdateAnswer::refuse);
         },
         QStringLiteral("192.168.88.1"),
         "This router is in \"home\" mode: Quillmeade needs \"advanced\" mode - and it did not", 0, 0},
        {"missed power cycle",
         [](BasicSetupFlow& t) {
             t.router.setValues(QStringLiteral("/system/device-mode"),
                                {{QStringLiteral("mode"), QStringLiteral("home")}});
         },
         QStringLiteral("192.168.88.1"), "The app asked this router to change to \"advanced\" mode and waited", 0, 0},
        {"still restricted after the restart",
         [](BasicSetupFlow& t) {
             t.router.setValues(QStringLiteral("/system/device-mode"),
                                {{QStringLiteral("mode"), QStringLiteral("home")}});
             t.power->setApplyOnBoot(false);
         },
         QStringLiteral("192.168.88.1"), "The router restarted, but it is still in \"home\" mode", 2, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        TearDown();
        shopId = QStringLiteral("shop-setup-%1").arg(++n);
        build();
        power = std::make_unique<sim::SimPowerAndDeviceMode>(router, *server, waits);
        c.arrange(*this);
        auto r = setupRequest();
        r.address = c.address;
        EXPECT_FALSE(setUp(r, c.offAt, c.onAt)) << c.name;
        const QString error = enrolment->error().value_or(QString());
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.textStart))) << c.name << ": " << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("S3cret-pass"))) << c.name;
        EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0) << c.name << ": nothing uploaded";
        EXPECT_FALSE(enrolment->setupAdminPassword().has_value()) << c.name << ": no password written";
        EXPECT_FALSE(enrolment->busy()) << c.name;
    }
}

} // namespace
} // namespace qm

namespace qm {
namespace {

TEST(ReprovisionRules, PreflightTextsFirstMatch) {
    RouterModel ok;
    ok.id = QStringLiteral("r1");
    ok.name = QStringLiteral("Front desk");
    ok.privateKey = QStringLiteral("key");
    ok.allowedIp = QStringLiteral("10.0.3.7/32");
    ok.serialNumber = QStringLiteral("ABCD_0102");
    EXPECT_FALSE(RouterEnrolment::reprovisionPreflight(ok).has_value());
    struct Case {
        std::function<void(RouterModel&)> change;
        const char* start;
    };
    const Case cases[] = {
        {[](RouterModel& r) { r.id.clear(); }, "This router has no record to restore."},
        {[](RouterModel& r) { r.privateKey.reset(); }, "This router has no WireGuard key stored"},
        {[](RouterModel& r) {
             r.allowedIp = QStringLiteral("0.0.0.0");
             r.serialNumber.clear();
         },
         "This router never finished enrolling"},
        {[](RouterModel& r) { r.allowedIp = QStringLiteral("0.0.0.0/32"); }, "This router never finished enrolling"},
        {[](RouterModel& r) { r.serialNumber = QStringLiteral("  "); }, "This router has no serial recorded"},
    };
    for (const Case& c : cases) {
        RouterModel r = ok;
        c.change(r);
        EXPECT_TRUE(RouterEnrolment::reprovisionPreflight(r).value_or(QString()).startsWith(QString::fromUtf8(c.start)))
            << c.start;
    }
    EXPECT_TRUE(RouterEnrolment::reprovisionSerialMismatch(ok, QStringLiteral("X_1"))
                    .startsWith(QStringLiteral("This is not \"Front desk\". The router on the bench reports serial "
                                               "X_1, but the record holds ABCD_0102.")));
    EXPECT_EQ(RouterEnrolment::gatewayLabel(QStringLiteral("192.168.100.254")), QStringLiteral("management gateway"));
    EXPECT_EQ(RouterEnrolment::gatewayLabel(QStringLiteral("10.10.10.254")), QStringLiteral("hotspot gateway"));
    EXPECT_EQ(RouterEnrolment::gatewayLabel(QStringLiteral("10.20.20.254")), QStringLiteral("Quillmeade gateway"));
}

} // namespace
} // namespace qm

namespace qm {
namespace {

// A reset router whose record is still in the cloud: restore lays it out again
// and puts it back on that record.
class RestoreFlow : public BasicSetupFlow {
public:
    void SetUp() override {
        BasicSetupFlow::SetUp();
        server->setUsersLogin(true); // "admin" with no password after the reset
        portal = std::make_unique<sim::SimHotspotPortal>(router);
        ASSERT_TRUE(portal->listen());
        httpPort = portal->port();
        const WireGuardKeyPair keys = WireGuardUtil::generateKeyPair();
        const QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("shop1")},
                            {QStringLiteral("name"), QStringLiteral("Front desk")},
                            {QStringLiteral("router_ip"), QStringLiteral("10.10.10.254")},
                            {QStringLiteral("username"), QStringLiteral("admin")},
                            {QStringLiteral("password"), QStringLiteral("Rec0rd-pass")},
                            {QStringLiteral("serial_number"), QStringLiteral("ABCD-1234_488F5A010203")},
                            {QStringLiteral("allowed_ip"), QStringLiteral("10.0.3.17/32")},
                            {QStringLiteral("private_key"), keys.privateKey},
                            {QStringLiteral("public_key"), keys.publicKey},
                            {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), m);
        record = RouterModel::fromMap(QStringLiteral("r1"), m, clock.now());
    }
    void TearDown() override {
        portal.reset();
        BasicSetupFlow::TearDown();
    }
    RouterEnrolment::ReprovisionRequest restoreRequest() {
        RouterEnrolment::ReprovisionRequest r;
        r.address = QStringLiteral("192.168.88.1");
        r.username = QStringLiteral("admin");
        r.record = record;
        return r;
    }
    // Runs a restore; this computer gets `later` as its addresses once the set-up has run.
    std::optional<QString> restore(RouterEnrolment::ReprovisionRequest r, QList<InterfaceAddress> later) {
        auto out = test::capture(enrolment->reprovisionRouter(std::move(r)));
        drive(*out, std::move(later));
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(QStringLiteral("(no answer)"));
    }
    // Moves the clocks until `out` is done; `later` as in restore().
    template <typename T>
    void drive(const test::TaskOutcome<T>& out, QList<InterfaceAddress> later) {
        drive([&out] { return out.done; }, std::move(later));
    }
    void drive(const std::function<bool()>& done, QList<InterfaceAddress> later) {
        bool laidOut = false;
        for (int step = 0; step < 400 && !done(); ++step) {
            test::spinUntil([&] { return done() || waits.pendingTimers() > 0; }, std::chrono::seconds(3));
            if (done()) break;
            if (!laidOut && ranScript()) {
                laidOut = true;
                here = later;
                if (afterSetup) afterSetup(*this);
            }
            if (waits.pendingTimers() > 0)
                waits.advance(std::chrono::seconds(1));
            else
                clock.advance(std::chrono::seconds(4)); // the set-up script's run is held open
        }
        EXPECT_TRUE(test::spinUntil(done, std::chrono::seconds(20))) << "the restore did not end";
    }
    void expectBackOnItsRecord() {
        const auto wg = router.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"),
                                        QStringLiteral("quillmeade"));
        ASSERT_TRUE(wg);
        EXPECT_EQ(wg->value(QStringLiteral("public-key")), record.publicKey.value_or(QString()))
            << "the tunnel is rebuilt from the stored key";
        const auto addr =
            router.findItem(QStringLiteral("/ip/address"), QStringLiteral("interface"), QStringLiteral("quillmeade"));
        ASSERT_TRUE(addr);
        EXPECT_EQ(addr->value(QStringLiteral("address")), QStringLiteral("10.0.3.17/21"));
        for (const char* s : {"Quillmeade", "quillmeade_auto_delete", "QM-lockout"})
            EXPECT_TRUE(
                router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QString::fromLatin1(s)))
                << s;
        const auto admin = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
        ASSERT_TRUE(admin);
        EXPECT_EQ(admin->value(QStringLiteral("password")), QStringLiteral("Rec0rd-pass"))
            << "the record's password is the new admin password";
        const QVariantMap doc = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).value_or(QVariantMap());
        EXPECT_EQ(doc.value(QStringLiteral("router_ip")), QVariant(QStringLiteral("10.10.10.254")));
        EXPECT_FALSE(doc.value(QStringLiteral("reprovisioned_at")).toString().isEmpty());
        ASSERT_TRUE(enrolment->lastOutcome().has_value());
        EXPECT_TRUE(enrolment->lastOutcome()->security);
        EXPECT_FALSE(enrolment->busy());
        EXPECT_FALSE(enrolment->status().has_value());
    }

    RouterModel record;
    std::unique_ptr<sim::SimHotspotPortal> portal;
    std::function<void(RestoreFlow&)> afterSetup;
};

TEST_F(RestoreFlow, OverTheManagementNetworkBackOnItsRecord) {
    // The restore dials 192.168.88.1; after the set-up the router answers only
    // on its layout's addresses, and this computer is on the management network.
    onItsOwnAddresses();
    ssh = [](SshEndpoint e) { return SshSession::open(std::move(e)); }; // the router's own SSH side
    const auto answer = restore(restoreRequest(), {{QStringLiteral("192.168.100.10"), QStringLiteral("eth0")}});
    ASSERT_FALSE(answer.has_value()) << answer->toStdString();
    expectBackOnItsRecord();
    EXPECT_EQ(*scriptRuns, 1);
    const auto& selected = session->session().selectedRouter();
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->id, QStringLiteral("r1"));
    EXPECT_EQ(selected->routerIp, QStringLiteral("192.168.100.254")) << "the gateway that answered";
    EXPECT_TRUE(session->session().hasExecutor());
    EXPECT_FALSE(sites->endpointOf(QStringLiteral("192.168.88.1"))) << "the set-up fallback address is gone";
    ASSERT_TRUE(sites->apiServer(QStringLiteral("192.168.100.254")));
    EXPECT_GE(sites->apiServer(QStringLiteral("192.168.100.254"))->successfulLogins(), 1);
    ASSERT_TRUE(sites->hotspotPortal(QStringLiteral("10.10.10.254")));
    EXPECT_TRUE(sites->hotspotPortal(QStringLiteral("10.10.10.254"))->requests().isEmpty())
        << "no hotspot login on the management network";
    EXPECT_TRUE(portal->requests().isEmpty());
    ASSERT_TRUE(enrolment->lastOutcome().has_value());
    EXPECT_TRUE(enrolment->lastOutcome()->theme) << "the login page landed over the router's SSH";
}

TEST_F(RestoreFlow, ThroughTheRoutersOwnHotspotLogin) {
    // As above, with this computer on the router's hotspot network: it logs in
    // to the portal that the router's own hotspot address serves.
    onItsOwnAddresses();
    const auto answer = restore(restoreRequest(), {{QStringLiteral("10.10.10.77"), QStringLiteral("wlan0")}});
    ASSERT_FALSE(answer.has_value()) << answer->toStdString();
    expectBackOnItsRecord();
    EXPECT_TRUE(portal->requests().isEmpty()) << "nothing went to the fixture's own portal";
    ASSERT_TRUE(sites->hotspotPortal(QStringLiteral("10.10.10.254")));
    const auto requests = sites->hotspotPortal(QStringLiteral("10.10.10.254"))->requests();
    ASSERT_GE(requests.size(), 2);
    const auto& first = requests.at(0);
    const auto& second = requests.at(1);
    EXPECT_EQ(first.host, QStringLiteral("login.quillmeade.lan")) << "under the portal's name first";
    EXPECT_TRUE(second.host.startsWith(sites->endpointOf(QStringLiteral("10.10.10.254"))->host.toString()))
        << second.host.toStdString();
    ASSERT_TRUE(sites->apiServer(QStringLiteral("10.10.10.254")));
    EXPECT_GE(sites->apiServer(QStringLiteral("10.10.10.254"))->successfulLogins(), 1);
    for (const auto& p : {first, second}) {
        EXPECT_EQ(p.method, QStringLiteral("POST"));
        EXPECT_EQ(p.path, QStringLiteral("/login"));
        EXPECT_EQ(p.form.value(QStringLiteral("username")), QStringLiteral("admin"));
        EXPECT_EQ(p.form.value(QStringLiteral("password")), QStringLiteral("Rec0rd-pass"));
        EXPECT_TRUE(p.form.contains(QStringLiteral("dst")) && p.form.value(QStringLiteral("dst")).isEmpty());
        EXPECT_EQ(p.form.value(QStringLiteral("popup")), QStringLiteral("false"));
        EXPECT_TRUE(p.accepted) << "the hotspot user admin has the record's password";
    }
    EXPECT_EQ(session->session().selectedRouter()->routerIp, QStringLiteral("10.10.10.254"));
}

TEST_F(RestoreFlow, RefusalsAndWhatIsLeft) {
    struct Case {
        const char* name;
        std::function<void(RestoreFlow&, RouterEnrolment::ReprovisionRequest&)> arrange;
        QList<InterfaceAddress> later;
        const char* textStart;
        bool laidOut; // the set-up script ran
    };
    const Case cases[] = {
        {"never finished enrolling",
         [](RestoreFlow&, RouterEnrolment::ReprovisionRequest& r) { r.record.allowedIp = QStringLiteral("0.0.0.0"); },
         {},
         "This router never finished enrolling",
         false},
        {"another box on the bench",
         [](RestoreFlow&, RouterEnrolment::ReprovisionRequest& r) {
             r.record.serialNumber = QStringLiteral("WXYZ-9999_488F5A0A0B0C");
         },
         {},
         "This is not \"Front desk\". The router on the bench reports serial ABCD-1234_488F5A010203",
         false},
        {"login refused at the bench",
         [](RestoreFlow&, RouterEnrolment::ReprovisionRequest& r) { r.password = QStringLiteral("wrong-one"); },
         {},
         "",
         false},
        {"this computer never reaches it",
         [](RestoreFlow&, RouterEnrolment::ReprovisionRequest&) {},
         {},
         "The router took its new setup, but this phone could not reach it in time.",
         true},
        {"another router's network after the set-up",
         [](RestoreFlow& t, RouterEnrolment::ReprovisionRequest&) {
             t.afterSetup = [](RestoreFlow& f) {
                 f.router.setValues(QStringLiteral("/system/license"),
                                    {{QStringLiteral("software-id"), QStringLiteral("OTHR-0001")}});
             };
         },
         {{QStringLiteral("192.168.100.10"), QStringLiteral("eth0")}},
         "The router this phone reached after the setup is not \"Front desk\": it reports serial OTHR-0001_",
         true},
        {"no hotspot after the set-up",
         [](RestoreFlow& t, RouterEnrolment::ReprovisionRequest&) {
             t.afterSetup = [](RestoreFlow& f) {
                 for (const auto& h : f.router.items(QStringLiteral("/ip/hotspot")))
                     f.router.removeItem(QStringLiteral("/ip/hotspot"), h.value(QStringLiteral(".id")));
             };
         },
         {{QStringLiteral("192.168.100.10"), QStringLiteral("eth0")}},
         "The router's network is set up, but its hotspot could not be created",
         true},
    };
    for (const Case& c : cases) {
        TearDown();
        afterSetup = nullptr;
        here.clear();
        SetUp();
        auto r = restoreRequest();
        c.arrange(*this, r);
        const auto answer = restore(r, c.later);
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_TRUE(answer->startsWith(QString::fromUtf8(c.textStart))) << c.name << ": " << answer->toStdString();
        if (*c.textStart == '\0') {
            EXPECT_FALSE(answer->isEmpty()) << c.name;
        }
        EXPECT_FALSE(answer->contains(QStringLiteral("Rec0rd-pass"))) << c.name;
        EXPECT_FALSE(answer->contains(record.privateKey.value_or(QStringLiteral("-")))) << c.name;
        EXPECT_EQ(ranScript(), c.laidOut) << c.name;
        const QVariantMap doc = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).value_or(QVariantMap());
        EXPECT_FALSE(doc.contains(QStringLiteral("reprovisioned_at"))) << c.name << ": no stamp";
        EXPECT_FALSE(enrolment->busy()) << c.name;
    }
}

TEST_F(RestoreFlow, TheScreenShowsRouterRestoredWithTheHardeningNoteThenTheRouterList) {
    test::run(session->loadRouters());
    RouterNavigation nav;
    QStringList went;
    nav.go = [&went](QString p) { went << p; };
    nav.push = [&went](QString p, QVariantMap) { went << p; };
    RouterBasicConfigDesktopView view(*enrolment, nav, QStringLiteral("192.168.88.1"), QStringLiteral("r1"));
    view.confirmRecommendations = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
    QStringList restored, problems;
    view.showRestored = [&restored](QWidget*, QString text) -> QCoro::Task<> {
        restored << text;
        co_return;
    };
    view.showProblem = [&problems](QWidget*, QString text) -> QCoro::Task<> {
        problems << text;
        co_return;
    };
    EXPECT_TRUE(view.findChild<QLineEdit*>(QStringLiteral("basicSetupPassword"))->text().isEmpty());
    auto out = test::capture(view.apply());
    drive(*out, {{QStringLiteral("192.168.100.10"), QStringLiteral("eth0")}});
    ASSERT_TRUE(out->done);
    EXPECT_TRUE(problems.isEmpty()) << problems.value(0).toStdString();
    ASSERT_EQ(restored.size(), 1);
    const QString& text = restored.first();
    EXPECT_TRUE(text.startsWith(QStringLiteral("\"Front desk\" is back on its existing record — same tunnel address, "
                                               "same history. It answers on 10.10.10.254 now.")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Plans, unsold vouchers and PPPoE accounts lived on the router")));
    // No SSH side here, so the login page did not land.
    ASSERT_TRUE(enrolment->lastOutcome().has_value());
    EXPECT_FALSE(enrolment->lastOutcome()->theme);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nSome hardening did not land: open Diagnose next. Apply Now on the "
                                             "firewall row puts the rules on.")));
    EXPECT_FALSE(text.contains(QStringLiteral("Rec0rd-pass")));
    EXPECT_EQ(went, QStringList{QStringLiteral("/router-select")});
    expectBackOnItsRecord();
}

// A restore the record refuses before any connection shows that refusal, not
// the failed login of an earlier connection test on another screen.
TEST_F(RestoreFlow, ARefusalBeforeAnyConnectionIsShownNotAnEarlierFailedLogin) {
    EXPECT_FALSE(test::run(
        session->testConnection(QStringLiteral("127.0.0.1"), QStringLiteral("admin"), QStringLiteral("wrong-one"))));
    ASSERT_TRUE(enrolment->connectionFailure().has_value()) << "the earlier test left its failure";
    QVariantMap doc = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).value_or(QVariantMap());
    doc.insert(QStringLiteral("allowed_ip"), QStringLiteral("0.0.0.0"));
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), doc);
    test::run(session->loadRouters());
    RouterNavigation nav;
    nav.go = [](QString) {};
    nav.push = [](QString, QVariantMap) {};
    RouterBasicConfigDesktopView view(*enrolment, nav, QStringLiteral("192.168.88.1"), QStringLiteral("r1"));
    view.confirmRecommendations = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
    QStringList problems;
    view.showProblem = [&problems](QWidget*, QString text) -> QCoro::Task<> {
        problems << text;
        co_return;
    };
    test::run(view.apply());
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.first().startsWith(QStringLiteral("This router never finished enrolling")))
        << problems.first().toStdString();
    EXPECT_FALSE(enrolment->connectionFailure().has_value());
}

TEST_F(RestoreFlow, SshSessionsCheckTheKeptHostKey) {
    test::LocalSshd sshd;
    QString error;
    ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    const QString fingerprint = sshd.hostFingerprint();
    const QString other = QStringLiteral("SHA256:bm90LXRoaXMtcm91dGVycy1rZXktYXQtYWxsLTAwMDA");
    QList<SshEndpoint> asked;
    ssh = sshdOpener(sshd, asked);
    struct Case {
        const char* name;
        std::optional<QString> kept;
        bool repin;
        bool opens;
        QString keptAfter;
    };
    const Case cases[] = {
        {"nothing kept: the first key is kept", std::nullopt, false, true, fingerprint},
        {"the same key", fingerprint, false, true, fingerprint},
        {"a changed key is refused", other, false, false, other},
        {"a reset router's new key replaces the kept one", other, true, true, fingerprint},
    };
    for (const Case& c : cases) {
        asked.clear();
        QVariantMap doc = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).value_or(QVariantMap());
        doc.remove(QStringLiteral("ssh_host_key"));
        if (c.kept) doc.insert(QStringLiteral("ssh_host_key"), *c.kept);
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), doc);
        test::run(session->loadRouters());
        RouterModel r = record;
        r.sshHostKey = c.kept;
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.user = QStringLiteral("admin");
        e.password = QStringLiteral("Rec0rd-pass");
        auto out = test::capture(enrolment->openRouterSsh(r, e, c.repin));
        ASSERT_TRUE(test::spinUntil([&] { return out->done; }, std::chrono::seconds(20))) << c.name;
        ASSERT_EQ(asked.size(), 1) << c.name;
        EXPECT_EQ(asked[0].pinnedHostKey, c.repin ? QString() : c.kept.value_or(QString())) << c.name;
        if (c.opens) {
            ASSERT_TRUE(out->value && *out->value) << c.name << ": " << out->errorText().toStdString();
            EXPECT_EQ((*out->value)->hostKey(), fingerprint) << c.name;
            (*out->value)->close();
        } else {
            EXPECT_TRUE(out->failedWith<SshHostKeyMismatch>()) << c.name << ": " << out->errorText().toStdString();
            EXPECT_FALSE(out->errorText().contains(QStringLiteral("Rec0rd-pass")));
        }
        doc = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).value_or(QVariantMap());
        EXPECT_EQ(doc.value(QStringLiteral("ssh_host_key")).toString(), c.keptAfter) << c.name;
        std::optional<QString> listed;
        for (const RouterModel& m : session->routers())
            if (m.id == QLatin1String("r1")) listed = m.sshHostKey;
        EXPECT_EQ(listed.value_or(QString()), c.keptAfter) << c.name << ": the list entry follows";
    }
}

TEST_F(RestoreFlow, ARestoreKeepsTheKeyTheResetRouterOffers) {
    test::LocalSshd sshd;
    QString error;
    ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    QList<SshEndpoint> asked;
    ssh = sshdOpener(sshd, asked);
    const QString before = QStringLiteral("SHA256:a2V5LW9mLXRoZS1yb3V0ZXItYmVmb3JlLWl0cy1yZXNldA");
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), {{QStringLiteral("ssh_host_key"), before}}, true);
    record.sshHostKey = before;
    const auto answer = restore(restoreRequest(), {{QStringLiteral("192.168.100.10"), QStringLiteral("eth0")}});
    ASSERT_FALSE(answer.has_value()) << answer->toStdString();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].pinnedHostKey.isEmpty()) << "the serial checks vouched for it";
    const QVariantMap doc = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).value_or(QVariantMap());
    EXPECT_EQ(doc.value(QStringLiteral("ssh_host_key")).toString(), sshd.hostFingerprint());
}

// The key the reset router offered, kept during the restore, is what the
// router list holds once the restore is done, not the key of the record the
// restore started from; so is its new address.
TEST_F(RestoreFlow, TheListedRouterKeepsTheKeyTakenDuringTheRestore) {
    test::LocalSshd sshd;
    QString error;
    ASSERT_TRUE(sshd.start(&error)) << error.toStdString();
    QList<SshEndpoint> asked;
    ssh = sshdOpener(sshd, asked);
    const QString before = QStringLiteral("SHA256:a2V5LW9mLXRoZS1yb3V0ZXItYmVmb3JlLWl0cy1yZXNldA");
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), {{QStringLiteral("ssh_host_key"), before}}, true);
    record.sshHostKey = before;
    test::run(session->loadRouters());
    const auto answer = restore(restoreRequest(), {{QStringLiteral("192.168.100.10"), QStringLiteral("eth0")}});
    ASSERT_FALSE(answer.has_value()) << answer->toStdString();
    ASSERT_EQ(asked.size(), 1);
    const RouterModel* listed = nullptr;
    for (const RouterModel& m : session->routers())
        if (m.id == QLatin1String("r1")) listed = &m;
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->sshHostKey.value_or(QString()), sshd.hostFingerprint());
    EXPECT_EQ(listed->routerIp, QStringLiteral("10.10.10.254"));
    ASSERT_TRUE(session->selectedRouter().has_value());
    EXPECT_EQ(session->selectedRouter()->sshHostKey.value_or(QString()), sshd.hostFingerprint());
}

TEST_F(RestoreFlow, AnotherRouterSelectedAfterTheLayoutGetsNoneOfTheRestore) {
    // The shop selects another router of the shop while the restored one is
    // being finished: the tunnel, scripts and rules meant for the restored
    // router never reach the other one, and the restore does not end as done.
    onItsOwnAddresses();
    sim::SimRouter other;
    sim::applyFactoryPreset(other);
    sim::defineSystemMenus(other);
    other.setValues(QStringLiteral("/system/license"), {{QStringLiteral("software-id"), QStringLiteral("OTHR-0001")}});
    sim::RouterSimServer otherServer(other, clock);
    otherServer.setCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
    ASSERT_TRUE(otherServer.listen(QHostAddress(QStringLiteral("127.0.0.2")), server->port()));
    QVariantMap otherMap = test::simRouterRecord(QStringLiteral("Back"), QStringLiteral("127.0.0.2/24"));
    otherMap.insert(QStringLiteral("serial_number"), QStringLiteral("OTHR-0001_488F5A010203"));
    otherMap.insert(QStringLiteral("allowed_ip"), QStringLiteral("10.0.3.40/32"));
    otherMap.insert(QStringLiteral("private_key"), WireGuardUtil::generateKeyPair().privateKey);
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), otherMap);
    const RouterModel otherModel =
        RouterModel::fromMap(QStringLiteral("r2"), otherMap, clock.now()).copyWith({.mode = ChannelMode::local});

    std::shared_ptr<test::TaskOutcome<bool>> switched;
    const auto hook = QObject::connect(enrolment.get(), &RouterEnrolment::changed, enrolment.get(), [&] {
        if (!switched && enrolment->status() == QStringLiteral("Rebuilding the tunnel..."))
            switched = test::capture(session->session().selectRouter(otherModel));
    });
    const auto answer = restore(restoreRequest(), {{QStringLiteral("192.168.100.10"), QStringLiteral("eth0")}});
    QObject::disconnect(hook);
    ASSERT_TRUE(switched) << "the restore reached its tunnel step";
    EXPECT_TRUE(test::spinUntil([&] { return switched->done; }, std::chrono::seconds(10)));
    ASSERT_TRUE(answer.has_value()) << "a restore cut short is not reported as done";
    EXPECT_TRUE(answer->contains(QStringLiteral("another router was selected"))) << answer->toStdString();
    EXPECT_FALSE(
        other.findItem(QStringLiteral("/interface/wireguard"), QStringLiteral("name"), QStringLiteral("quillmeade")))
        << "no tunnel on the other router";
    for (const char* s : {"Quillmeade", "quillmeade_auto_delete", "QM-lockout"})
        EXPECT_FALSE(other.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QString::fromLatin1(s)))
            << s << " on the other router";
    EXPECT_EQ(otherServer.countReceived(QStringLiteral("/ip/firewall/filter/add")), 0);
    EXPECT_FALSE(cloud.memoryDocuments()
                     .serverDoc(QStringLiteral("routers/r1"))
                     .value_or(QVariantMap())
                     .contains(QStringLiteral("reprovisioned_at")));
}

TEST_F(RestoreFlow, TheLayoutAddressWithAnEmptyPasswordTakesTheRecordsLogin) {
    // A restore pressed again after a stop: the router is laid out already,
    // its admin has the record's password, and the address has blanks.
    const auto admin = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
    ASSERT_TRUE(admin);
    router.updateItem(QStringLiteral("/user"), admin->value(QStringLiteral(".id")),
                      {{QStringLiteral("password"), QStringLiteral("Rec0rd-pass")}});
    auto r = restoreRequest();
    r.address = QStringLiteral(" 10.10.10.254 ");
    r.username = QStringLiteral("someone");
    const auto answer = restore(r, {{QStringLiteral("192.168.100.10"), QStringLiteral("eth0")}});
    ASSERT_FALSE(answer.has_value()) << answer->toStdString();
    expectBackOnItsRecord();
}

test::FixedConnectivity pinOnline{true};
test::FixedInterfaces pinNoInterfaces;
QCoro::Task<> pinPreflightOk() { co_return; }

constexpr auto kPinPassword = "Pin-acc0unt";

// The router's host key kept in its record on the embedded cloud, under its
// access rules: the add writes it, a restore's hardening puts the reset
// router's new key in its place, and only members of the shop may change it.
class HostKeyOnTheEmbeddedCloud : public ::testing::Test {
protected:
    void SetUp() override {
        owner = account(QStringLiteral("owner@example.com"));
        test::run(cloud->documents().set(QStringLiteral("shops/S"),
                                         {{QStringLiteral("name"), QStringLiteral("Tea Shop")},
                                          {QStringLiteral("owner_id"), owner},
                                          {QStringLiteral("allowed_users"), QVariantList{owner}}}));
        sim::applyFactoryPreset(router);
        const auto admin = router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
        ASSERT_TRUE(admin);
        router.updateItem(QStringLiteral("/user"), admin->value(QStringLiteral(".id")),
                          {{QStringLiteral("password"), QStringLiteral("S3cret-pass")}});
        server = std::make_unique<sim::RouterSimServer>(router, clock);
        server->setCredentials(QStringLiteral("admin"), QStringLiteral("S3cret-pass"));
        ASSERT_TRUE(server->listen());
        ssh = std::make_unique<sim::SimSshServer>(router);
        ASSERT_TRUE(ssh->listen());

        RouterSessionSeams seams;
        seams.clock = &clock;
        seams.apiPort = server->port();
        seams.deviceCopy = copy;
        seams.connectivity = &pinOnline;
        seams.interfaces = &pinNoInterfaces;
        seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
        session = std::make_unique<RouterViewModel>(repo, std::move(seams));
        EnrolmentSeams e;
        e.clock = &clock;
        e.waitClock = &waits;
        const quint16 api = server->port();
        const quint16 sshPort = ssh->port();
        e.endpoints = [api, sshPort](const QString&) {
            return RouterEndpoint{QStringLiteral("127.0.0.1"), api, sshPort, 1};
        };
        e.cloudPreflight = [] { return pinPreflightOk(); };
        e.shopId = [] { return std::optional<QString>(QStringLiteral("S")); };
        e.settings = [] {
            EnrolmentSettings s;
            s.relayTunnelEndpoint = QStringLiteral("127.0.0.1");
            return s;
        };
        e.interfaces = [] { return std::optional<QList<InterfaceAddress>>(QList<InterfaceAddress>{}); };
        e.logsDir = dir.path();
        enrolment = std::make_unique<RouterEnrolment>(*session, repo, std::move(e));
    }
    void TearDown() override {
        enrolment.reset();
        session.reset();
        ssh.reset();
        server.reset();
    }

    QString account(const QString& email) {
        test::run(cloud->accounts().signOut());
        return test::run(cloud->accounts().signUp(email, QString::fromLatin1(kPinPassword))).uid;
    }
    void signInAs(const QString& email) {
        test::run(cloud->accounts().signOut());
        test::run(cloud->accounts().signIn(email, QString::fromLatin1(kPinPassword)));
    }
    QString keptKey(const QString& id) {
        return cloud->embeddedDocuments()
            .readTrusted(QStringLiteral("routers/") + id)
            .value_or(QVariantMap())
            .value(QStringLiteral("ssh_host_key"))
            .toString();
    }
    std::optional<RouterModel> addRouter() {
        RouterEnrolment::AddRequest r;
        r.name = QStringLiteral("Front desk");
        r.address = QStringLiteral("192.168.100.254");
        r.username = QStringLiteral("admin");
        r.password = QStringLiteral("S3cret-pass");
        auto out = test::capture(enrolment->addRouter(std::move(r)));
        EXPECT_TRUE(test::drive(waits, [&] { return out->done; })) << "the add did not end";
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(std::nullopt);
    }
    // The record as the cloud holds it now.
    RouterModel stored(const QString& id) {
        for (const RouterModel& m : test::run(repo.getRouters()))
            if (m.id == id) return m;
        ADD_FAILURE() << "no record " << id.toStdString();
        return {};
    }
    SshEndpoint endpoint() const {
        SshEndpoint e;
        e.host = QStringLiteral("127.0.0.1");
        e.port = ssh->port();
        e.user = QStringLiteral("admin");
        e.password = QStringLiteral("S3cret-pass");
        return e;
    }

    QTemporaryDir dir;
    FakeClock clock; // router deadlines and the cloud's time: never reached here
    FakeClock waits; // the flow's own waits
    std::shared_ptr<cloud::EmbeddedCloud> cloud = std::make_shared<cloud::EmbeddedCloud>(
        cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("cloud.sqlite")), &clock, 1000});
    QString owner;
    RouterRepository repo{cloud->documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<test::MemoryDeviceCopy> copy = std::make_shared<test::MemoryDeviceCopy>();
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::unique_ptr<sim::SimSshServer> ssh;
    std::unique_ptr<RouterViewModel> session;
    std::unique_ptr<RouterEnrolment> enrolment;
};

TEST_F(HostKeyOnTheEmbeddedCloud, TheAddKeepsTheKeyAndARestoreReplacesItWithTheResetRoutersKey) {
    const auto added = addRouter();
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    const QString first = ssh->hostKeyFingerprint();
    ASSERT_TRUE(first.startsWith(QStringLiteral("SHA256:"))) << first.toStdString();
    EXPECT_EQ(keptKey(added->id), first);
    EXPECT_EQ(stored(added->id).sshHostKey.value_or(QString()), first);

    // The router is reset: it offers another key, which a plain session refuses.
    ssh->regenerateHostKey();
    const QString second = ssh->hostKeyFingerprint();
    ASSERT_NE(second, first);
    auto refused = test::capture(enrolment->openRouterSsh(stored(added->id), endpoint()));
    ASSERT_TRUE(test::spinUntil([&] { return refused->done; }, std::chrono::seconds(20)));
    EXPECT_TRUE(refused->failedWith<SshHostKeyMismatch>()) << refused->errorText().toStdString();
    EXPECT_EQ(keptKey(added->id), first);

    // The restore's hardening, after its serial checks, keeps the new key; it
    // runs on the router the restore selected with the channel that answered.
    const RouterModel record = stored(added->id);
    ASSERT_TRUE(enrolment->channel());
    test::run(session->session().adoptChannel(record, enrolment->channel()));
    auto hardened = test::capture(enrolment->hardenRestoredRouter(record, record));
    ASSERT_TRUE(test::drive(waits, [&] { return hardened->done; })) << "the hardening did not end";
    ASSERT_FALSE(hardened->error) << hardened->errorText().toStdString();
    EXPECT_FALSE(hardened->value.value_or(std::nullopt).has_value())
        << hardened->value.value_or(std::nullopt).value_or(QString()).toStdString();
    EXPECT_EQ(keptKey(added->id), second);
    EXPECT_EQ(stored(added->id).sshHostKey.value_or(QString()), second);
}

TEST_F(HostKeyOnTheEmbeddedCloud, OnlyMembersOfTheShopChangeTheKeptKey) {
    const auto added = addRouter();
    ASSERT_TRUE(added.has_value()) << enrolment->error().value_or(QString()).toStdString();
    const QString id = added->id;
    struct Case {
        const char* email;
        std::optional<QVariantMap> memberDoc; // shops/S/users/<uid>
        bool listed;                          // in the shop's allowed_users
        bool mayWrite;
    };
    const Case cases[] = {
        {"member@example.com", QVariantMap{{QStringLiteral("role"), QStringLiteral("user")}}, true, true},
        {"stranger@example.com", std::nullopt, false, false},
        {"banned@example.com",
         QVariantMap{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("is_banned"), true}}, true,
         false},
        {"disabled@example.com", QVariantMap{{QStringLiteral("role"), QStringLiteral("disabled")}}, true, false},
    };
    QVariantList allowed{owner};
    cloud::WriteBatch members;
    for (const Case& c : cases) {
        const QString uid = account(QString::fromLatin1(c.email));
        if (c.listed) allowed << uid;
        if (c.memberDoc) members.set(QStringLiteral("shops/S/users/") + uid, *c.memberDoc);
    }
    members.update(QStringLiteral("shops/S"), {{QStringLiteral("allowed_users"), allowed}});
    cloud->embeddedDocuments().commitTrusted(members);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.email);
        signInAs(QString::fromLatin1(c.email));
        const QString before = keptKey(id);
        ssh->regenerateHostKey();
        const QString offered = ssh->hostKeyFingerprint();
        // The enrolment's own store: the session opens either way; a refused
        // write is only logged and the kept key stays.
        RouterModel record = added.value();
        record.sshHostKey = before;
        auto opened = test::capture(enrolment->openRouterSsh(record, endpoint(), true));
        ASSERT_TRUE(test::spinUntil([&] { return opened->done; }, std::chrono::seconds(20)));
        ASSERT_TRUE(opened->value && *opened->value) << opened->errorText().toStdString();
        (*opened->value)->close();
        EXPECT_EQ(keptKey(id), c.mayWrite ? offered : before);
        // The same write straight through the repository.
        auto direct = test::capture(repo.updateSshHostKey(id, QStringLiteral("SHA256:c2Vjb25kLXdyaXRlLWF0dGVtcHQ")));
        ASSERT_TRUE(test::spinUntil([&] { return direct->done; }));
        if (c.mayWrite) {
            EXPECT_FALSE(direct->error) << direct->errorText().toStdString();
        } else {
            ASSERT_TRUE(direct->failedWith<cloud::CloudException>()) << direct->errorText().toStdString();
            try {
                std::rethrow_exception(direct->error);
            } catch (const cloud::CloudException& e) {
                EXPECT_EQ(e.code(), cloud::codes::kPermissionDenied);
            }
            EXPECT_EQ(keptKey(id), before);
        }
    }
}

} // namespace
} // namespace qm
