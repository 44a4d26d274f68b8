// The repair's writers for the firewall, the tunnel, the subscriber page and the
// login pages on the simulated router, the notes they leave, and the texts of a
// clock fix.
#include "core/scripts/router_artefacts.h"
#include "tests/support/router_faces.h"
#include "core/services/clock/router_clock_service.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/services/membership/membership_scopes.h"
#include "features/hotspot_theme/api/default_theme.h"
#include "features/hotspot_theme/api/last_uploaded_theme_store.h"
#include "features/hotspot_theme/viewmodel/hotspot_theme_view_model.h"
#include "tests/features/diagnose/diagnose_sim_fixture.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/ssh/ssh_theme_transport.h"
#include "core/utils/async.h"
#include "tests/support/memory_undo_store.h"
#include "tests/support/write_faults.h"
#include "tools/routersim/sim_ssh.h"

#include <QTemporaryDir>

namespace qm::diagnosetest {
namespace writers_tests {

using namespace std::chrono_literals;
using S = UpToDateStep;

const char* const kFilter = "/ip/firewall/filter";
const char* const kNat = "/ip/firewall/nat";
const char* const kMangle = "/ip/firewall/mangle";

class DiagnoseWriters : public DiagnoseSim {
protected:
    void SetUp() override {
        DiagnoseSim::SetUp();
        admin.shop.current = {ShopPermission::routerAdmin};
    }
    std::shared_ptr<DiagnoseViewModel> checkedModel(DiagnoseUndoSeams undo = {}, DiagnoseThemeSeams theme = {}) {
        auto model = DiagnoseViewModel::appWide(qm::test::diagnoseFacesOf(*routerVm), admin, UpgradeWriting(),
                                                std::move(undo), std::move(theme));
        awaitVoid(model->runDiagnostics(false));
        return model;
    }
    std::optional<sim::SimItem> ruleWithComment(const QString& menu, const QString& comment) const {
        return sim->router.findItem(menu, QStringLiteral("comment"), comment);
    }
    void addRule(const char* menu, const QString& comment, const QString& chain) {
        sim->router.addItem(QString::fromLatin1(menu), {{QStringLiteral("chain"), chain},
                                                        {QStringLiteral("action"), QStringLiteral("accept")},
                                                        {QStringLiteral("comment"), comment}});
    }
    // Each rule of the set the firewall service expects is on the router, by its comment, with its words.
    void expectTheExpectedSet(bool block) {
        for (const FirewallSetRule& rule : HotspotFirewallService::rulesFor(block)) {
            const auto row = ruleWithComment(rule.menu, hotspotRuleComment(rule.name));
            ASSERT_TRUE(row) << rule.name.toStdString();
            for (const QString& word : rule.words) {
                const qsizetype eq = word.indexOf(QLatin1Char('='), 1);
                const QString key = word.mid(1, eq - 1);
                EXPECT_EQ(row->value(key), word.mid(eq + 1)) << rule.name.toStdString() << " " << key.toStdString();
            }
        }
    }
    // The router as the security step of enrolment leaves it: the whole set, nothing due.
    void installTheSet() {
        auto model = checkedModel();
        if (model->findings().firewallHealthy() && !model->findings().firewallOff()) return;
        EXPECT_FALSE(model->due().contains(S::firewall)) << "a set never applied is not offered";
        const std::optional<QString> failed = await(model->refreshFirewallRules());
        ASSERT_FALSE(failed) << failed->toStdString();
        awaitVoid(model->runDiagnostics(false));
        ASSERT_TRUE(model->findings().firewallHealthy()) << model->findings().firewall->toString().toStdString();
        ASSERT_FALSE(model->due().contains(S::firewall));
    }
    static QString firstWord(const QString& sentence) { return sentence.section(QLatin1Char(' '), 0, 0); }
    MembershipScopes admin;
};

// The refresh button's rewrite whose reply is lost: the router is read before
// the shop is told, and the line says what the router holds.
TEST_F(DiagnoseWriters, AFirewallRefreshWhoseReplyIsLostTellsWhatTheRouterHolds) {
    struct Case {
        const char* command;
        int after;
        bool landed;
    };
    const Case cases[] = {
        {"/system/script/remove", 3, true}, // the last clean-up, after the rules ran
        {"/system/script/remove", 2, true}, // the block script's clean-up
        {"/system/script/add", 1, false},   // the block script, never run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(c.after));
        for (const QString& name : {QStringLiteral("quillmeade_temp_block"), QStringLiteral("quillmeade_temp_unblock")})
            if (const auto row = sim->router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), name))
                sim->router.removeItem(QStringLiteral("/system/script"), row->value(QStringLiteral(".id")));
        for (const char* menu : {kFilter, kNat, kMangle})
            for (const sim::SimItem& row : sim->router.items(QString::fromLatin1(menu)))
                sim->router.removeItem(QString::fromLatin1(menu), row.value(QStringLiteral(".id")));
        auto model = checkedModel();
        ASSERT_TRUE(model->findings().firewallOff()) << model->findings().firewall->toString().toStdString();
        sim->server->addFault(test::simFaultAt(QString::fromLatin1(c.command), c.after, test::WriteFault::lost));
        const std::optional<QString> line = await(model->refreshFirewallRules());
        sim->server->clearFaults();
        awaitVoid(model->runDiagnostics(false));
        const bool inPlace = model->findings().firewallHealthy();
        ASSERT_EQ(inPlace, c.landed) << model->findings().firewall->toString().toStdString();
        if (c.landed) {
            EXPECT_FALSE(line) << "the rules are in place: " << line->toStdString();
        } else {
            ASSERT_TRUE(line);
            EXPECT_TRUE(line->startsWith(QStringLiteral("Firewall update failed: "))) << line->toStdString();
        }
    }
}

TEST_F(DiagnoseWriters, TheFirewallStepRewritesTheSetThroughTwoTemporaryScriptsAndSweepsOldRules) {
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block);
        RouterModel::Changes sharing;
        sharing.blockRouterSharing = block;
        awaitVoid(routerVm->session().rememberOn(QStringLiteral("r1"), sharing));
        installTheSet();
        const auto dropInvalid =
            ruleWithComment(QString::fromLatin1(kFilter), hotspotRuleComment(QStringLiteral("Drop Invalid")));
        ASSERT_TRUE(dropInvalid);
        sim->router.removeItem(QString::fromLatin1(kFilter), dropInvalid->value(QStringLiteral(".id")));
        addRule(kFilter, QStringLiteral("Block VPN UDP"), QStringLiteral("forward"));
        addRule(kFilter, QStringLiteral("Allow ICMP [qm-fw-v2]"), QStringLiteral("input"));
        addRule(kMangle, QStringLiteral("Old counter [qm-fw-v1]"), QStringLiteral("forward"));
        addRule(kNat, QStringLiteral("Allow NTP"), QStringLiteral("dstnat"));
        addRule(kFilter, QStringLiteral("the shop's own rule"), QStringLiteral("forward"));
        addRule(kFilter, QStringLiteral("[qm-fw-v2] stamp not at the end"), QStringLiteral("forward"));

        auto model = checkedModel();
        ASSERT_TRUE(model->due().contains(S::firewall)) << describe(*model);
        const qsizetype before = sentCount();
        (void)await(model->applyDue({}, {}, QList<S>{S::firewall}));
        EXPECT_TRUE(model->failures().isEmpty());

        const QStringList writes = writesIn(sentSince(before));
        QStringList shape;
        for (const QString& w : writes) shape << w.section(QLatin1Char(' '), 0, 1);
        EXPECT_EQ(shape, (QStringList{
                             QStringLiteral("/system/script/remove =numbers=quillmeade_temp_unblock"),
                             QStringLiteral("/system/script/remove =numbers=quillmeade_temp_block"),
                             QStringLiteral("/system/script/add =name=quillmeade_temp_unblock"),
                             QStringLiteral("/system/script/add =name=quillmeade_temp_block"),
                             QStringLiteral("/system/script/run =number=quillmeade_temp_unblock"),
                             QStringLiteral("/system/script/run =number=quillmeade_temp_block"),
                             QStringLiteral("/system/script/remove =numbers=quillmeade_temp_block"),
                             QStringLiteral("/system/script/remove =numbers=quillmeade_temp_unblock"),
                         }))
            << writes.join('\n').toStdString();
        for (const QString& w : writes) {
            if (firstWord(w).endsWith(QLatin1String("/add"))) {
                EXPECT_TRUE(w.endsWith(QStringLiteral("=policy=") + QLatin1String(kRouterScriptPolicy)));
            }
        }

        expectTheExpectedSet(block);
        EXPECT_FALSE(ruleWithComment(QString::fromLatin1(kFilter), QStringLiteral("Block VPN UDP")));
        EXPECT_FALSE(ruleWithComment(QString::fromLatin1(kFilter), QStringLiteral("Allow ICMP [qm-fw-v2]")));
        EXPECT_FALSE(ruleWithComment(QString::fromLatin1(kMangle), QStringLiteral("Old counter [qm-fw-v1]")));
        EXPECT_FALSE(ruleWithComment(QString::fromLatin1(kNat), QStringLiteral("Allow NTP")));
        EXPECT_TRUE(ruleWithComment(QString::fromLatin1(kFilter), QStringLiteral("the shop's own rule")));
        EXPECT_TRUE(ruleWithComment(QString::fromLatin1(kFilter), QStringLiteral("[qm-fw-v2] stamp not at the end")))
            << "only a stamp at the end of the comment marks a rule of ours";
        EXPECT_FALSE(sim->router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                          QStringLiteral("quillmeade_temp_block")));
        EXPECT_FALSE(sim->router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"),
                                          QStringLiteral("quillmeade_temp_unblock")));

        awaitVoid(model->runDiagnostics(false));
        EXPECT_FALSE(model->due().contains(S::firewall)) << describe(*model);
        EXPECT_TRUE(model->findings().firewallHealthy()) << model->findings().firewall->toString().toStdString();
        EXPECT_EQ(model->findings().firewall->sharingBlocked, std::optional<bool>(block));
    }
}

TEST_F(DiagnoseWriters, ARefusedBlockScriptLeavesBothScriptsAndTheNextRunRemovesThemFirst) {
    installTheSet();
    const auto dropInvalid =
        ruleWithComment(QString::fromLatin1(kFilter), hotspotRuleComment(QStringLiteral("Drop Invalid")));
    ASSERT_TRUE(dropInvalid);
    sim->router.removeItem(QString::fromLatin1(kFilter), dropInvalid->value(QStringLiteral(".id")));
    auto model = checkedModel();
    ASSERT_TRUE(model->due().contains(S::firewall)) << describe(*model);
    sim::SimFault trap;
    trap.kind = sim::SimFault::Kind::Trap;
    trap.command = QStringLiteral("/system/script/run");
    trap.after = 1;
    trap.message = QStringLiteral("failure: script error");
    sim->server->addFault(trap);
    (void)await(model->applyDue({}, {}, QList<S>{S::firewall}));
    ASSERT_EQ(model->failures().size(), 1);
    EXPECT_EQ(model->failures().first().first, S::firewall);
    EXPECT_TRUE(model->failures().first().second.contains(QStringLiteral("script error")));
    for (const char* name : {"quillmeade_temp_block", "quillmeade_temp_unblock"})
        EXPECT_TRUE(
            sim->router.findItem(QStringLiteral("/system/script"), QStringLiteral("name"), QString::fromLatin1(name)))
            << name;

    awaitVoid(model->runDiagnostics(false));
    EXPECT_TRUE(model->findings().firewallRewriteUnfinished);
    EXPECT_TRUE(model->due().contains(S::firewall)) << "an unfinished rewrite is due whatever the rules say";
    EXPECT_EQ(model->findings().firewallDetail(),
              std::optional<QString>(
                  QStringLiteral("the last rewrite of these rules did not finish — press Upgrade & Repair")));

    const std::optional<QString> refreshed = await(model->refreshFirewallRules());
    EXPECT_FALSE(refreshed) << refreshed.value_or(QString()).toStdString();
    awaitVoid(model->runDiagnostics(false));
    EXPECT_FALSE(model->due().contains(S::firewall)) << describe(*model);
    EXPECT_TRUE(model->findings().firewallHealthy());
}

TEST_F(DiagnoseWriters, TheTunnelIsCheckedOnFullRunsAndRepairedOnlyWhenSeenDue) {
    const auto peer = sim->router.items(QStringLiteral("/interface/wireguard/peers")).value(0);
    ASSERT_FALSE(peer.isEmpty());
    ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/interface/wireguard/peers"), peer.value(QStringLiteral(".id")),
                                       {{QStringLiteral("disabled"), QStringLiteral("true")}}));
    auto lean = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, true);
    awaitVoid(lean->runDiagnostics(false));
    EXPECT_FALSE(lean->due().contains(S::tunnel)) << "a lean run never reads the tunnel";

    auto model = checkedModel();
    EXPECT_EQ(model->tunnelFindings(), QStringList{QStringLiteral("peer disabled")});
    ASSERT_TRUE(model->due().contains(S::tunnel)) << describe(*model);
    awaitVoid(model->upgradeAndRepair());
    EXPECT_FALSE(model->tunnelProblem());
    EXPECT_TRUE(model->tunnelFindings().isEmpty()) << model->tunnelFindings().join(", ").toStdString();
    EXPECT_TRUE(model->due().isEmpty()) << describe(*model);
    ASSERT_TRUE(model->upgradeResult());
    EXPECT_TRUE(model->upgradeResult()->written.contains(S::tunnel));
}

TEST_F(DiagnoseWriters, ATunnelSeenOnlyByThePressesOwnCheckIsLeftAlone) {
    auto model = checkedModel();
    ASSERT_TRUE(model->due().isEmpty()) << describe(*model);
    const auto peer = sim->router.items(QStringLiteral("/interface/wireguard/peers")).value(0);
    ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/interface/wireguard/peers"), peer.value(QStringLiteral(".id")),
                                       {{QStringLiteral("disabled"), QStringLiteral("true")}}));
    const qsizetype before = sentCount();
    awaitVoid(model->upgradeAndRepair());
    for (const QString& w : writesIn(sentSince(before)))
        EXPECT_FALSE(w.startsWith(QLatin1String("/interface/wireguard"))) << w.toStdString();
    EXPECT_EQ(model->tunnelFindings(), QStringList{QStringLiteral("peer disabled")});
}

TEST_F(DiagnoseWriters, ARefusedTunnelRepairKeepsItsTextAndLetsTheLaterStepsGo) {
    const auto peer = sim->router.items(QStringLiteral("/interface/wireguard/peers")).value(0);
    ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/interface/wireguard/peers"), peer.value(QStringLiteral(".id")),
                                       {{QStringLiteral("disabled"), QStringLiteral("true")}}));
    dropCookieLogin();
    auto model = checkedModel();
    ASSERT_EQ(model->due(), (QList<S>{S::tunnel, S::loginMethods})) << describe(*model);
    sim::SimFault trap;
    trap.kind = sim::SimFault::Kind::Trap;
    trap.command = QStringLiteral("/interface/wireguard/peers/set");
    trap.times = -1;
    trap.message = QStringLiteral("failure: not allowed");
    sim->server->addFault(trap);
    const QList<S> written = await(model->applyDue({}, {}, std::nullopt));
    EXPECT_EQ(written, QList<S>{S::loginMethods});
    ASSERT_EQ(model->failures().size(), 1);
    EXPECT_EQ(model->failures().first().first, S::tunnel);
    ASSERT_TRUE(model->tunnelProblem());
    EXPECT_TRUE(model->tunnelProblem()->startsWith(QStringLiteral("Could not rebuild the tunnel: ")))
        << model->tunnelProblem()->toStdString();
    EXPECT_TRUE(model->failures().first().second.contains(*model->tunnelProblem()));
}

// The watch counters and the lockout: a refused install keeps its problem in
// the step's note, and the step counts as written for the re-check to judge.
TEST_F(DiagnoseWriters, AnInstallProblemIsKeptAsTheStepsNoteAndTheStepCountsAsWritten) {
    struct Case {
        const char* what;
        S step;
        const char* menu;
        QString field;
        QString value;
        const char* refused;
        std::optional<QString> DiagnosePressNotes::*note;
        QString noteStarts;
    };
    const QString dns = QStringLiteral("QM watch dns [qm-wt-v2]");
    const Case cases[] = {
        {"lockout", S::lockout, "/system/scheduler", QStringLiteral("name"), QString::fromLatin1(kLockoutScriptName),
         "/system/scheduler/add", &DiagnosePressNotes::lockoutProblem, QStringLiteral("/system/scheduler/add: ")},
        {"watch counters", S::watchCounters, kMangle, QStringLiteral("comment"), dns, "/ip/firewall/mangle/add",
         &DiagnosePressNotes::watchCountersProblem, dns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto row = sim->router.findItem(QString::fromLatin1(c.menu), c.field, c.value);
        ASSERT_TRUE(row);
        sim->router.removeItem(QString::fromLatin1(c.menu), row->value(QStringLiteral(".id")));
        auto model = checkedModel();
        ASSERT_TRUE(model->due().contains(c.step)) << describe(*model);
        sim::SimFault trap;
        trap.kind = sim::SimFault::Kind::Trap;
        trap.command = QString::fromLatin1(c.refused);
        trap.times = -1;
        trap.message = QStringLiteral("failure: no more room");
        sim->server->addFault(trap);
        const QList<S> written = await(model->applyDue({}, {}, QList<S>{c.step}));
        sim->server->clearFaults();
        EXPECT_EQ(written, QList<S>{c.step});
        EXPECT_TRUE(model->failures().isEmpty()) << "a kept problem is no refusal";
        const std::optional<QString> note = model->pressNotes().*c.note;
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->startsWith(c.noteStarts)) << note->toStdString();
        awaitVoid(model->runDiagnostics(true));
        EXPECT_TRUE(model->pressNotes().*c.note) << "the re-check keeps the note";
        EXPECT_TRUE(model->due().contains(c.step)) << "and shows the step did not stick";
    }
}

TEST_F(DiagnoseWriters, ThePressNotesStayForTheRecheckOnly) {
    const QString dns = QStringLiteral("QM watch dns [qm-wt-v2]");
    const auto rule = ruleWithComment(QString::fromLatin1(kMangle), dns);
    ASSERT_TRUE(rule);
    sim->router.removeItem(QString::fromLatin1(kMangle), rule->value(QStringLiteral(".id")));
    auto model = checkedModel();
    sim::SimFault trap;
    trap.kind = sim::SimFault::Kind::Trap;
    trap.command = QStringLiteral("/ip/firewall/mangle/add");
    trap.times = -1;
    trap.message = QStringLiteral("failure: no more room");
    sim->server->addFault(trap);
    (void)await(model->applyDue({}, {}, QList<S>{S::watchCounters}));
    ASSERT_TRUE(model->watchCountersProblem());
    awaitVoid(model->runDiagnostics(true));
    EXPECT_TRUE(model->watchCountersProblem()) << "the re-check keeps the note";
    EXPECT_TRUE(model->due().contains(S::watchCounters)) << "and shows the step did not stick";
    model->setKeepPressNotes(true);
    awaitVoid(model->runDiagnostics(false));
    EXPECT_TRUE(model->watchCountersProblem()) << "kept while the run is told to keep them";
    model->setKeepPressNotes(false);
    awaitVoid(model->runDiagnostics(false));
    EXPECT_FALSE(model->watchCountersProblem()) << "a plain check clears it";
}

TEST_F(DiagnoseWriters, TheSubscriberPageIsCheckedWhileItsSwitchIsOnAndWrittenOrRefusedWithItsText) {
    auto off = checkedModel();
    EXPECT_FALSE(off->subscriberPage()) << "a router without the page and without PPPoE is not read for it";

    QVariantMap doc = cloud.memoryDocuments().serverDoc(QStringLiteral("routers/r1")).value_or(QVariantMap());
    doc.insert(QStringLiteral("status_page"), true);
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), doc);
    RouterModel::Changes on;
    on.statusPage = true;
    awaitVoid(routerVm->session().rememberOn(QStringLiteral("r1"), on));
    sim->router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.20.20.254/22")},
                                                        {QStringLiteral("interface"), QStringLiteral("vlan_pppoe")},
                                                        {QStringLiteral("network"), QStringLiteral("10.20.20.0")}});

    // Without a web proxy the write is refused and its text kept.
    auto model = checkedModel();
    ASSERT_TRUE(model->subscriberPage()) << describe(*model);
    if (model->due().contains(S::subscriberPage)) {
        (void)await(model->applyDue({}, {}, QList<S>{S::subscriberPage}));
        ASSERT_EQ(model->failures().size(), 1);
        ASSERT_TRUE(model->subscriberPageProblem());
        EXPECT_TRUE(model->failures().first().second.contains(*model->subscriberPageProblem()));
    } else {
        EXPECT_TRUE(model->findings().subscriberPageUnsupported()) << model->subscriberPage()->toString().toStdString();
    }

    sim::MenuSpec single;
    single.single = true;
    sim->router.defineMenu(QStringLiteral("/ip/proxy"), single);
    sim->router.setValues(QStringLiteral("/ip/proxy"), {{QStringLiteral("enabled"), QStringLiteral("false")},
                                                        {QStringLiteral("port"), QStringLiteral("8081")},
                                                        {QStringLiteral("parent-proxy"), QStringLiteral("::")},
                                                        {QStringLiteral("parent-proxy-port"), QStringLiteral("0")},
                                                        {QStringLiteral("max-cache-size"), QStringLiteral("unlimited")},
                                                        {QStringLiteral("cache-on-disk"), QStringLiteral("false")},
                                                        {QStringLiteral("anonymous"), QStringLiteral("false")}});
    sim::MenuSpec rows;
    rows.keyField.clear();
    rows.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
    sim->router.defineMenu(QStringLiteral("/ip/proxy/access"), rows);
    awaitVoid(model->runDiagnostics(false));
    ASSERT_TRUE(model->due().contains(S::subscriberPage))
        << describe(*model) << " " << model->subscriberPage()->toString().toStdString();
    const QList<S> written = await(model->applyDue({}, {}, QList<S>{S::subscriberPage}));
    EXPECT_EQ(written, QList<S>{S::subscriberPage});
    EXPECT_TRUE(model->failures().isEmpty());
    awaitVoid(model->runDiagnostics(true));
    EXPECT_FALSE(model->due().contains(S::subscriberPage)) << model->subscriberPage()->toString().toStdString();
}

// The login-page step: a theme view model over the simulated router's SSH side.
class DiagnoseThemeStep : public DiagnoseWriters {
protected:
    void SetUp() override {
        DiagnoseWriters::SetUp();
        const auto user =
            sim->router.findItem(QStringLiteral("/user"), QStringLiteral("name"), QStringLiteral("admin"));
        ASSERT_TRUE(user);
        ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/user"), user->value(QStringLiteral(".id")),
                                           {{QStringLiteral("password"), QStringLiteral("secret")}}));
        ssh = std::make_unique<sim::SimSshServer>(sim->router);
        ASSERT_TRUE(ssh->listen()) << ssh->errorString().toStdString();
        ASSERT_TRUE(home.isValid());
        prefs = std::make_unique<PreferencesStore>(home.path() + QStringLiteral("/prefs.json"));
    }
    void TearDown() override {
        ssh.reset();
        DiagnoseWriters::TearDown();
    }
    std::unique_ptr<HotspotThemeViewModel> makeTheme() {
        HotspotThemeDeps d;
        d.clock = &clock;
        d.prefs = [this] { return prefs.get(); };
        d.selectedRouter = [this] { return routerVm->selectedRouter(); };
        d.openSession =
            [this](RouterModel r,
                   std::function<void(ThemeUploadStep)> onStep) -> QCoro::Task<std::unique_ptr<ThemeUploadTransport>> {
            ++sessions;
            if (sessionDelay > 0ms) co_await delay(clock, sessionDelay);
            ThemeTransportRequest q;
            q.routerAddress = QStringLiteral("127.0.0.1");
            q.user = r.username;
            q.password = r.password;
            q.onStep = std::move(onStep);
            ThemeTransportSeams seams;
            seams.clock = &clock;
            const quint16 port = ssh->port();
            seams.endpoints = [port](const QString&) {
                RouterEndpoint e;
                e.host = QStringLiteral("127.0.0.1");
                e.sshPort = port;
                return e;
            };
            std::unique_ptr<ThemeUploadTransport> open = co_await SshThemeTransport::connect(q, seams);
            co_return open;
        };
        d.upgradeHold = [](RouterModel) -> QCoro::Task<std::optional<UpgradeHold>> { co_return std::nullopt; };
        d.refreshProfileScripts = [](RouterModel) -> QCoro::Task<int> { co_return 0; };
        return std::make_unique<HotspotThemeViewModel>(std::move(d));
    }
    DiagnoseThemeSeams themeSeams() {
        DiagnoseThemeSeams t;
        t.makeTheme = [this] { return makeTheme(); };
        t.prefs = [this] { return prefs.get(); };
        return t;
    }
    DiagnoseUndoSeams undoSeams() {
        DiagnoseUndoSeams u;
        u.openStore = [this](RouterModel, Clock&) -> QCoro::Task<std::unique_ptr<UndoFileStore>> {
            std::unique_ptr<UndoFileStore> store = std::make_unique<test::MemoryStore>(disk);
            co_return store;
        };
        u.whoAmI = [] { return QStringLiteral("owner@shop.test"); };
        u.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("2.4.0+51"); };
        return u;
    }
    void putFile(const QString& path, const QString& text) {
        const auto row = sim->router.findItem(QStringLiteral("/file"), QStringLiteral("name"), path);
        const sim::SimItem values{{QStringLiteral("name"), path},
                                  {QStringLiteral("type"), QStringLiteral("file")},
                                  {QStringLiteral("size"), QString::number(text.toUtf8().size())},
                                  {QStringLiteral("contents"), text}};
        if (row)
            ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/file"), row->value(QStringLiteral(".id")), values));
        else
            sim->router.addItem(QStringLiteral("/file"), values);
    }
    QString marker(const QString& dir) const {
        return QString::fromUtf8(sim::simFileBytes(sim->router, dir + QStringLiteral("/quillmeade-version.txt")));
    }
    void serveFrom(const QString& dir) {
        for (const sim::SimItem& p : sim->router.items(QStringLiteral("/ip/hotspot/profile")))
            ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/ip/hotspot/profile"), p.value(QStringLiteral(".id")),
                                               {{QStringLiteral("html-directory"), dir}}));
    }
    // The pages served from `dir` with a marker of an older build that names its look.
    void olderPages(const QString& dir) {
        serveFrom(dir);
        putFile(dir + QStringLiteral("/quillmeade-version.txt"), QStringLiteral("qm-status-v3\nlook=rose\n"));
    }

    std::unique_ptr<sim::SimSshServer> ssh;
    QTemporaryDir home;
    std::unique_ptr<PreferencesStore> prefs;
    test::MemoryDisk disk;
    std::chrono::milliseconds sessionDelay{0};
    int sessions = 0;
};

TEST_F(DiagnoseThemeStep, ThePagesRowTakesItsStateFromTheMarkersAndTheDirectories) {
    struct Case {
        QStringList dirs;
        QString marker; // written into every product directory; empty: none
        ThemeRowState full;
        ThemeRowState lean;
    };
    const QString current = QStringLiteral("qm-status-v4 2026-12-01\ntheme=qm-theme-v1\nlook=abc\n");
    const Case cases[] = {
        {{QStringLiteral("hotspot")}, {}, ThemeRowState::notOurs, ThemeRowState::unknown},
        {{QStringLiteral("flash/quillmeade-theme")}, current, ThemeRowState::current, ThemeRowState::current},
        {{QStringLiteral("quillmeade-theme")},
         QStringLiteral("qm-status-v3\nlook=rose\n"),
         ThemeRowState::stale,
         ThemeRowState::stale},
        {{QStringLiteral("quillmeade-theme")}, {}, ThemeRowState::needsEditor, ThemeRowState::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirs.join(",").toStdString() + " " + c.marker.toStdString());
        for (const sim::SimItem& f : sim->router.items(QStringLiteral("/file")))
            if (f.value(QStringLiteral("name")).endsWith(QLatin1String("quillmeade-version.txt")))
                sim->router.removeItem(QStringLiteral("/file"), f.value(QStringLiteral(".id")));
        serveFrom(c.dirs.first());
        if (!c.marker.isEmpty()) putFile(c.dirs.first() + QStringLiteral("/quillmeade-version.txt"), c.marker);
        for (const bool lean : {false, true}) {
            auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, lean);
            model->setThemeSeams(themeSeams());
            awaitVoid(model->runDiagnostics(false));
            EXPECT_EQ(model->themeState(), lean ? c.lean : c.full) << "lean " << lean;
            EXPECT_EQ(model->due().contains(S::theme),
                      (lean ? c.lean : c.full) == ThemeRowState::stale || (!lean && model->findings().themeWorthTrying))
                << describe(*model);
        }
    }
}

TEST_F(DiagnoseThemeStep, AStalePageIsPutBackInItsLookOncePerPress) {
    {
        auto editor = makeTheme();
        awaitVoid(editor->init());
        HotspotThemeConfig look;
        look.shopName = QStringLiteral("Rose Cafe");
        editor->update(look);
        ASSERT_TRUE(await(editor->applyToRouter())) << editor->error().value_or(QString()).toStdString();
    }
    const QString dir =
        sim->router.items(QStringLiteral("/ip/hotspot/profile")).value(0).value(QStringLiteral("html-directory"));
    ASSERT_TRUE(dir.endsWith(QLatin1String("quillmeade-theme"))) << dir.toStdString();
    const QString fresh = marker(dir);
    ASSERT_TRUE(themeMarkerIsCurrent(fresh)) << fresh.toStdString();
    putFile(dir + QStringLiteral("/quillmeade-version.txt"),
            QString(fresh).replace(QStringLiteral("qm-status-v4"), QStringLiteral("qm-status-v3")));

    auto model = checkedModel({}, themeSeams());
    ASSERT_EQ(model->themeState(), ThemeRowState::stale) << describe(*model);
    ASSERT_EQ(model->due(), QList<S>{S::theme}) << describe(*model);
    const QList<S> written = await(model->applyDue({}, {}, QList<S>{S::theme}));
    EXPECT_EQ(written, QList<S>{S::theme});
    const int opened = sessions;
    (void)await(model->applyDue({}, {}, QList<S>{S::theme}));
    EXPECT_EQ(sessions, opened) << "a second login-page step in the same press does nothing";
    EXPECT_EQ(model->themeReapply(), std::optional<ThemeReapply>(ThemeReapply::appliedRouterLook))
        << model->themeReapplyError().value_or(QString()).toStdString();
    EXPECT_TRUE(themeMarkerIsCurrent(marker(dir))) << marker(dir).toStdString();
    awaitVoid(model->runDiagnostics(true));
    EXPECT_EQ(model->themeState(), ThemeRowState::current);
    EXPECT_TRUE(model->due().isEmpty()) << describe(*model);
}

TEST_F(DiagnoseThemeStep, NoLookToPutBackIsRememberedAndNeitherWrittenNorRefused) {
    const QString dir = QStringLiteral("quillmeade-theme");
    serveFrom(dir);
    putFile(dir + QStringLiteral("/quillmeade-version.txt"), QStringLiteral("qm-status-v3\n"));
    putFile(dir + QStringLiteral("/login.html"),
            QStringLiteral("<html><head><title>Other</title></head><body>theirs</body></html>"));
    auto model = checkedModel({}, themeSeams());
    ASSERT_EQ(model->themeState(), ThemeRowState::needsEditor);
    ASSERT_TRUE(model->findings().themeWorthTrying);
    ASSERT_EQ(model->due(), QList<S>{S::theme}) << describe(*model);
    awaitVoid(model->upgradeAndRepair());
    ASSERT_TRUE(model->upgradeResult());
    EXPECT_TRUE(model->upgradeResult()->written.isEmpty());
    EXPECT_TRUE(model->upgradeResult()->refused.isEmpty());
    EXPECT_EQ(model->themeReapply(), std::optional<ThemeReapply>(ThemeReapply::noLook));
    EXPECT_EQ(LastUploadedThemeStore(*prefs).lookDiffersAt(QStringLiteral("r1")),
              std::optional<QString>(QStringLiteral("qm-status-v3\n")));
    EXPECT_FALSE(model->due().contains(S::theme)) << "a look already tried at this marker is not tried again";
    EXPECT_TRUE(model->needsYou().contains(DiagnoseNeed{DiagnoseRow::theme, DiagnoseNeedKind::themeNoLook}));
}

TEST_F(DiagnoseThemeStep, AHundredSecondUploadIsRefusedAtNinetyAndHoldsTheUndoOfferUntilItEnds) {
    olderPages(QStringLiteral("quillmeade-theme"));
    dropCookieLogin();
    auto model = checkedModel(undoSeams(), themeSeams());
    ASSERT_EQ(model->due(), (QList<S>{S::loginMethods, S::theme})) << describe(*model);
    sessionDelay = 100s;
    int notices = 0;
    QObject::connect(model.get(), &DiagnoseViewModel::changed, [&notices] { ++notices; });
    auto apply = test::capture(model->applyDue({}, {}, std::nullopt));
    ASSERT_TRUE(test::spinUntil([&] { return sessions == 1; }));
    clock.advance(89s);
    EXPECT_FALSE(test::spinUntil([&] { return apply->done; }, 300ms)) << "inside the step's own 90 s";
    clock.advance(1s);
    ASSERT_TRUE(test::spinUntil([&] { return apply->done; }));
    ASSERT_TRUE(apply->value);
    EXPECT_EQ(*apply->value, QList<S>{S::loginMethods});
    ASSERT_EQ(model->failures().size(), 1);
    EXPECT_EQ(model->failures().first().first, S::theme);
    EXPECT_TRUE(model->failures().first().second.endsWith(QStringLiteral("the login page could not be installed")))
        << model->failures().first().second.toStdString();
    EXPECT_TRUE(model->lateWrite());
    EXPECT_TRUE(model->themeUploadRunning());
    // The record stays the pre-image taken before the writes.
    ASSERT_EQ(disk.records().size(), 1) << disk.records().join(", ").toStdString();
    const auto record = disk.record(disk.records().first());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->complete);
    awaitVoid(model->loadUndo());
    EXPECT_TRUE(model->undoRecord()) << "the pre-image is worked out from the router";
    EXPECT_FALSE(model->undoOffered()) << "no offer while the upload runs";

    const int before = notices;
    clock.advance(10s);
    ASSERT_TRUE(test::spinUntil([&] { return !model->themeUploadRunning(); }));
    EXPECT_GT(notices, before) << "the screens hear that it ended";
    EXPECT_TRUE(model->undoOffered());
}

TEST(DiagnoseClockFixText, SummariesAndSpans) {
    struct Case {
        qint64 shift;
        int moved;
        QStringList notMoved;
        const char* text;
    };
    const Case cases[] = {
        {-45, 3, {}, "clock moved back 45s; 3 voucher(s) kept their remaining time"},
        {7200, 12, {}, "clock moved forward 2h00m; 12 voucher(s) kept their remaining time"},
        {600,
         1,
         {QStringLiteral("abc"), QStringLiteral("xyz")},
         "clock moved forward 10m; 1 voucher(s) kept their remaining time; 2 could not be moved and lost 10m — extend "
         "by hand: abc, xyz"},
        {-3725,
         0,
         {QStringLiteral("q1")},
         "clock moved back 1h02m; 0 voucher(s) kept their remaining time; 1 could not be moved and gained 1h02m — "
         "extend by hand: q1"},
    };
    for (const Case& c : cases) {
        ClockFixResult r;
        r.shift = std::chrono::seconds(c.shift);
        r.movedCount = c.moved;
        r.notMoved = c.notMoved;
        EXPECT_EQ(DiagnoseViewModel::describeClockFix(r), QString::fromUtf8(c.text)) << c.shift;
    }
    const std::pair<qint64, const char*> spans[] = {{59, "0m"},      {600, "10m"},    {3599, "59m"},
                                                    {3600, "1h00m"}, {3725, "1h02m"}, {36000, "10h00m"}};
    for (const auto& [seconds, text] : spans) EXPECT_EQ(DiagnoseViewModel::span(seconds), QString::fromLatin1(text));
}

} // namespace writers_tests
} // namespace qm::diagnosetest
