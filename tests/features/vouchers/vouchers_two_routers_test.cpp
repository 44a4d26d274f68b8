// The voucher list's bulk delete on a shop with two routers: the list is read
// on Front and Back is selected while the delete runs. Nothing reaches Back,
// and the text says what was done on Front before the stop.
#include "features/vouchers/viewmodel/router_channel.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "tests/support/two_routers.h"

namespace vouchers_two_routers_tests {

using namespace qm;
using namespace qm::test;

const QString kStop = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

void seedUnused(sim::SimRouter& r) {
    r.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
    for (const char* code : {"N1", "N2", "N3"})
        r.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(code)},
                                                       {QStringLiteral("profile"), QStringLiteral("1Hour_0:1:0")},
                                                       {QStringLiteral("comment"), QStringLiteral("new")},
                                                       {QStringLiteral("disabled"), QStringLiteral("false")},
                                                       {QStringLiteral("email"), QStringLiteral("batch_1@qm")}});
}

QStringList namesOf(const sim::SimRouter& r, const char* path) {
    QStringList out;
    for (const auto& row : r.items(QString::fromLatin1(path))) out << row.value(QStringLiteral("name"));
    return out;
}

class VouchersTwoRouters : public TwoRouters {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startTwoRouters(seedUnused));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        VoucherListDeps d;
        d.router = routerBinderOf(vm->selection());
        d.selection = &vm->selection();
        d.clock = &clock;
        d.ownership.isAdmin = [] { return true; };
        d.can = [](ShopPermission) { return true; };
        list = std::make_unique<VoucherBucketViewModel>(std::move(d));
        auto read = capture(list->loadFromRouter(VoucherBucket::newly));
        ASSERT_TRUE(spinUntil([&] { return read->done; }));
        ASSERT_EQ(list->visible().size(), 3) << list->error().value_or(QString()).toStdString();
    }
    void TearDown() override {
        list.reset();
        TwoRouters::TearDown();
    }
    std::unique_ptr<VoucherBucketViewModel> list;
};

TEST_F(VouchersTwoRouters, BackSelectedWhileTheBulkDeleteRunsStopsItAndSaysWhatWasLeftOnFront) {
    const qsizetype backFrom = backServer->received().size();
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/system/script/add"); });
    auto deleted = capture(list->executeSmartDelete());
    ASSERT_TRUE(spinUntil([&] { return deleted->done; }));
    ASSERT_TRUE(switchedOn);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_FALSE(deleted->value.value_or(true));
    const QString text = list->error().value_or(QString());
    EXPECT_TRUE(text.startsWith(kStop)) << text.toStdString();
    // The script was added on Front but never run or removed: the codes stay and the text names the script.
    EXPECT_EQ(namesOf(front, "/ip/hotspot/user"), (QStringList{"N1", "N2", "N3"}));
    EXPECT_EQ(namesOf(front, "/system/script").size(), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("0 of 3"))) << text.toStdString();
    EXPECT_TRUE(text.contains(namesOf(front, "/system/script").value(0))) << text.toStdString();
    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
    EXPECT_EQ(namesOf(back, "/ip/hotspot/user"), (QStringList{"N1", "N2", "N3"}));
    EXPECT_TRUE(namesOf(back, "/system/script").isEmpty());
}

} // namespace vouchers_two_routers_tests
