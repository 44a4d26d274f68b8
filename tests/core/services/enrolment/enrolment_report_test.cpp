/*
 * Checks three parts of an enrolment by their exact output: which local addresses count as a
 * hazard, how an outcome reads as text, and what the trace writes to disk. The trace tests share a
 * temporary folder, a fake clock and a trace. begin starts the file; steps, payloads and the end
 * add lines stamped with the fake time since then, and the tests read the file back.
 */
#include "core/services/enrolment/add_router_trace.h"
#include "core/services/enrolment/enrolment_outcome.h"
#include "core/services/enrolment/network_hazards.h"

#include "tests/support/fake_clock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(NetworkHazards, HotspotSubnetsAndTunnelAdapters) {
    const QList<InterfaceAddress> in{
        {QStringLiteral("10.10.9.7"), QStringLiteral("Wi-Fi")},
        {QStringLiteral("192.168.50.2"), QStringLiteral("OpenVPN TAP-Windows6")},
        {QStringLiteral("169.254.3.1"), QStringLiteral("vpn")},
        {QStringLiteral("192.168.1.20"), QStringLiteral("Ethernet")},
        {QStringLiteral("10.20.21.5"), QStringLiteral("Ethernet 2")},
        {QStringLiteral("10.10.10.3"), QStringLiteral("wireguard0")},
    };
    const QList<NetworkHazard> want{
        {NetworkHazardKind::hotspotSubnet, QStringLiteral("Wi-Fi"), QStringLiteral("10.10.9.7")},
        {NetworkHazardKind::tunnelAdapter, QStringLiteral("OpenVPN TAP-Windows6"), QStringLiteral("192.168.50.2")},
        {NetworkHazardKind::hotspotSubnet, QStringLiteral("wireguard0"), QStringLiteral("10.10.10.3")},
    };
    EXPECT_EQ(detectNetworkHazards(in), want);
    EXPECT_EQ(want[1].toString(), QStringLiteral("tunnelAdapter: OpenVPN TAP-Windows6 (192.168.50.2)"));
}

// The fourth flag adds the bracketed note behind the watch counters; allLanded still holds with it
// set.
TEST(EnrolmentOutcome, TextForm) {
    EXPECT_EQ((EnrolmentOutcome{true, false, true, false}).toString(),
              QStringLiteral("EnrolmentOutcome(security: true, theme: false, watch counters: true)"));
    EXPECT_EQ(
        (EnrolmentOutcome{true, true, true, true}).toString(),
        QStringLiteral("EnrolmentOutcome(security: true, theme: true, watch counters: true (dns only, no WAN list))"));
    EXPECT_TRUE((EnrolmentOutcome{true, true, true, true}).allLanded());
}

class TraceTest : public ::testing::Test {
protected:
    // The environment belongs to the process, so a switch left set would reach the tests that run
    // next.
    void TearDown() override { qunsetenv("QM_ADDROUTER_PAYLOAD"); }
    // Needs a begin that succeeded, since it dereferences the path. Empty parts are skipped so
    // that a newline at the end does not count as a line.
    QStringList lines() {
        QFile f(*trace.path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 12, 14), QTime(9, 0))};
    // Declared last: its initializer uses the clock and the folder, and it is destroyed before the
    // folder is deleted.
    AddRouterTrace trace{clock, dir.path() + QStringLiteral("/logs")};
};

TEST_F(TraceTest, TheTraceAndItsFolderAreTheUsersAlone) {
    trace.begin(QStringLiteral("addRouter \"Shop\" @ 192.168.100.254 mode=local"));
    trace.step(QStringLiteral("router: serial ok"), QStringLiteral("ABCD_0102"));
    ASSERT_TRUE(trace.path().has_value());
    // Qt reports the current user's rights as User flags beside the Owner flags, so those are
    // masked out. What remains must equal the owner's rights exactly: a group or other bit fails.
    EXPECT_EQ(QFileInfo(*trace.path()).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/logs")).permissions() &
                  ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(TraceTest, StepsCarryTheirTimeAndABeginRewritesTheFile) {
    trace.begin(QStringLiteral("first"));
    trace.step(QStringLiteral("old"));
    trace.begin(QStringLiteral("addRouter \"Shop\" @ 192.168.100.254 mode=local"));
    clock.advance(std::chrono::milliseconds(1250));
    trace.step(QStringLiteral("router: serial ok"), QStringLiteral("ABCD_0102"));
    trace.end(QStringLiteral("success"), QStringLiteral("r1"));
    trace.step(QStringLiteral("after end"));
    ASSERT_TRUE(trace.path().has_value());
    EXPECT_TRUE(trace.path()->endsWith(QStringLiteral("/logs/add_router_trace.log")));
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 5);
    EXPECT_EQ(l[0],
              QStringLiteral("=== addRouter \"Shop\" @ 192.168.100.254 mode=local — 2026-12-14T09:00:00.000 ==="));
    EXPECT_EQ(l[1], QStringLiteral("[+0ms] begin"));
    EXPECT_EQ(l[2], QStringLiteral("[+1250ms] router: serial ok — ABCD_0102"));
    EXPECT_EQ(l[3], QStringLiteral("[+1250ms] END: success — r1"));
    // The clock still stands 1250 ms past begin, yet this line reads +0ms: after end there is no
    // start time to count from, but the file still takes lines.
    EXPECT_EQ(l[4], QStringLiteral("[+0ms] after end"));
}

TEST_F(TraceTest, PayloadOnlyWithTheSwitchAndSecretsRedacted) {
    const QVariantMap fields{
        {QStringLiteral("password"), QStringLiteral("abcdefghijkl")},
        {QStringLiteral("public_key"), QStringLiteral("Pq7LwT2nHc9GxR4sKe1VbY6mZa3DfJ8uNo5tWi0yXhQ=")},
        {QStringLiteral("created_at"), QStringLiteral("2026-12-14T09:00:00")},
        {QStringLiteral("when"), QDateTime(QDate(2026, 1, 1), QTime(0, 0))},
        {QStringLiteral("big"), QVariant::fromValue<qlonglong>(5'000'000'000LL)},
        {QStringLiteral("name"), QString(61, QLatin1Char('n'))},
        {QStringLiteral("note"), QString(60, QLatin1Char('x'))},
        {QStringLiteral("gone"), QVariant()}};
    // begin itself writes two lines, the header and the begin entry, so a size of 2 means that the
    // payload added nothing.
    for (const char* off : {"", "  ", "0"}) {
        qputenv("QM_ADDROUTER_PAYLOAD", off);
        trace.begin(QStringLiteral("t"));
        trace.payload(QStringLiteral("cloud: payload routers/<new>"), fields);
        EXPECT_EQ(lines().size(), 2) << "switch '" << off << "'";
    }
    qputenv("QM_ADDROUTER_PAYLOAD", "1");
    trace.begin(QStringLiteral("t"));
    trace.payload(QStringLiteral("cloud: payload routers/<new>"), fields);
    QStringList l = lines().mid(2);
    for (QString& s : l) s = s.section(QStringLiteral("] "), 1);
    // A QVariantMap iterates by key, hence the alphabetical order. A text over 60 characters is
    // cut to 57 plus three dots: name with 61 is cut, note with 60 stays whole. big is marked
    // because 5000000000 exceeds the 32-bit range; a DateTime is marked too, while created_at
    // passes as a String.
    EXPECT_EQ(l, (QStringList{
                     QStringLiteral("cloud: payload routers/<new> - 8 fields"),
                     QStringLiteral("    big : int(>32bit) = 5000000000  <== CHECK"),
                     QStringLiteral("    created_at : String = 2026-12-14T09:00:00"),
                     QStringLiteral("    gone : null = null  <== CHECK"),
                     QStringLiteral("    name : String = ") + QString(57, QLatin1Char('n')) + QStringLiteral("..."),
                     QStringLiteral("    note : String = ") + QString(60, QLatin1Char('x')),
                     QStringLiteral("    password : String = <redacted, 12 chars>"),
                     QStringLiteral("    public_key : String = <redacted, 44 chars>"),
                     QStringLiteral("    when : DateTime = 2026-01-01T00:00:00.000  <== CHECK"),
                 }));
}

TEST_F(TraceTest, AFolderThatCannotBeMadeLeavesNoFile) {
    // A plain file stands where the parent folder would have to be, so the logs folder cannot be
    // created below it. begin and step must then return quietly.
    QFile blocker(dir.path() + QStringLiteral("/blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AddRouterTrace t(clock, dir.path() + QStringLiteral("/blocked/logs"));
    t.begin(QStringLiteral("x"));
    t.step(QStringLiteral("still fine"));
    EXPECT_FALSE(t.path().has_value());
}

} // namespace
} // namespace qm
