// The voucher lists on a shop with two routers: the list is read on Front and
// Back is selected before the bulk delete or while it runs. Nothing reaches
// Back, the text says what was done on Front before the stop, and the lists
// are read again on Back once it is open.
#include "core/desktop/kit/desktop_page_size.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/router/router_channel.h"
#include "features/vouchers/view_desktop/voucher_bucket_desktop_view.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "tests/support/two_routers.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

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
        if (addFrontOnly)
            front.addItem(QStringLiteral("/ip/hotspot/user"),
                          {{QStringLiteral("name"), QStringLiteral("F4")},
                           {QStringLiteral("profile"), QStringLiteral("1Hour_0:1:0")},
                           {QStringLiteral("comment"), QStringLiteral("new")},
                           {QStringLiteral("disabled"), QStringLiteral("false")},
                           {QStringLiteral("email"), QStringLiteral("batch_1@qm")}});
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
        ASSERT_EQ(list->visible().size(), addFrontOnly ? 4 : 3) << list->error().value_or(QString()).toStdString();
    }
    void TearDown() override {
        // A list read again on Back after the switch ends before the routers go.
        if (list) {
            EXPECT_TRUE(spinUntil([&] { return !list->isLoading(); }));
        }
        list.reset();
        TwoRouters::TearDown();
    }
    std::unique_ptr<VoucherBucketViewModel> list;
    bool addFrontOnly = false;
};

TEST_F(VouchersTwoRouters, BackSelectedWhileTheBulkDeleteRunsStopsItAndSaysWhatWasLeftOnFront) {
    const qsizetype backFrom = backServer->received().size();
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    selectBackWhenFrontHears([](const QStringList& w) { return w.value(0) == QLatin1String("/system/script/add"); });
    auto deleted = capture(list->executeSmartDelete());
    ASSERT_TRUE(spinUntil([&] { return deleted->done; }));
    ASSERT_TRUE(switchedOn);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_FALSE(deleted->value.value_or(true));
    // Told on the screen the shop sees, whatever became of the list's panel.
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0][0].toString(), QStringLiteral("Front"));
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

namespace vouchers_two_routers_tests {

// How the list was filled on Front: read by its own query, or handed over from the counts.
enum class Filled { read, seeded };

// One press of the bulk delete: Back selected before it (`hears` empty) or when Front hears the
// sentence `hears`; the text it leaves after the stop text, and what is left on Front.
struct DeleteRow {
    const char* name;
    Filled filled;
    const char* hears;
    const char* textAfterStop; // none: the press is the delete's own success on Back
    QStringList frontUsers;
    int frontScripts;
};

const QStringList kFrontAll{"N1", "N2", "N3", "F4"};

const DeleteRow kDeleteRows[] = {
    // The list is read again on Back: the press deletes what was read there, and only that.
    {"read_list_pressed_after_the_switch", Filled::read, "", nullptr, kFrontAll, 0},
    // A handed-over list is cleared by the switch: the press is told where its codes were.
    {"seeded_list_pressed_after_the_switch", Filled::seeded, "", "", kFrontAll, 0},
    {"switch_at_the_leftover_check", Filled::read, "/system/script/print",
     " Deletion ran there for 0 of 4 codes before the stop.", kFrontAll, 0},
    {"seeded_switch_at_the_script_add", Filled::seeded, "/system/script/add",
     " Deletion ran there for 0 of 4 codes before the stop. The temporary script qm_vv_delete was left there.",
     kFrontAll, 1},
    // The script ran on Front before the stop; only its removal was refused.
    {"switch_at_the_script_run",
     Filled::read,
     "/system/script/run",
     " Deletion ran there for 4 of 4 codes before the stop. The temporary script qm_vv_delete was left there.",
     {},
     1},
};

// Front holds a code Back never had: no sentence naming it may reach Back.
class FrontOnlyCode : public VouchersTwoRouters {
protected:
    void SetUp() override {
        addFrontOnly = true;
        VouchersTwoRouters::SetUp();
    }
};

class DeleteTwoRouters : public FrontOnlyCode, public ::testing::WithParamInterface<int> {};

TEST_P(DeleteTwoRouters, NothingListedOnFrontReachesBackAndTheTextSaysWhatWasDoneOnFront) {
    const DeleteRow& row = kDeleteRows[GetParam()];
    ASSERT_EQ(list->visible().size(), 4);
    if (row.filled == Filled::seeded) list->showSeeded(VoucherBucket::newly, list->visible().toList(), {}, vm->bind());
    const qsizetype backFrom = backServer->received().size();
    const QString hears = QString::fromLatin1(row.hears);
    if (hears.isEmpty()) {
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        if (row.filled == Filled::read) {
            ASSERT_TRUE(spinUntil([&] {
                return !list->isLoading() && list->listRouter() && list->listRouter()->id() == QLatin1String("r2") &&
                       list->visible().size() == 3;
            }));
        }
    } else {
        selectBackWhenFrontHears([hears](const QStringList& w) { return w.value(0) == hears; });
    }
    QSignalSpy stops(&vm->selection(), &SelectedRouter::actionStopped);
    auto deleted = capture(list->executeSmartDelete());
    ASSERT_TRUE(spinUntil([&] { return deleted->done; }));
    if (!hears.isEmpty()) {
        ASSERT_TRUE(switchedOn);
        ASSERT_NO_FATAL_FAILURE(waitForBack());
    }
    const QString text = list->error().value_or(QString());
    EXPECT_EQ(namesOf(front, "/ip/hotspot/user"), row.frontUsers);
    EXPECT_EQ(namesOf(front, "/system/script").size(), row.frontScripts);
    for (const QStringList& w : writesOf(*backServer, backFrom))
        EXPECT_FALSE(w.join(QLatin1Char(' ')).contains(QLatin1String("F4"))) << w.join(' ').toStdString();
    EXPECT_TRUE(namesOf(back, "/system/script").isEmpty());
    if (!row.textAfterStop) {
        EXPECT_TRUE(deleted->value.value_or(false)) << text.toStdString();
        EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        EXPECT_TRUE(namesOf(back, "/ip/hotspot/user").isEmpty());
    } else {
        EXPECT_FALSE(deleted->value.value_or(true));
        EXPECT_EQ(text, kStop + QString::fromLatin1(row.textAfterStop));
        EXPECT_EQ(stops.size(), 1) << "the stop is told on the screen the shop sees";
        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
        EXPECT_EQ(namesOf(back, "/ip/hotspot/user"), (QStringList{"N1", "N2", "N3"}));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPress, DeleteTwoRouters, ::testing::Range(0, int(std::size(kDeleteRows))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kDeleteRows[info.param].name);
                         });

} // namespace vouchers_two_routers_tests

namespace vouchers_two_routers_tests {

// The counts read on Front go at the switch and are read again on Back once it is open.
TEST_F(FrontOnlyCode, TheCountsAreReadAgainOnBackOnceItIsOpen) {
    VouchersViewModel counts(routerBinderOf(vm->selection()), &clock, &vm->selection());
    auto read = capture(counts.loadCounts());
    ASSERT_TRUE(spinUntil([&] { return read->done; }));
    ASSERT_EQ(counts.rows().size(), 4);
    ASSERT_TRUE(counts.rowsRouter() && counts.rowsRouter()->id() == QLatin1String("r1"));
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_TRUE(spinUntil([&] {
        return !counts.isCounting() && counts.rowsRouter() && counts.rowsRouter()->id() == QLatin1String("r2");
    }));
    EXPECT_FALSE(counts.error()) << counts.error().value_or(QString()).toStdString();
    QStringList names;
    for (const BucketVoucher& row : counts.rows()) names << row.name;
    EXPECT_EQ(names, (QStringList{"N1", "N2", "N3"}));
}

} // namespace vouchers_two_routers_tests

namespace vouchers_two_routers_tests {

// A code's detail read on Front whose answer comes after Back was selected: Back holds the same code, and its
// detail must not be Front's figures.
TEST_F(VouchersTwoRouters, ADetailAnsweredAfterTheSwitchIsNotShownForTheSameCodeOnBack) {
    const auto n1 = front.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("N1"));
    ASSERT_TRUE(n1);
    front.updateItem(QStringLiteral("/ip/hotspot/user"), n1->value(QStringLiteral(".id")),
                     {{QStringLiteral("server"), QStringLiteral("front-hotspot")}});
    selectBackWhenFrontHears([](const QStringList& w) {
        return w.value(0) == QLatin1String("/ip/hotspot/user/print") && w.contains(QStringLiteral("?name=N1"));
    });
    auto read = capture(list->loadDetail(QStringLiteral("N1")));
    ASSERT_TRUE(spinUntil([&] { return read->done; }));
    ASSERT_TRUE(switchedOn);
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    ASSERT_TRUE(spinUntil([&] {
        return !list->isLoading() && list->listRouter() && list->listRouter()->id() == QLatin1String("r2") &&
               list->visible().size() == 3;
    }));
    const auto detail = list->detailFor(QStringLiteral("N1"));
    EXPECT_FALSE(detail && detail->server == QLatin1String("front-hotspot")) << "Front's detail shown on Back";
    EXPECT_FALSE(list->isDetailLoading(QStringLiteral("N1")));
    // Read again, the detail is Back's.
    auto again = capture(list->loadDetail(QStringLiteral("N1")));
    ASSERT_TRUE(spinUntil([&] { return again->done; }));
    ASSERT_TRUE(list->detailFor(QStringLiteral("N1")));
    EXPECT_NE(list->detailFor(QStringLiteral("N1"))->server, QStringLiteral("front-hotspot"));
}

} // namespace vouchers_two_routers_tests

namespace vouchers_two_routers_tests {

// The delete's question names Front's codes; Back is selected while it is open and its own list is read. The
// answer deletes nothing on Back, nor on Front, and says where the codes were.
TEST_F(VouchersTwoRouters, BackSelectedWhileTheDeleteQuestionIsOpenDeletesNothingThere) {
    QTemporaryDir prefsDir;
    PreferencesStore prefs(prefsDir.filePath(QStringLiteral("prefs.json")));
    DesktopPageSize::setStoreForTests([&prefs]() -> PreferencesStore& { return prefs; });
    VouchersViewModel counts(routerBinderOf(vm->selection()), &clock, &vm->selection());
    VoucherScreenAccess access;
    access.can = [](ShopPermission) { return true; };
    access.isHidden = [](ShopScreen) { return false; };
    access.isAdmin = [] { return true; };
    auto panel = std::make_unique<VoucherBucketDesktopView>(counts, *list, VoucherBucket::newly, access);
    panel->resize(1180, 700);
    panel->show();
    ASSERT_TRUE(spinUntil([&] { return !list->isLoading() && list->visible().size() == 3; }));
    drainEvents();
    const qsizetype backFrom = backServer->received().size();

    panel->findChild<QPushButton*>(QStringLiteral("vouchersDelete"))->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (confirm = panel->findChild<QDialog*>(QStringLiteral("vouchersDeleteDialog"))); }));
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    ASSERT_TRUE(spinUntil([&] {
        return !list->isLoading() && list->listRouter() && list->listRouter()->id() == QLatin1String("r2") &&
               list->visible().size() == 3;
    }));
    confirm->findChild<QPushButton*>(QStringLiteral("vouchersDeleteConfirm"))->click();
    // Told, or (wrongly) deleted on Back.
    ASSERT_TRUE(spinUntil([&] {
        return !list->isLoading() && (list->error().has_value() || namesOf(back, "/ip/hotspot/user").size() < 3);
    }));
    drainEvents();

    EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty())
        << writesOf(*backServer, backFrom).value(0).join(' ').toStdString();
    EXPECT_EQ(namesOf(back, "/ip/hotspot/user"), (QStringList{"N1", "N2", "N3"}));
    EXPECT_EQ(namesOf(front, "/ip/hotspot/user"), (QStringList{"N1", "N2", "N3"}));
    EXPECT_TRUE(list->error().value_or(QString()).startsWith(kStop)) << list->error().value_or(QString()).toStdString();
    panel.reset();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w)) w->deleteLater();
    drainEvents();
    DesktopPageSize::setStoreForTests({});
}

} // namespace vouchers_two_routers_tests
