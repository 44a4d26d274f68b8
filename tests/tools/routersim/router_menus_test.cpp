/*
 * Runs the router menu wrappers against a simulated router and checks both ends of each exchange:
 * what the caller gets back and the words the router received. A test takes a channel to the
 * simulator, drives each coroutine to its end with await, then compares the sentences logged since
 * a saved position. The log keeps growing through a test, so that position has to be read before
 * the calls under test. The quoting test is the exception: it compares strings and sends nothing.
 */
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/trap_reason.h"
#include "core/utils/routeros_quote.h"
#include "tests/support/task_outcome.h"
#include "tests/tools/routersim/sim_fixture.h"

using namespace std::chrono_literals;
using qm::sim::SimFault;

namespace router_menus_tests {

namespace {

class RouterMenus : public qm::test::SimFixture {
protected:
    // Blocks until the task ends and hands back its outcome, failed or not, so callers check
    // errorText() or error before they read value. It uses EXPECT because a gtest ASSERT cannot
    // return from a function that returns a value; after a timeout the caller still gets the
    // unfinished outcome.
    template <typename T>
    std::shared_ptr<qm::test::TaskOutcome<T>> await(QCoro::Task<T> task) {
        auto out = qm::test::capture(std::move(task));
        EXPECT_TRUE(qm::test::spinUntil([&] { return out->done; })) << "the task did not end";
        return out;
    }

    // Here from is the size of received() noted earlier. Login sentences are skipped so that
    // expected lists hold menu commands only, and value(0) gives an empty string for a sentence
    // without words.
    QList<QStringList> sentSince(int from) const {
        QList<QStringList> out;
        const auto& all = server->received();
        for (int i = from; i < all.size(); ++i)
            if (all[i].words.value(0) != QLatin1String("/login")) out << all[i].words;
        return out;
    }
};

} // namespace

// The sentences are those the screens sent by hand: query words, then
// ".proplist", then "=count-only="; ".id" before the attributes.
TEST_F(RouterMenus, SendsTheSentencesOfTheMenuAndReadsTypedRows) {
    router.defineMenu(QStringLiteral("/ip/hotspot/ip-binding"), qm::sim::MenuSpec{.keyField = {}});
    auto ch = channel();
    const qm::HotspotIpBindings bindings(*ch);
    const int from = server->received().size();

    auto id = await(bindings.add({{QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:00:00:01")},
                                  {QStringLiteral("type"), QStringLiteral("bypassed")},
                                  {QStringLiteral("comment"), QStringLiteral("vvip")}}));
    ASSERT_EQ(id->errorText(), QString());
    ASSERT_FALSE(id->value->isEmpty());
    // This row goes straight into the simulator and leaves no sentence in the log. With it the
    // menu holds two rows, so the single row listed below shows that the filter worked.
    router.addItem(QStringLiteral("/ip/hotspot/ip-binding"),
                   {{QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:00:00:02")},
                    {QStringLiteral("type"), QStringLiteral("blocked")}});

    auto rows =
        await(bindings.list(qm::MenuQuery{}
                                .where(QStringLiteral("mac-address"), QStringLiteral("AA:BB:CC:00:00:01"))
                                .only({QStringLiteral(".id"), QStringLiteral("type"), QStringLiteral("comment")})));
    ASSERT_EQ(rows->errorText(), QString());
    ASSERT_EQ(rows->value->size(), 1);
    EXPECT_EQ(rows->value->first().id, *id->value);
    EXPECT_EQ(rows->value->first().type, QStringLiteral("bypassed"));
    EXPECT_EQ(rows->value->first().comment, QStringLiteral("vvip"));

    auto all = await(bindings.count());
    // A failed count has no value and shows up as -1 instead of reading an empty optional.
    EXPECT_EQ(all->value.value_or(-1), 2);
    ASSERT_EQ(await(bindings.set(*id->value, {{QStringLiteral("type"), QStringLiteral("blocked")}}))->errorText(),
              QString());
    ASSERT_EQ(await(bindings.remove(*id->value))->errorText(), QString());
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/ip-binding")).size(), 1);

    const QString i = *id->value;
    // One entry per call above, in call order; the order of words within a sentence counts too.
    const QList<QStringList> expected{
        {QStringLiteral("/ip/hotspot/ip-binding/add"), QStringLiteral("=mac-address=AA:BB:CC:00:00:01"),
         QStringLiteral("=type=bypassed"), QStringLiteral("=comment=vvip")},
        {QStringLiteral("/ip/hotspot/ip-binding/print"), QStringLiteral("?mac-address=AA:BB:CC:00:00:01"),
         QStringLiteral("=.proplist=.id,type,comment")},
        {QStringLiteral("/ip/hotspot/ip-binding/print"), QStringLiteral("=count-only=")},
        {QStringLiteral("/ip/hotspot/ip-binding/set"), QStringLiteral("=.id=") + i, QStringLiteral("=type=blocked")},
        {QStringLiteral("/ip/hotspot/ip-binding/remove"), QStringLiteral("=.id=") + i},
    };
    // Compared before the second remove below, which would add a sixth sentence.
    EXPECT_EQ(sentSince(from), expected);

    // A missing item is told by its reason.
    auto gone = await(bindings.remove(i));
    EXPECT_EQ(qm::trapReasonOf(gone->error), qm::TrapReason::noSuchItem);
}

TEST_F(RouterMenus, FindWhereQuotesTheValue) {
    // The value holds a quote and a bracket that could end the expression early. This check ties
    // findWhere to rosQuote; the next one spells out the escaped text, where $x becomes \$x inside
    // quotes.
    EXPECT_EQ(qm::RouterMenu::findWhere(QStringLiteral("name"), QStringLiteral("a\"] ; /system reset")),
              QStringLiteral("[find where name=") + qm::rosQuote(QStringLiteral("a\"] ; /system reset")) +
                  QStringLiteral("]"));
    EXPECT_EQ(qm::RouterMenu::findWhere(QStringLiteral("comment"), QStringLiteral("$x")),
              QStringLiteral("[find where comment=\"\\$x\"]"));
}

// The temporary script goes away whatever happened to its add or its run, and
// the first failure reaches the caller.
TEST_F(RouterMenus, TemporaryScriptIsRemovedOnEveryPath) {
    const QString script = QStringLiteral("/system/script");
    router.defineMenu(script);
    const struct {
        const char* name;
        std::optional<QString> trapOn;
        bool fails;
    } cases[] = {
        {"runs", std::nullopt, false},
        {"run refused", QStringLiteral("/system/script/run"), true},
        {"add refused", QStringLiteral("/system/script/add"), true},
    };
    auto ch = channel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the fault of the previous case, since all cases share one server and one channel.
        server->clearFaults();
        if (c.trapOn) server->addFault(SimFault{.kind = SimFault::Kind::Trap, .command = *c.trapOn});
        const int from = server->received().size();
        auto out = await(
            qm::runTemporaryScript(*ch, QStringLiteral("qm_tmp"), QStringLiteral("/system identity set name=\"r9\"")));
        EXPECT_EQ(out->error != nullptr, c.fails) << out->errorText().toStdString();
        // When run is refused the add has already succeeded, so an empty menu here proves the
        // cleanup.
        EXPECT_TRUE(router.items(script).isEmpty()) << "the script stays on the router";
        QStringList commands;
        for (const QStringList& w : sentSince(from)) commands << w.value(0);
        EXPECT_EQ(commands.last(), QStringLiteral("/system/script/remove"));
        // The script is removed by its name, which needs no id from an add that may have been
        // refused.
        EXPECT_EQ(sentSince(from).last(),
                  (QStringList{QStringLiteral("/system/script/remove"), QStringLiteral("=numbers=qm_tmp")}));
        if (!c.fails) {
            EXPECT_EQ(commands, (QStringList{QStringLiteral("/system/script/add"), QStringLiteral("/system/script/run"),
                                             QStringLiteral("/system/script/remove")}));
            // The new identity name shows that the script's source was really executed, not just
            // stored.
            EXPECT_EQ(router.values(QStringLiteral("/system/identity")).value(QStringLiteral("name")),
                      QStringLiteral("r9"));
        }
    }
}

} // namespace router_menus_tests
