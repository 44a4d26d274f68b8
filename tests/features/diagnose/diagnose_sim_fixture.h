#pragma once

// The diagnostics model on a simulated router this build has set up: the
// router session on the fake clock, the checkers of the up-to-date runs, and
// helpers to tamper with the router and read what it received.

#include "core/routeros/command_executor_service.h"
#include "tests/support/router_faces.h"
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/relay/enrolment_settings.h"
#include "features/router/service/bring_router_up_to_date.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "tests/features/dashboard/upgrade_fixture.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_routes.h"

namespace qm::diagnosetest {

// The tunnel address the cloud gave r1 and the key enrolment stored for it.
inline const QString kTunnelAllowedIp = QStringLiteral("10.0.0.7/32");
inline const QString kTunnelPrivateKey = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");

class DiagnoseSim : public clocktest::UpgradeFixture {
protected:
    void SetUp() override {
        UpgradeFixture::SetUp();
        sim::applyFactoryPreset(sim->router);
        // Its internet line, which the uplink list QM_WAN is filled from.
        sim::addSimRoute(sim->router, {.gateway = QStringLiteral("192.0.2.1"), .interface = QStringLiteral("ether1")});
        enrolSession();
    }

    // r1 as enrolment leaves it: its record with a tunnel address and key, the
    // router's end of the tunnel built, and one up-to-date run.
    void enrolSession() {
        copy->stored = enrolledRecord(QStringLiteral("r1"));
        makeSession(std::nullopt);
        RouterViewModel* vm = routerVm.get();
        routerVm->setCheckerFactory([vm](const std::optional<RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<DiagnoseChecker>(
                DiagnoseViewModel::engineOn(qm::test::diagnoseFacesOf(*vm), forRouter, lean));
        });
        ASSERT_TRUE(test::spinUntil([&] { return routerVm->hasExecutor(); }));
        RouterTunnel tunnel(routerCommandsOf(*routerVm->channel()), EnrolmentSettings::current());
        awaitVoid(tunnel.build(RouterTunnel::Record{kTunnelPrivateKey, kTunnelAllowedIp, {}},
                               RouterTunnel::routerSideAddress(kTunnelAllowedIp).value_or(QString())));
        const UpToDateResult setUp = await(bringRouterUpToDate(*routerVm, QStringLiteral("enrolment")));
        ASSERT_EQ(setUp.outcome, UpToDateOutcome::updated) << setUp.summary().toStdString();
    }

    RouterModel enrolledRecord(const QString& id) {
        RouterModel r = record(id);
        const QString doc = QStringLiteral("routers/") + id;
        QVariantMap map = cloud.memoryDocuments().serverDoc(doc).value_or(QVariantMap());
        map.insert(QStringLiteral("allowed_ip"), kTunnelAllowedIp);
        map.insert(QStringLiteral("private_key"), kTunnelPrivateKey);
        cloud.memoryDocuments().serverSet(doc, map);
        r.allowedIp = kTunnelAllowedIp;
        r.privateKey = kTunnelPrivateKey;
        return r;
    }

    qsizetype sentCount() const { return sim->server->received().size(); }
    // The sentences the router received from `from` on, as joined words.
    QStringList sentSince(qsizetype from) const {
        QStringList out;
        const auto& all = sim->server->received();
        for (qsizetype i = from; i < all.size(); ++i) out << all.at(i).words.join(QLatin1Char(' '));
        return out;
    }
    static QStringList writesIn(const QStringList& sent) {
        QStringList out;
        for (const QString& s : sent) {
            const QString command = s.section(QLatin1Char(' '), 0, 0);
            if (command.endsWith(QLatin1String("/set")) || command.endsWith(QLatin1String("/add")) ||
                command.endsWith(QLatin1String("/remove")) || command.endsWith(QLatin1String("/run")))
                out << s;
        }
        return out;
    }
    void setRow(const char* menu, const QString& name, const sim::SimItem& values) {
        const auto row = sim->router.findItem(QString::fromLatin1(menu), QStringLiteral("name"), name);
        ASSERT_TRUE(row) << menu << " " << name.toStdString();
        ASSERT_TRUE(sim->router.updateItem(QString::fromLatin1(menu), row->value(QStringLiteral(".id")), values));
    }
    std::optional<QString> rowValue(const char* menu, const QString& name, const char* field) const {
        const auto row = sim->router.findItem(QString::fromLatin1(menu), QStringLiteral("name"), name);
        if (!row) return std::nullopt;
        return row->value(QString::fromLatin1(field));
    }
    bool coreSchedulerDisabled() const {
        const QString d = rowValue("/system/scheduler", QStringLiteral("Quillmeade"), "disabled").value_or(QString());
        return d == QLatin1String("true") || d == QLatin1String("yes");
    }
    // The core scheduler disabled at 15m: the script and scheduler steps fall due.
    void disableCoreScheduler() {
        setRow("/system/scheduler", QStringLiteral("Quillmeade"),
               {{QStringLiteral("disabled"), QStringLiteral("true")},
                {QStringLiteral("interval"), QStringLiteral("15m")}});
    }
    // Every hotspot profile without "cookie": the login-method step falls due.
    void dropCookieLogin() {
        for (const sim::SimItem& p : sim->router.items(QStringLiteral("/ip/hotspot/profile")))
            ASSERT_TRUE(sim->router.updateItem(QStringLiteral("/ip/hotspot/profile"), p.value(QStringLiteral(".id")),
                                               {{QStringLiteral("login-by"), QStringLiteral("http-chap")}}));
    }
    static std::string describe(const DiagnoseViewModel& m) {
        QStringList due;
        for (UpToDateStep s : m.due()) due << upToDateStepValueName(s);
        return ("due: " + due.join(", ") + " / error: " + m.errorText().value_or(QString())).toStdString();
    }
    // Lets the work run until `done` holds, moving the fake clock to each of
    // its timers due within `within` only once no reply is on its way
    // (test::drive; it fails after its own patience).
    bool driveUntil(const std::function<bool()>& done, std::chrono::milliseconds within) {
        return test::drive(clock, done, within);
    }
};

} // namespace qm::diagnosetest
