#include "core/services/membership/shop_permission.h"
#include "tests/support/fake_clock.h"
#include "core/services/router/interface_comment_service.h"
#include "core/utils/clock.h"
#include "core/routeros/command_executor_service.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// The interface table of a router, answering print with a "?name=" query and set.
struct InterfaceTableFake {
    QList<RouterRow> interfaces;
    QList<QStringList> sent;
    // A set fails with this kind; `setLands` says whether the router took it first.
    std::optional<FailureKind> setFailure;
    bool setLands = true;

    RouterCommandFn fn() {
        return [this](QStringList words, std::chrono::milliseconds d) { return answer(this, std::move(words), d); };
    }
    static QCoro::Task<RouterRows> answer(InterfaceTableFake* self, QStringList words, std::chrono::milliseconds d) {
        self->sent.append(words);
        EXPECT_EQ(d, std::chrono::seconds(15));
        RouterRows out;
        if (words.first() == QLatin1String("/interface/print")) {
            const QString name = words.value(1).mid(6);
            for (const auto& r : self->interfaces) {
                if (rowText(r, QStringLiteral("name")) == name) out.append(r);
            }
        }
        if (words.first() == QLatin1String("/interface/set")) {
            if (!self->setFailure || self->setLands) {
                for (auto& r : self->interfaces) {
                    if (QStringLiteral("=.id=") + rowText(r, QStringLiteral(".id")) == words.value(1))
                        r.insert(QStringLiteral("comment"), words.value(2).mid(9));
                }
            }
            if (self->setFailure)
                throw RouterCommandFailure(QStringLiteral("Local command execution failed: no reply"),
                                           *self->setFailure);
        }
        co_return out;
    }
};

RouterRow iface(const char* id, const char* name, const char* type, const char* comment = nullptr) {
    RouterRow r{{QStringLiteral(".id"), QString::fromLatin1(id)},
                {QStringLiteral("name"), QString::fromLatin1(name)},
                {QStringLiteral("type"), QString::fromLatin1(type)}};
    if (comment) r.insert(QStringLiteral("comment"), QString::fromUtf8(comment));
    return r;
}

QCoro::Task<bool> InterfaceCommentTest_wrap(QCoro::Task<> t) {
    co_await std::move(t);
    co_return true;
}

bool isAdmin(const QString& p) { return p == QLatin1String("router.admin"); }
bool isNobody(const QString&) { return false; }

class InterfaceCommentTest : public ::testing::Test {
protected:
    void SetUp() override {
        router.interfaces = {iface("*1", "bridge", "BRIDGE"),
                             iface("*2", "ether2", "ether", "Room 3"),
                             iface("*3", "ether3", "ether", "[QM:uplink]"),
                             iface("*4", "ether4", "ether", "QuillMeade wan"),
                             iface("", "ether5", "ether"),
                             iface("*6", "wlan1", "wlan")};
    }
    std::shared_ptr<test::TaskOutcome<bool>> set(const char* name, const QString& comment,
                                                 PermissionCheck can = isAdmin) {
        return test::capture(
            wrap(InterfaceCommentService::setComment(router.fn(), QString::fromLatin1(name), comment, can)));
    }
    static QCoro::Task<bool> wrap(QCoro::Task<> t) { return InterfaceCommentTest_wrap(std::move(t)); }
    InterfaceTableFake router;
};

} // namespace

TEST_F(InterfaceCommentTest, WritesTheCleanedComment) {
    const auto out = set("ether2", QString::fromUtf8("  Room   12 \u00A0 corner "));
    ASSERT_TRUE(out->done);
    ASSERT_FALSE(out->error) << out->errorText().toStdString();
    ASSERT_EQ(router.sent.size(), 2);
    EXPECT_EQ(router.sent[0], (QStringList{QStringLiteral("/interface/print"), QStringLiteral("?name=ether2"),
                                           QStringLiteral("=.proplist=.id,name,type,comment")}));
    EXPECT_EQ(router.sent[1], (QStringList{QStringLiteral("/interface/set"), QStringLiteral("=.id=*2"),
                                           QStringLiteral("=comment=Room 12 corner")}));
    // An empty name clears the port's name.
    set("wlan1", QStringLiteral("   "));
    EXPECT_EQ(router.sent.last(),
              (QStringList{QStringLiteral("/interface/set"), QStringLiteral("=.id=*6"), QStringLiteral("=comment=")}));
}

TEST_F(InterfaceCommentTest, RefusalsWriteNothing) {
    const struct {
        const char* name;
        QString comment;
        bool admin;
        const char* text;
        int reads;
    } cases[] = {
        {"ether2", QStringLiteral("Room 4"), false,
         "Your account does not have permission to do this (router.admin). Ask a shop admin.", 0},
        {"ether2", QStringLiteral("Room \"4\""), true,
         "PortCommentInvalid(contains a control character, a quote or a backslash)", 0},
        {"ether2", QString(41, QLatin1Char('x')), true, "PortCommentInvalid(longer than 40 characters)", 0},
        {"ether9", QStringLiteral("Room 4"), true, "No interface named ether9 on the router.", 1},
        {"ether5", QStringLiteral("Room 4"), true, "No interface named ether5 on the router.", 1},
        {"bridge", QStringLiteral("Room 4"), true, "PortIsBridge(bridge)", 1},
        {"ether3", QStringLiteral("Room 4"), true, "PortCommentStamped(ether3, \"[QM:uplink]\")", 1},
        {"ether4", QStringLiteral("Room 4"), true, "PortCommentStamped(ether4, \"QuillMeade wan\")", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        router.sent.clear();
        const auto out = set(c.name, c.comment, c.admin ? PermissionCheck(isAdmin) : PermissionCheck(isNobody));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->errorText(), QString::fromUtf8(c.text));
        EXPECT_EQ(router.sent.size(), c.reads);
    }
    EXPECT_TRUE(set("bridge", QStringLiteral("x"))->failedWith<PortNameRefused>());
    EXPECT_TRUE(set("ether3", QStringLiteral("x"))->failedWith<PortNameRefused>());
    EXPECT_FALSE(set("ether9", QStringLiteral("x"))->failedWith<PortNameRefused>());
    EXPECT_TRUE(set("ether2", QStringLiteral("x"), isNobody)->failedWith<PortNameDenied>());
}

TEST_F(InterfaceCommentTest, ChannelErrorsPassThrough) {
    RouterCommandFn failing = [](QStringList, std::chrono::milliseconds) -> QCoro::Task<RouterRows> {
        return [](int) -> QCoro::Task<RouterRows> {
            throw AppException(QStringLiteral("Remote command failed after 1 attempt(s): HTTP 502: x"));
            co_return RouterRows{};
        }(0);
    };
    const auto out = test::capture(
        wrap(InterfaceCommentService::setComment(failing, QStringLiteral("ether2"), QStringLiteral("a"), isAdmin)));
    EXPECT_EQ(out->errorText(), "Remote command failed after 1 attempt(s): HTTP 502: x");
}

// The set's reply lost or late: the port's comment, read again, says whether it landed.
TEST_F(InterfaceCommentTest, SetWhoseReplyIsLostIsJudgedByAReadOfThePort) {
    const struct {
        const char* name;
        FailureKind kind;
        bool lands;
        bool fails;
        int sent;
    } cases[] = {
        {"landed, reply lost", FailureKind::connectionClosed, true, false, 3},
        {"landed, reply late", FailureKind::timeout, true, false, 3},
        {"not landed, reply lost", FailureKind::connectionClosed, false, true, 3},
        {"refused", FailureKind::routerTrap, false, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        router.sent.clear();
        router.setFailure = c.kind;
        router.setLands = c.lands;
        const auto out = set("ether2", QStringLiteral("Desk 7"));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->error != nullptr, c.fails) << out->errorText().toStdString();
        if (c.fails) {
            EXPECT_EQ(out->errorText(), QStringLiteral("Local command execution failed: no reply"));
        }
        EXPECT_EQ(router.sent.size(), c.sent);
    }
}

TEST(PortCommentRules, CleanAndProblem) {
    EXPECT_EQ(InterfaceCommentService::cleanPortComment(QStringLiteral("  Room\t  12\n")), "Room 12");
    EXPECT_EQ(InterfaceCommentService::cleanPortComment(QStringLiteral("   ")), "");
    EXPECT_EQ(InterfaceCommentService::cleanPortComment(QString::fromUtf8("A\u3000\u00A0B\uFEFF")), "A B");
    const QString quote = QStringLiteral("contains a control character, a quote or a backslash");
    const QString tooLong = QStringLiteral("longer than 40 characters");
    const struct {
        QString text;
        std::optional<QString> problem;
    } cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("Room 12"), std::nullopt},
        {QString(40, QLatin1Char('a')), std::nullopt},
        {QStringLiteral(" Room 12\n"), std::nullopt},
        {QStringLiteral("Room") + QString(30, QLatin1Char(' ')) + QString(35, QLatin1Char('b')), std::nullopt},
        {QString(41, QLatin1Char('a')), tooLong},
        {QStringLiteral("Room\t12"), quote},
        {QStringLiteral("Ro\"om"), quote},
        {QStringLiteral("Ro\\om"), quote},
        {QStringLiteral("a") + QChar(0x85) + QStringLiteral("b"), quote},
        {QString(41, QLatin1Char('"')), quote},
        {QString::fromUtf8("😀").repeated(40), std::nullopt},
        {QString::fromUtf8("😀").repeated(41), tooLong},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InterfaceCommentService::portCommentProblem(c.text), c.problem) << c.text.toStdString();
}

namespace {

// A transport answering the interface read with one port.
class OnePortExecutor final : public CommandExecutor {
public:
    QList<QStringList>* sent;
    explicit OnePortExecutor(QList<QStringList>* log) : sent(log) {}
    QCoro::Task<RouterRows> execute(QStringList words, std::chrono::milliseconds) override {
        sent->append(words);
        RouterRows rows;
        if (words.first() == QLatin1String("/interface/print")) rows.append(iface("*2", "ether2", "ether"));
        co_return rows;
    }
    QCoro::Task<> dispose() override { co_return; }
};

} // namespace

TEST(InterfaceCommentChannel, UsesTheMembersStanding) {
    FakeClock clock;
    QList<QStringList> sent;
    CommandExecutorService channel(std::make_unique<OnePortExecutor>(&sent), clock);
    ShopPermissionScope standing;
    const auto denied = test::capture(InterfaceCommentTest_wrap(
        InterfaceCommentService::setComment(channel, QStringLiteral("ether2"), QStringLiteral("Desk"), standing)));
    ASSERT_TRUE(test::spinUntil([&] { return denied->done; }));
    EXPECT_TRUE(denied->failedWith<PortNameDenied>());
    EXPECT_TRUE(sent.isEmpty());

    standing.current.insert(ShopPermission::routerAdmin);
    const auto ok = test::capture(InterfaceCommentTest_wrap(
        InterfaceCommentService::setComment(channel, QStringLiteral("ether2"), QStringLiteral("Desk"), standing)));
    ASSERT_TRUE(test::spinUntil([&] { return ok->done; }));
    EXPECT_FALSE(ok->error) << ok->errorText().toStdString();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].last(), "=comment=Desk");
}
