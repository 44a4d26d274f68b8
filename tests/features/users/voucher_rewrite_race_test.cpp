// The program's rewrite of a voucher beside the router's own scripts that write it: the plan's on-login script
// and the auto-delete script, each fired once at every statement of the other.
#include "core/scripts/auto_delete_script.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/voucher_marker.h"
#include "core/scripts/voucher_rewrite_script.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_system.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_router.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace qm::voucher_rewrite_race_test {
namespace {

const QString kUsers = QStringLiteral("/ip/hotspot/user");
const QString kPlan = QStringLiteral("1Day_0:1:0:1:0:0:1000:0:0:0:0:0");
const QString kCode = QStringLiteral("V1");

QString marker() { return QStringLiteral("batch_1765000000000@") + QLatin1String(kVoucherMarkerDomain); }

std::unique_ptr<sim::SimRouter> makeRouter(const QString& comment, bool disabled) {
    auto router = std::make_unique<sim::SimRouter>();
    sim::MenuSpec users;
    users.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
    router->defineMenu(kUsers, users);
    auto params = onLoginParamsFromPlanName(kPlan, QStringLiteral("10.99.0.1"));
    params->salePush = false;
    router->addItem(QStringLiteral("/ip/hotspot/user/profile"),
                    {{QStringLiteral("name"), kPlan}, {QStringLiteral("on-login"), buildOnLoginScript(*params)}});
    sim::setRouterClock(*router, QDateTime(QDate(2026, 3, 7), QTime(10, 0), Qt::UTC), sim::SimDateForm::v7);
    router->addItem(kUsers,
                    {{QStringLiteral("name"), kCode},
                     {QStringLiteral("profile"), kPlan},
                     {QStringLiteral("uptime"), QStringLiteral("0s")},
                     {QStringLiteral("email"), marker()},
                     {QStringLiteral("comment"), comment},
                     {QStringLiteral("disabled"), disabled ? QStringLiteral("true") : QStringLiteral("false")}});
    return router;
}

// An extension by a day, computed from the comment read: applied twice it shows.
QString extended(const QString& comment) {
    static const QRegularExpression et(QStringLiteral("-et:(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"));
    const auto m = et.match(comment);
    if (!m.hasMatch()) return comment;
    const QDateTime end = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss")).addDays(1);
    QString out = comment;
    out.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("-et:") + end.toString("yyyy-MM-dd HH:mm:ss"));
    return out;
}

// What the program does: read the voucher, send the rewrite computed from it, and on a refusal read again and
// compute anew. True when written; false when the voucher is gone.
bool programExtends(sim::SimRouter& router) {
    for (int round = 0; round < 3; ++round) {
        const auto row = router.findItem(kUsers, QStringLiteral("name"), kCode);
        if (!row) return false;
        const QString c = row->value(QStringLiteral("comment"));
        const QString e = row->value(QStringLiteral("email"));
        VoucherRewriteWrite write{kCode, c, e, extended(c), std::nullopt, 2097152, std::nullopt};
        sim::RosScriptInterpreter interpreter(router);
        sim::RosRunOptions options;
        options.scriptName = QString::fromLatin1(kVoucherRewriteScriptName);
        if (interpreter.run(voucherRewriteScript(write), options).ok()) return true;
    }
    ADD_FAILURE() << "the rewrite never landed";
    return false;
}

QString commentOf(const sim::SimRouter& router) {
    const auto row = router.findItem(kUsers, QStringLiteral("name"), kCode);
    return row ? row->value(QStringLiteral("comment")) : QString();
}

// A customer logs in (the on-login script adds the missing activation stamp) while the program extends the
// voucher: the login at each statement of the rewrite, the rewrite at each statement of the on-login script.
// Both the stamp and the one extension stand every time.
TEST(VoucherRewriteRace, ALoginAndARewriteAtAnyStatementOfTheOtherBothStand) {
    const QString before = QStringLiteral("-et:2026-03-08 09:00:00 -dl:1000");
    const QString after = QStringLiteral("-at:2026-03-07 10:00:00 -et:2026-03-09 09:00:00 -dl:1000");
    for (const bool rewriteInLogin : {false, true}) {
        int walked = 0;
        for (qint64 k = 1; k < 2000; ++k) {
            SCOPED_TRACE(std::string(rewriteInLogin ? "the rewrite at statement " : "the login at statement ") +
                         std::to_string(k));
            auto router = makeRouter(before, false);
            const QString inside =
                rewriteInLogin ? QStringLiteral("on-login") : QString::fromLatin1(kVoucherRewriteScriptName);
            bool fired = false;
            std::optional<sim::HotspotLoginResult> login;
            bool written = false;
            router->setStatementHook([&](const QString& script, qint64 statement) {
                if (fired || script != inside || statement != k) return;
                fired = true;
                if (rewriteInLogin)
                    written = programExtends(*router);
                else
                    login = sim::hotspotLogin(*router, sim::HotspotLogin{.user = kCode});
            });
            if (rewriteInLogin) {
                login = sim::hotspotLogin(*router, sim::HotspotLogin{.user = kCode});
            } else {
                written = programExtends(*router);
            }
            router->setStatementHook({});
            if (!fired) break;
            ++walked;
            ASSERT_TRUE(login && login->accepted);
            EXPECT_FALSE(login->scriptError) << login->scriptError->reason.toStdString();
            EXPECT_TRUE(written);
            EXPECT_EQ(commentOf(*router), after) << "the login's stamp and one extension stand";
            const auto row = router->findItem(kUsers, QStringLiteral("name"), kCode);
            EXPECT_EQ(row->value(QStringLiteral("limit-bytes-total")), QStringLiteral("2097152"));
        }
        EXPECT_GT(walked, rewriteInLogin ? 20 : 3) << "every statement was walked";
    }
}

// The auto-delete script finds a due expired voucher while the shop extends it: the auto-delete at each
// statement of the rewrite, the rewrite at each statement of the auto-delete. An extension that was written
// stands and the voucher stays; a voucher removed first is told gone, never extended.
TEST(VoucherRewriteRace, AutoDeleteAndARewriteAtAnyStatementOfTheOtherNeverLoseTheExtension) {
    const QString before = QStringLiteral("-et:2026-03-07 07:00:00 -xd:20260307080000");
    for (const bool rewriteInDelete : {false, true}) {
        int walked = 0;
        for (qint64 k = 1; k < 5000; ++k) {
            SCOPED_TRACE(std::string(rewriteInDelete ? "the rewrite at statement " : "the auto-delete at statement ") +
                         std::to_string(k));
            auto router = makeRouter(before, true);
            const QString inside =
                QString::fromLatin1(rewriteInDelete ? kAutoDeleteScriptName : kVoucherRewriteScriptName);
            bool fired = false;
            bool written = false;
            const auto autoDelete = [&] {
                sim::RosScriptInterpreter interpreter(*router);
                sim::RosRunOptions options;
                options.scriptName = QString::fromLatin1(kAutoDeleteScriptName);
                const sim::RosRunResult r = interpreter.run(autoDeleteForcedScriptSource(), options);
                EXPECT_TRUE(r.ok()) << r.error->reason.toStdString();
            };
            router->setStatementHook([&](const QString& script, qint64 statement) {
                if (fired || script != inside || statement != k) return;
                fired = true;
                if (rewriteInDelete)
                    written = programExtends(*router);
                else
                    autoDelete();
            });
            if (rewriteInDelete)
                autoDelete();
            else
                written = programExtends(*router);
            router->setStatementHook({});
            if (!fired) break;
            ++walked;
            const auto row = router->findItem(kUsers, QStringLiteral("name"), kCode);
            if (written) {
                ASSERT_TRUE(row) << "an extension written is never removed";
                EXPECT_EQ(row->value(QStringLiteral("comment")), extended(before));
                EXPECT_TRUE(sim::simValuesEqual(row->value(QStringLiteral("disabled")), QStringLiteral("false")));
            } else {
                EXPECT_FALSE(row) << "only a voucher removed first is told gone";
            }
        }
        EXPECT_GT(walked, 3) << "every statement was walked";
    }
}

} // namespace
} // namespace qm::voucher_rewrite_race_test
