// A temporary script added, run and removed by the program's command channel
// over a loopback API session: the script's effect lands in the tables.
#include "core/utils/routeros_quote.h"
#include "tests/tools/routersim/sim_fixture.h"

namespace {

class ScriptRunOverApi : public qm::test::SimFixture {};

TEST_F(ScriptRunOverApi, TemporaryScriptAddsItsUsersAndAFailureComesBackAsTheRoutersText) {
    router.defineMenu(QStringLiteral("/system/script"));
    auto ch = channel();
    const QString source = QStringLiteral("/ip hotspot user add name=\"v1\" email=\"batch_7@x\" ; "
                                          "/ip hotspot user add name=\"v2\" email=\"batch_7@x\"");
    ASSERT_EQ(run(*ch, {QStringLiteral("/system/script/add"), QStringLiteral("=name=batch_7_0"),
                        QStringLiteral("=source=") + source})
                  ->error,
              QString());
    ASSERT_EQ(run(*ch, {QStringLiteral("/system/script/run"), QStringLiteral("=number=batch_7_0")})->error, QString());
    ASSERT_EQ(run(*ch, {QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=batch_7_0")})->error,
              QString());
    auto users = run(*ch, print());
    ASSERT_EQ(users->error, QString());
    ASSERT_EQ(users->rows.size(), 2);
    EXPECT_EQ(qm::rowText(users->rows[1], QStringLiteral("name")), QStringLiteral("v2"));
    EXPECT_TRUE(router.items(QStringLiteral("/system/script")).isEmpty());

    // Run again: the first line clashes, so the run is refused with the router's text.
    ASSERT_EQ(run(*ch, {QStringLiteral("/system/script/add"), QStringLiteral("=name=batch_7_0"),
                        QStringLiteral("=source=") + source})
                  ->error,
              QString());
    auto failed = run(*ch, {QStringLiteral("/system/script/run"), QStringLiteral("=number=batch_7_0")});
    EXPECT_EQ(failed->kind, QStringLiteral("plain"));
    EXPECT_TRUE(failed->error.contains(QLatin1String("failure: item with such name already exists")))
        << failed->error.toStdString();
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 2);
}

TEST_F(ScriptRunOverApi, TypographicQuotesInAQuotedValueStayInsideIt) {
    router.defineMenu(QStringLiteral("/system/script"));
    auto ch = channel();
    const char* quotes[] = {"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x9E", "\xC2\xAB", "\xC2\xBB"};
    int n = 0;
    for (const char* q : quotes) {
        const QString quote = QString::fromUtf8(q);
        const QString hostile =
            QStringLiteral("x") + quote + QStringLiteral(" ; /ip hotspot user add name=evil ; :put ") + quote;
        const QString name = QStringLiteral("v%1").arg(++n);
        const QString source = QStringLiteral("/ip hotspot user add name=") + qm::rosQuote(name) +
                               QStringLiteral(" comment=") + qm::rosQuote(hostile);
        const QString script = QStringLiteral("s%1").arg(n);
        ASSERT_EQ(run(*ch, {QStringLiteral("/system/script/add"), QStringLiteral("=name=") + script,
                            QStringLiteral("=source=") + source})
                      ->error,
                  QString());
        ASSERT_EQ(run(*ch, {QStringLiteral("/system/script/run"), QStringLiteral("=number=") + script})->error,
                  QString());
    }
    const auto users = router.items(QStringLiteral("/ip/hotspot/user"));
    ASSERT_EQ(users.size(), 5);
    for (const auto& u : users) {
        EXPECT_NE(u.value(QStringLiteral("name")), QStringLiteral("evil"));
        EXPECT_EQ(u.value(QStringLiteral("comment")), QStringLiteral("x\" ; /ip hotspot user add name=evil ; :put \""));
    }
}

} // namespace
