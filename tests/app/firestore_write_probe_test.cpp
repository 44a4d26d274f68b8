#include "app/probe/firestore_write_probe.h"
#include "core/utils/app_paths.h"
#include "tests/features/auth/auth_test_fixture.h"

#include <QFile>

namespace qm::probe_tests {
using qm::authtest::run;

namespace {

class ProbeTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        AppPaths::setAppSupportDirOverride(dir.filePath(QStringLiteral("support")));
        cloud = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("cloud.sqlite")), &clock, 1000});
        cloud::Cloud::setInstance(cloud);
        const auto user =
            run(cloud->accounts().signUp(QStringLiteral("owner@example.com"), QStringLiteral("secret-1")));
        run(cloud->documents().set(
            QStringLiteral("shops/S"),
            {{QStringLiteral("owner_id"), user.uid}, {QStringLiteral("allowed_users"), QVariantList{user.uid}}}));
    }
    void TearDown() override {
        AppPaths::setAppSupportDirOverride(QString());
        qunsetenv("QM_FIRESTORE_PROBE");
        qunsetenv("QM_ADDROUTER_PAYLOAD");
        AuthFixtureBase::TearDown();
    }
    QString trace(const QString& name) const {
        QFile f(QDir(AppPaths::logsDir()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool exists(const QString& path) { return run(cloud->documents().get(path)).exists; }
    std::shared_ptr<cloud::EmbeddedCloud> cloud;
};

TEST_F(ProbeTest, EnvironmentSwitch) {
    struct Case {
        const char* value;
        bool requested;
        bool cleanup;
    };
    const Case cases[] = {{nullptr, false, false},  {"0", false, false},    {"   ", false, false},
                          {" 0 ", false, false},    {"1", true, false},     {"yes", true, false},
                          {"Cleanup ", true, true}, {"CLEANUP", true, true}};
    for (const auto& c : cases) {
        if (c.value)
            qputenv("QM_FIRESTORE_PROBE", c.value);
        else
            qunsetenv("QM_FIRESTORE_PROBE");
        EXPECT_EQ(FirestoreWriteProbe::requested(), c.requested) << (c.value ? c.value : "<unset>");
        EXPECT_EQ(FirestoreWriteProbe::cleanupOnly(), c.cleanup) << (c.value ? c.value : "<unset>");
    }
}

TEST_F(ProbeTest, NoShopAbortsWithoutWriting) {
    FirestoreWriteProbe probe(clock);
    run(probe.run());
    const QString t = trace(FirestoreWriteProbe::traceFileName());
    EXPECT_TRUE(t.startsWith(QStringLiteral("=== Firestore write probe — "))) << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("ms] begin\n")));
    EXPECT_TRUE(t.contains(QStringLiteral("ms] shopId — <null>\n")));
    EXPECT_TRUE(t.contains(QStringLiteral("ms] END: ABORTED — ")));
    EXPECT_FALSE(exists(QStringLiteral("routers/qm-write-probe")));
}

TEST_F(ProbeTest, LadderStopsAtMissingTargetAndCleanupRemovesWhatItWrote) {
    run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
    FirestoreWriteProbe probe(clock);
    run(probe.run());
    const QString t = trace(FirestoreWriteProbe::traceFileName());
    EXPECT_TRUE(t.contains(QStringLiteral("0 server get  shops/S — exists=true fields=2 isFromCache=false")))
        << t.toStdString();
    for (const char* ok :
         {"1 plain set  routers/qm-write-probe — ok", "2 plain update  routers/qm-write-probe — ok",
          "3 plain update + FieldValue.increment  routers/qm-write-probe-counter — ok", "4 runTransaction { set } — ok",
          "5 runTransaction { set + increment }  (addRouter shape, targets EXIST) — ok"})
        EXPECT_TRUE(t.contains(QString::fromUtf8(ok))) << ok;
    EXPECT_TRUE(t.contains(QStringLiteral(
        "5b runTransaction { set + increment on a MISSING doc }  (addRouter shape, update target ABSENT) — FAILED")));
    EXPECT_TRUE(t.trimmed().endsWith(QStringLiteral("(addRouter shape, update target ABSENT)"))) << t.toStdString();
    EXPECT_TRUE(exists(QStringLiteral("routers/qm-write-probe")));
    EXPECT_EQ(run(cloud->documents().get(QStringLiteral("routers/qm-write-probe-counter")))
                  .value(QStringLiteral("qm_probe_counter"))
                  .toLongLong(),
              2);

    run(probe.cleanup());
    const QString c = trace(FirestoreWriteProbe::cleanupFileName());
    EXPECT_TRUE(c.startsWith(QStringLiteral("=== Firestore write probe — CLEANUP — ")));
    EXPECT_TRUE(c.contains(QStringLiteral("cleanup  delete routers/qm-write-probe-absent — ok")));
    EXPECT_TRUE(c.contains(QStringLiteral("cleanup  pending writes flushed")));
    EXPECT_TRUE(c.trimmed().endsWith(QStringLiteral("END: CLEANUP DONE")));
    EXPECT_FALSE(exists(QStringLiteral("routers/qm-write-probe")));
    EXPECT_FALSE(exists(QStringLiteral("routers/qm-write-probe-counter")));
}

// With the update target of rung 5b present the whole ladder runs; the probe
// payload goes to the trace's payload dump, which writes its fields only with
// the add-router payload switch on.
TEST_F(ProbeTest, TheFullLadderHandsItsPayloadToTheTracesDump) {
    run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
    run(cloud->documents().set(QStringLiteral("routers/qm-write-probe-absent"),
                               {{QStringLiteral("qm_probe_counter"), qint64(0)}}));
    const QString heading = QStringLiteral("ms] 6 payload about to be written - 14 fields\n");
    for (const char* payloadSwitch : {"", "0", "1"}) {
        SCOPED_TRACE(payloadSwitch);
        qputenv("QM_ADDROUTER_PAYLOAD", payloadSwitch);
        FirestoreWriteProbe probe(clock);
        run(probe.run());
        const QString t = trace(FirestoreWriteProbe::traceFileName());
        EXPECT_TRUE(t.contains(QStringLiteral("6 plain set  FULL RouterModel.toMap() payload — ok")))
            << t.toStdString();
        EXPECT_TRUE(t.trimmed().endsWith(
            QStringLiteral("END: ALL STEPS PASSED — Every write shape survived. The crash is NOT in this ladder.")));
        EXPECT_FALSE(t.contains(QStringLiteral("<== CHECK"))) << "texts and a flag only";
        if (qstrcmp(payloadSwitch, "1") != 0) {
            EXPECT_FALSE(t.contains(QStringLiteral("6 payload about to be written"))) << t.toStdString();
            EXPECT_FALSE(t.contains(QStringLiteral("    is_active :")));
            continue;
        }
        const qsizetype at = t.indexOf(heading);
        ASSERT_GE(at, 0) << t.toStdString();
        EXPECT_LT(at, t.indexOf(QStringLiteral("6 plain set  FULL RouterModel.toMap() payload — start")));
        QStringList fields;
        for (const QString& line : t.mid(at + heading.size()).split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("ms]     "))) fields << line.section(QStringLiteral("ms] "), 1);
        EXPECT_EQ(fields, (QStringList{
                              QStringLiteral("    allowed_ip : String = 0.0.0.1"),
                              QStringLiteral("    created_at : String = 2026-08-27T00:00:00.000Z"),
                              QStringLiteral("    hardware_model : String = probe"),
                              QStringLiteral("    hardware_serial : String = __PROBE__"),
                              QStringLiteral("    is_active : bool = false"),
                              QStringLiteral("    name : String = probe"),
                              QStringLiteral("    password : String = <redacted, 5 chars>"),
                              QStringLiteral("    private_key : String = <redacted, 5 chars>"),
                              QStringLiteral("    public_key : String = <redacted, 5 chars>"),
                              QStringLiteral("    remote_ip : String = 0.0.0.0"),
                              QStringLiteral("    router_ip : String = 10.10.10.254"),
                              QStringLiteral("    serial_number : String = __PROBE__"),
                              QStringLiteral("    shop_id : String = __probe__"),
                              QStringLiteral("    username : String = admin"),
                          }));
    }
    EXPECT_FALSE(exists(QStringLiteral("routers/qm-write-probe")));
    EXPECT_FALSE(exists(QStringLiteral("routers/qm-write-probe-counter")));
}

} // namespace
} // namespace qm::probe_tests
