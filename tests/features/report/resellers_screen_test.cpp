#include "core/desktop/table/desktop_table_view.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/report/view_desktop/resellers_desktop_view.h"
#include "features/report/viewmodel/reseller_view_model.h"
#include "core/utils/async.h"
#include "tests/core/services/sales/sales_cloud_fixture.h"
#include "tests/features/report/moving_selection.h"
#include "tests/support/cloud/forwarding_store.h"
#include "tests/support/qt_printers.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace qm::resellers_screen_test {
namespace {

class ResellersScreen : public sales_test::SalesCloud {
protected:
    QString routerId = QStringLiteral("r1");
    std::unique_ptr<ResellerService> service;
    std::unique_ptr<ResellerViewModel> vm;
    std::unique_ptr<ResellersDesktopView> page;

    void SetUp() override {
        SalesCloud::SetUp();
        service = std::make_unique<ResellerService>(
            store, [] { return std::optional<QString>(QStringLiteral("owner@shop.test")); });
        vm = std::make_unique<ResellerViewModel>(*service, [this] { return routerId; });
        page = std::make_unique<ResellersDesktopView>(*vm);
        page->resize(940, 600);
        page->show();
        settle();
    }
    void TearDown() override {
        page.reset();
        test::drainEvents();
    }
    void settle() {
        test::spinUntil([this] { return !vm->loading() && !vm->busy(); });
        test::drainEvents();
    }
    QStringList column(int c) const {
        QStringList out;
        DesktopTableView* t = page->table();
        if (!t) return out;
        for (int r = 0; r < int(t->pageItems().size()); ++r) out << t->cellText(r, c);
        return out;
    }
    // Fills the dialog and presses Save.
    void save(QDialog* d, const QString& name, int type, const QString& pct, const QString& buy, const QString& free) {
        d->findChild<QLineEdit*>(QStringLiteral("resellerName"))->setText(name);
        d->findChild<QComboBox*>(QStringLiteral("resellerType"))->setCurrentIndex(type);
        d->findChild<QLineEdit*>(QStringLiteral("resellerPercentage"))->setText(pct);
        d->findChild<QLineEdit*>(QStringLiteral("resellerBuy"))->setText(buy);
        d->findChild<QLineEdit*>(QStringLiteral("resellerFree"))->setText(free);
        d->findChild<QPushButton*>(QStringLiteral("resellerSave"))->click();
        settle();
    }
    QString toast() const {
        QLabel* t = currentAppToast();
        return t ? t->text() : QString();
    }
};

TEST_F(ResellersScreen, AddEditAndDeleteThroughTheDialogs) {
    EXPECT_TRUE(page->table()->showingEmpty());
    QDialog* add = page->openEditor();
    EXPECT_EQ(add->findChild<QLabel*>(QStringLiteral("resellerEditorTitle"))->text(), "Add reseller");
    EXPECT_TRUE(add->findChild<QLineEdit*>(QStringLiteral("resellerPercentage"))->isVisibleTo(add));
    EXPECT_FALSE(add->findChild<QLineEdit*>(QStringLiteral("resellerBuy"))->isVisibleTo(add));
    save(add, QStringLiteral("  Zaw  "), 0, QStringLiteral("12.5"), QStringLiteral("3"), QStringLiteral("x"));
    save(page->openEditor(), QStringLiteral("Aye"), 1, QStringLiteral("7"), QStringLiteral(" 10 "),
         QStringLiteral("1"));
    EXPECT_EQ(column(0), (QStringList{"Aye", "Zaw"}));
    EXPECT_EQ(column(1), (QStringList{"Buy / Free", "Percentage"}));
    EXPECT_EQ(column(2), (QStringList{"Buy 10, get 1 free", "0% off"})) << "12.5 is not a whole number";
    const Reseller aye = vm->resellers().at(0);
    EXPECT_EQ(aye.percentage, 7) << "every number is kept whatever the type";
    EXPECT_EQ(vm->resellers().at(1).buy, 3);

    // Editing switches the type; the buy and free counts stay on the reseller.
    QDialog* edit = page->openEditor(aye);
    EXPECT_EQ(edit->findChild<QLabel*>(QStringLiteral("resellerEditorTitle"))->text(), "Edit reseller");
    EXPECT_EQ(edit->findChild<QLineEdit*>(QStringLiteral("resellerBuy"))->text(), "10");
    save(edit, QStringLiteral("Aye"), 0, QStringLiteral("15"), QStringLiteral("10"), QStringLiteral("1"));
    EXPECT_EQ(column(2), (QStringList{"15% off", "0% off"}));
    EXPECT_EQ(vm->resellers().at(0).buy, 10);
    EXPECT_EQ(vm->resellers().at(0).free, 1);
    EXPECT_EQ(vm->resellers().at(0).id, aye.id);

    // Cancel in the delete confirmation deletes nothing; Delete does.
    QDialog* ask = page->askDelete(vm->resellers().at(0));
    EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("resellerDeleteText"))->text(), "Aye — 15% off");
    ask->findChild<QPushButton*>(QStringLiteral("resellerDeleteCancel"))->click();
    settle();
    EXPECT_EQ(vm->resellers().size(), 2);
    page->askDelete(vm->resellers().at(0))->findChild<QPushButton*>(QStringLiteral("resellerDeleteYes"))->click();
    settle();
    EXPECT_EQ(column(0), (QStringList{"Zaw"}));
}

TEST_F(ResellersScreen, AddResellerShowsAPersonAddIcon) {
    if (!AppIcons::available()) GTEST_SKIP() << "no icon font";
    auto* add = page->findChild<QToolButton*>(QStringLiteral("resellersAdd"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->text(), "Add Reseller");
    EXPECT_EQ(add->icon().pixmap(16).toImage(),
              AppIcons::icon(QStringLiteral("person_add"), DesktopTheme::accent).pixmap(16).toImage());
}

TEST_F(ResellersScreen, RefusedSavesShowTheirToastsAndStoreNothing) {
    struct Case {
        const char* what;
        const char* name;
        int type; // 0 percentage, 1 buy / free
        const char *pct, *buy, *free;
    };
    const Case refused[] = {
        {"a blank name", "   ", 0, "10", "", ""},
        {"150 %", "Zaw", 0, "150", "", ""},
        {"a negative percentage", "Zaw", 0, "-5", "", ""},
        {"a negative buy count", "Zaw", 1, "", "-1", "2"},
        {"a negative free count", "Zaw", 1, "", "10", "-2"},
    };
    for (const auto& c : refused) {
        const int sets = store.sets;
        save(page->openEditor(), QString::fromLatin1(c.name), c.type, QString::fromLatin1(c.pct),
             QString::fromLatin1(c.buy), QString::fromLatin1(c.free));
        EXPECT_EQ(toast(), "Please fill all fields correctly.") << c.what;
        EXPECT_EQ(store.sets, sets) << c.what << " is not stored";
    }
    // The edges are taken, and the other type's numbers do not count.
    save(page->openEditor(), QStringLiteral("Hundred"), 0, QStringLiteral("100"), QStringLiteral("-1"), QString());
    save(page->openEditor(), QStringLiteral("Nothing free"), 1, QStringLiteral("150"), QStringLiteral("0"),
         QStringLiteral("0"));
    EXPECT_EQ(column(0), (QStringList{"Hundred", "Nothing free"}));
    for (const auto& r : vm->resellers()) test::run(service->remove(routerId, r.id));
    test::run(vm->load());
    settle();

    store.failSets = 1;
    save(page->openEditor(), QStringLiteral("Zaw"), 0, QStringLiteral("10"), QString(), QString());
    EXPECT_EQ(toast(), "Try Again");
    EXPECT_TRUE(vm->resellers().isEmpty());
    EXPECT_FALSE(vm->busy());

    // A second write while one runs gives false at once.
    std::unique_ptr<sales_test::Started<bool>> second;
    const auto watch = QObject::connect(vm.get(), &ResellerViewModel::changed, [&] {
        if (!vm->busy() || second) return;
        second = std::make_unique<sales_test::Started<bool>>();
        second->task =
            sales_test::runInto<bool>(vm->addReseller(Reseller{QString(), QStringLiteral("B")}), second.get());
    });
    EXPECT_TRUE(test::run(vm->addReseller(Reseller{QString(), QStringLiteral("A")})));
    QObject::disconnect(watch);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->value);
    settle();
    EXPECT_EQ(column(0), (QStringList{"A"}));

    // Without a selected router the list empties and every save is refused.
    routerId.clear();
    test::run(vm->load());
    EXPECT_FALSE(vm->loading());
    EXPECT_TRUE(vm->resellers().isEmpty());
    const int before = store.sets;
    save(page->openEditor(), QStringLiteral("Zaw"), 0, QStringLiteral("10"), QString(), QString());
    EXPECT_EQ(toast(), "Try Again");
    EXPECT_EQ(store.sets, before);
}

// The list stays as read when another router is selected: its resellers are
// edited and deleted on the router they were read from, never copied to the new one.
TEST_F(ResellersScreen, EditsAndDeletesReachTheRouterTheListWasReadFrom) {
    setRouter(QStringLiteral("r2"), true);
    save(page->openEditor(), QStringLiteral("Aye"), 0, QStringLiteral("10"), QString(), QString());
    ASSERT_EQ(vm->resellers().size(), 1);
    const Reseller aye = vm->resellers().at(0);
    const auto pathOn = [&](const char* router) {
        return ResellerService::collectionOf(QString::fromLatin1(router)) + QLatin1Char('/') + aye.id;
    };

    routerId = QStringLiteral("r2");
    Reseller edited = aye;
    edited.percentage = 20;
    EXPECT_TRUE(test::run(vm->updateReseller(edited)));
    settle();
    EXPECT_FALSE(doc(pathOn("r2"))) << "no reseller of r1 is written under r2";
    ASSERT_TRUE(doc(pathOn("r1")));
    EXPECT_EQ(doc(pathOn("r1"))->value("percentage").toLongLong(), 20);
    EXPECT_TRUE(vm->resellers().isEmpty()) << "the list now is r2's";

    routerId = QStringLiteral("r1");
    test::run(vm->load());
    routerId = QStringLiteral("r2");
    EXPECT_TRUE(test::run(vm->deleteReseller(aye.id)));
    settle();
    EXPECT_FALSE(doc(pathOn("r1"))) << "deleted where it was read";

    // A new reseller goes to the router selected now.
    EXPECT_TRUE(test::run(vm->addReseller(Reseller{QString(), QStringLiteral("Zaw")})));
    settle();
    ASSERT_EQ(vm->resellers().size(), 1);
    EXPECT_TRUE(doc(ResellerService::collectionOf(QStringLiteral("r2")) + QLatin1Char('/') + vm->resellers()[0].id));
}

// A store whose queries answer a second late on the test clock.
struct LateQueries final : cloud::ForwardingStore {
    LateQueries(cloud::DocumentStore& inner, Clock& clock) : ForwardingStore(inner), clock(clock) {}
    QCoro::Task<cloud::QuerySnapshot> query(cloud::Query q, cloud::Source source) override {
        co_await delay(clock, std::chrono::seconds(1));
        co_return co_await inner().query(q, source);
    }
    Clock& clock;
};

// A list of r1 still being read when no router is left selected (or
// another router is) never comes back over the list of the selection now.
TEST_F(ResellersScreen, ALoadOfTheRouterLeftBehindLandsNowhere) {
    setRouter(QStringLiteral("r2"), true);
    ASSERT_TRUE(test::run(service->add(QStringLiteral("r1"), Reseller{QString(), QStringLiteral("Aye")})));
    LateQueries late(store, clock);
    ResellerService lateService(late, [] { return std::optional<QString>(QStringLiteral("owner@shop.test")); });
    struct Case {
        const char* what;
        const char* then; // the router selected while r1's list is read
    };
    for (const Case& c : {Case{"no router", ""}, Case{"router r2", "r2"}}) {
        QString selected = QStringLiteral("r1");
        ResellerViewModel late1(lateService, [&selected] { return selected; });
        QCoro::Task<> running = late1.load();
        test::drainEvents();
        ASSERT_TRUE(late1.loading()) << c.what;
        selected = QString::fromLatin1(c.then);
        QCoro::Task<> now = late1.load();
        clock.advance(std::chrono::seconds(1));
        test::run(std::move(running));
        test::run(std::move(now));
        EXPECT_TRUE(late1.resellers().isEmpty()) << c.what << ": r1's Aye is not shown";
        EXPECT_FALSE(late1.loading()) << c.what;
    }
}

// Another router selected: the open list is that router's, never the one left behind's.
TEST_F(ResellersScreen, AnotherRouterSelectedShowsItsOwnResellers) {
    setRouter(QStringLiteral("r2"), true);
    ASSERT_TRUE(test::run(service->add(QStringLiteral("r1"), Reseller{QString(), QStringLiteral("Aye")})));
    ASSERT_TRUE(test::run(service->add(QStringLiteral("r2"), Reseller{QString(), QStringLiteral("Zaw")})));
    report_test::MovingSelection selection;
    selection.select(QStringLiteral("r1"));
    ResellerViewModel followed(
        *service, [&selection] { return selection.id(); }, &selection);
    ResellersDesktopView shown(followed);
    shown.show();
    const auto selectAndSettle = [&](const char* router) {
        selection.select(QString::fromLatin1(router));
        test::spinUntil([&] { return !followed.loading() && !followed.busy(); });
        test::drainEvents();
    };
    const auto namesOn = [this](const char* router) {
        QStringList names;
        for (const Reseller& r : test::run(service->fetchAll(QString::fromLatin1(router)))) names << r.name;
        return names;
    };
    const auto save = [&](QDialog* d, const QString& name, const QString& pct) {
        d->findChild<QLineEdit*>(QStringLiteral("resellerName"))->setText(name);
        d->findChild<QLineEdit*>(QStringLiteral("resellerPercentage"))->setText(pct);
        d->findChild<QPushButton*>(QStringLiteral("resellerSave"))->click();
        test::drainEvents();
        test::spinUntil([&] { return !followed.busy(); });
    };
    selectAndSettle("r1");
    ASSERT_EQ(followed.resellers().size(), 1);
    const Reseller aye = followed.resellers()[0];
    EXPECT_EQ(aye.name, "Aye");

    // An edit and a delete asked over r1's list and answered after the switch change r1 only.
    QDialog* edit = shown.openEditor(aye);
    QDialog* ask = shown.askDelete(aye);
    selection.select(QStringLiteral("r2"));
    for (const Reseller& r : followed.resellers()) {
        EXPECT_NE(r.name, "Aye") << "r1's list is gone at the switch";
    }
    test::spinUntil([&] { return !followed.loading(); });
    test::drainEvents();
    ASSERT_EQ(followed.resellers().size(), 1);
    EXPECT_EQ(followed.resellers()[0].name, "Zaw");
    ASSERT_TRUE(shown.table());
    EXPECT_EQ(shown.table()->cellText(0, 0), "Zaw");
    save(edit, QStringLiteral("Aye"), QStringLiteral("20"));
    EXPECT_EQ(namesOn("r2"), QStringList{"Zaw"}) << "the edit copies nothing of r1 to r2";
    ASSERT_TRUE(doc(ResellerService::collectionOf(QStringLiteral("r1")) + QLatin1Char('/') + aye.id));
    EXPECT_EQ(doc(ResellerService::collectionOf(QStringLiteral("r1")) + QLatin1Char('/') + aye.id)
                  ->value("percentage")
                  .toLongLong(),
              20);
    ask->findChild<QPushButton*>(QStringLiteral("resellerDeleteYes"))->click();
    test::drainEvents();
    test::spinUntil([&] { return !followed.busy(); });
    EXPECT_TRUE(namesOn("r1").isEmpty());
    EXPECT_EQ(namesOn("r2"), QStringList{"Zaw"});

    // An add opened over r1's list goes to r1.
    selectAndSettle("r1");
    QDialog* add = shown.openEditor();
    selectAndSettle("r2");
    save(add, QStringLiteral("Mya"), QStringLiteral("5"));
    EXPECT_EQ(namesOn("r1"), QStringList{"Mya"});
    EXPECT_EQ(namesOn("r2"), QStringList{"Zaw"});
    EXPECT_EQ(followed.listRouterId(), "r2");
    EXPECT_EQ(shown.table()->cellText(0, 0), "Zaw");

    selectAndSettle("");
    EXPECT_TRUE(followed.resellers().isEmpty());
    EXPECT_TRUE(shown.table()->showingEmpty());
}

} // namespace
} // namespace qm::resellers_screen_test
