#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_presets.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::test;

namespace {

QString valueOf(const sim::SimReply& reply, const QString& key) {
    for (const QStringList& s : reply)
        for (const QString& w : s)
            if (w.startsWith(QLatin1Char('=') + key + QLatin1Char('='))) return w.mid(key.size() + 2);
    return {};
}

class SimPresets : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        sim::seedPlausibleRouter(router, QStringLiteral("admin"), QStringLiteral("secret"),
                                 [this](const QString& next) {
                                     changedTo = next;
                                     server->setCredentials(QStringLiteral("admin"), next);
                                 });
    }
    QString changedTo;
};

} // namespace

// What the program reads when it opens a router is there, as a router answers it.
TEST_F(SimPresets, APlausibleRouterAnswersWhatTheProgramReads) {
    const struct {
        const char* command;
        const char* key;
        const char* value;
    } reads[] = {
        {"/system/identity/print", "name", "Shop-Router-Sim"},
        {"/system/resource/print", "version", "7.15.3 (stable)"},
        {"/system/resource/print", "board-name", "hAP ax^2"},
        {"/system/routerboard/print", "model", "C52iG-5HaxD2HaxD"},
        {"/system/routerboard/print", "serial-number", "HF20SIM0001"},
        {"/system/license/print", "software-id", "SIM0-QM01"},
        {"/user/print", "group", "full"},
    };
    for (const auto& r : reads)
        EXPECT_EQ(valueOf(router.execute({QString::fromLatin1(r.command)}), QString::fromLatin1(r.key)),
                  QString::fromLatin1(r.value))
            << r.command;
    EXPECT_EQ(router.items(QStringLiteral("/interface/ethernet")).size(), 5);
    EXPECT_EQ(
        router
            .findItem(QStringLiteral("/interface/ethernet"), QStringLiteral("default-name"), QStringLiteral("ether1"))
            ->value(QStringLiteral("mac-address")),
        QStringLiteral("48:A9:8A:5C:0E:11"));
    // Passwords are never printed.
    EXPECT_TRUE(valueOf(router.execute({QStringLiteral("/user/print")}), QStringLiteral("password")).isEmpty());
}

// The program's password change, over the wire: the new password logs in, the old one no longer does.
TEST_F(SimPresets, APasswordSetThroughUserAppliesToItsOwnLogin) {
    auto ch = channel();
    const auto users =
        run(*ch, {QStringLiteral("/user/print"), QStringLiteral("?name=admin"), QStringLiteral("=.proplist=.id")});
    ASSERT_TRUE(users->error.isEmpty()) << users->error.toStdString();
    ASSERT_EQ(users->rows.size(), 1);
    const QString id = rowText(users->rows.front(), QStringLiteral(".id"));
    const auto set =
        run(*ch, {QStringLiteral("/user/set"), QStringLiteral("=.id=") + id, QStringLiteral("=password=fresh-pass1")});
    EXPECT_TRUE(set->error.isEmpty()) << set->error.toStdString();
    EXPECT_EQ(changedTo, QStringLiteral("fresh-pass1"));
    EXPECT_EQ(sim::storedPassword(router, QStringLiteral("admin")), QStringLiteral("fresh-pass1"));
    auto fresh = channel(true, QStringLiteral("fresh-pass1"));
    EXPECT_TRUE(run(*fresh, {QStringLiteral("/system/identity/print")})->error.isEmpty());
    auto old = channel(true, QStringLiteral("secret"));
    EXPECT_EQ(run(*old, {QStringLiteral("/system/identity/print")})->kind, QStringLiteral("auth"));
    // An unknown user is refused.
    EXPECT_FALSE(
        run(*fresh, {QStringLiteral("/user/set"), QStringLiteral("=numbers=nobody"), QStringLiteral("=password=x")})
            ->error.isEmpty());
}

// A state file keeps what it holds: seeding again changes nothing that is there.
TEST_F(SimPresets, AStateFileKeepsItsValuesAndThePassword) {
    router.setValues(QStringLiteral("/system/identity"), {{QStringLiteral("name"), QStringLiteral("Front Desk")}});
    router.execute({QStringLiteral("/user/set"), QStringLiteral("=numbers=admin"), QStringLiteral("=password=kept-1")});
    sim::SimRouter restored;
    restored.loadJson(router.toJson());
    sim::seedPlausibleRouter(restored, QStringLiteral("admin"), QStringLiteral("secret"), {});
    EXPECT_EQ(restored.values(QStringLiteral("/system/identity")).value(QStringLiteral("name")),
              QStringLiteral("Front Desk"));
    EXPECT_EQ(sim::storedPassword(restored, QStringLiteral("admin")), QStringLiteral("kept-1"));
    EXPECT_EQ(restored.items(QStringLiteral("/user")).size(), 1);
}
