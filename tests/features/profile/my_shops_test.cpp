/*
 * Checks the shop list, its router table and the opening of a router, from plain helper functions
 * up to the whole panel. MyShopsPanel replaces the recovery and failure dialogs with recorders, so
 * a test reads what would have been shown and decides through recoveryPassword how the member
 * answers. MyShopsOpening adds a simulated router: a test activates a row, picks a connection in
 * the dialog and waits for a route or a failure. Shop preference, watched shop and selected router
 * must then have moved together or not at all. The last test uses the embedded cloud, where access
 * rules can refuse a read.
 */
#include "tests/features/profile/profile_test_fixture.h"
#include "tests/support/router_faces.h"

#include "core/desktop/table/desktop_table_view.h"
#include "features/profile/model/my_shops_trace.h"
#include "features/profile/view_desktop/my_shops_desktop_view.h"
#include "features/profile/view_desktop/profile_widgets.h"
#include "tests/support/task_outcome.h"
#include "core/routeros/command_executor_service.h"
#include "tools/relaysim/api_router_backend.h"
#include "tools/relaysim/relay_sim.h"
#include "l10n/app_localizations.h"

#include <QTableView>

namespace qm::my_shops_tests {

using namespace qm::profiletest;
using qm::test::spinUntil;

namespace {

// S has a list of two users that includes u1, so it reports member=true and allowedField=2. T
// lacks the field and reports absent. V holds the plain string "u1" instead of a list, which
// counts as 0 entries and grants no membership.
TEST(MyShopsTrace, SummarisesEachShopOfAnAnswer) {
    const ShopDocs docs{
        {QStringLiteral("S"),
         {{QStringLiteral("owner_id"), QStringLiteral("boss")},
          {QStringLiteral("allowed_users"), QVariantList{QStringLiteral("boss"), QStringLiteral("u1")}}}},
        {QStringLiteral("T"), {{QStringLiteral("owner_id"), QStringLiteral("u1")}}},
        {QStringLiteral("V"), {{QStringLiteral("allowed_users"), QStringLiteral("u1")}}},
    };
    EXPECT_EQ(myShopsTraceLine(QStringLiteral("u1"), docs),
              QStringLiteral("MYSHOPS uid=u1 docs=3 S(owner=false member=true ownerField=set allowedField=2) "
                             "T(owner=true member=false ownerField=set allowedField=absent) "
                             "V(owner=false member=false ownerField=absent allowedField=0)"));
    // The space after the count belongs to the fixed part of the line, so it remains when no shops
    // follow.
    EXPECT_EQ(myShopsTraceLine(QStringLiteral("u1"), {}), QStringLiteral("MYSHOPS uid=u1 docs=0 "));
}

TEST(MyShopsTrace, ShownShopFallsBackToTheFirst) {
    const ShopDocs docs{{QStringLiteral("A"), {}}, {QStringLiteral("B"), {}}};
    struct Case {
        const char* selected;
        const char* shown;
    } cases[] = {{"", "A"}, {"B", "B"}, {"gone", "A"}};
    // An empty selection and one that is no longer in the list both lead to the first shop, A,
    // while B is kept because it exists. With no shops at all the result is an empty string,
    // whatever was selected.
    for (const auto& c : cases) {
        EXPECT_EQ(shownShopId(docs, QString::fromLatin1(c.selected)), QString::fromLatin1(c.shown)) << c.selected;
    }
    EXPECT_EQ(shownShopId({}, QStringLiteral("B")), QString());
}

// Condenses each visible row to id:name:status, with a star for the shop whose details are shown,
// such as "S:Shop S:ACTIVE*". One comparison then covers order, texts and selection. Every row
// must contain both labels, as they are read without a null check.
QStringList shopRows(QWidget* view) {
    QStringList out;
    for (auto* b : view->findChildren<QPushButton*>(QStringLiteral("myShopsShopRow"))) {
        if (!b->isVisible()) continue;
        const QString name = b->findChild<QLabel*>(QStringLiteral("myShopsShopName"))->text();
        const QString status = b->findChild<QLabel*>(QStringLiteral("myShopsShopStatus"))->text();
        out << b->property("shopId").toString() + QLatin1Char(':') + name + QLatin1Char(':') + status +
                   (b->property("shown").toBool() ? QStringLiteral("*") : QString());
    }
    return out;
}

QLabel* visibleLabel(QWidget* view, const char* name) {
    for (auto* l : view->findChildren<QLabel*>(QString::fromLatin1(name))) {
        if (l->isVisible()) return l;
    }
    return nullptr;
}

// Finds a row by its shopId property, because names may repeat or change. The result is null for a
// shop that is not listed, and the row should be fetched anew after each update of the list.
QPushButton* shopRow(QWidget* view, const QString& id) {
    for (auto* b : view->findChildren<QPushButton*>(QStringLiteral("myShopsShopRow"))) {
        if (b->isVisible() && b->property("shopId").toString() == id) return b;
    }
    return nullptr;
}

QString detailName(QWidget* view) {
    for (auto* l : view->findChildren<QLabel*>(QStringLiteral("myShopsDetailName"))) {
        if (l->isVisible()) return l->text();
    }
    return {};
}

// The text of a table cell, also when the cell is a widget.
QString cell(DesktopTableView* t, int row, int col) {
    // Plain cells answer through cellText; an empty answer leads on to the widget placed in the
    // cell. An empty result therefore means that neither source had text.
    const QString text = t->cellText(row, col);
    if (!text.isEmpty()) return text;
    // The col argument counts the visible data columns, while the model also counts those in front
    // of them, so columnOffset() is added to reach the right index.
    QWidget* w = t->body()->indexWidget(t->body()->model()->index(row, col + t->columnOffset()));
    if (!w) return {};
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    for (auto* l : w->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) return l->text();
    }
    return {};
}

QStringList headers(DesktopTableView* t) {
    QStringList out;
    for (size_t v = 0; v < t->visibleColumnIndexes().size(); ++v) {
        // Row -1 asks for the header text. The loop runs over the visible columns, so the result
        // shrinks when a narrow window drops some of them.
        out << t->dataFor(-1, static_cast<int>(v) + t->columnOffset(), Qt::DisplayRole).toString();
    }
    return out;
}

class MyShopsPanel : public ProfileSessionFixture {
protected:
    // traceEnabled is a static hook shared by all views. TearDown sets it back to off so that
    // tests outside this fixture do not inherit the tracing.
    void SetUp() override {
        ProfileSessionFixture::SetUp();
        MyShopsDesktopView::traceEnabled = [] { return true; };
    }
    void TearDown() override {
        MyShopsDesktopView::traceEnabled = [] { return false; };
        ProfileSessionFixture::TearDown();
    }
    // Needs makeSession first, since it takes pointers to the view models it creates. Those
    // pointers do not own anything, so the view must be destroyed before the models are.
    std::unique_ptr<MyShopsDesktopView> makeView() {
        MyShopsDeps deps;
        deps.auth = auth.get();
        deps.router = &test::facesOf(*routerVm);
        deps.home = home.get();
        deps.navigate = [this](QString p) { gone << p; };
        // This lambda is not a coroutine itself: it records the id and returns the task of a
        // static coroutine. A coroutine lambda would reach its captures through the lambda object,
        // which might be gone on resumption, whereas the parameters of recoveryAnswer live in its
        // own frame.
        deps.recoveryDialog = [this](QWidget*, RouterModel r) -> QCoro::Task<std::optional<RouterModel>> {
            recoveries << r.id;
            return recoveryAnswer(recoveryPassword, std::move(r));
        };
        deps.failureDialog = [this](QWidget*, RouterLoginProblem p) -> QCoro::Task<> {
            failures.push_back(p);
            return noDialog();
        };
        auto v = std::make_unique<MyShopsDesktopView>(std::move(deps));
        v->resize(1200, 700);
        v->show();
        settle();
        return v;
    }
    // Plays the member's answer to the recovery dialog. No password means giving up and yields
    // nullopt; otherwise the same router comes back with just its password exchanged.
    static QCoro::Task<std::optional<RouterModel>> recoveryAnswer(std::optional<QString> password, RouterModel r) {
        if (!password) co_return std::nullopt;
        r.password = *password;
        co_return r;
    }
    static QCoro::Task<> noDialog() { co_return; }

    QStringList gone;
    QStringList recoveries;
    std::vector<RouterLoginProblem> failures;
    // Unset by default, so a test that does not assign it has a member who gives up on the
    // recovery.
    std::optional<QString> recoveryPassword;
};

// The account is signed out before makeSession, so the view model starts without a user. The panel
// must then show the sign-in text and create no shop rows at all.
TEST_F(MyShopsPanel, WithoutSignedInMemberAsksToSignInAgain) {
    run(mem->accounts().signOut());
    makeSession(9);
    ASSERT_FALSE(auth->user());
    auto view = makeView();
    auto* msg = view->findChild<QLabel*>(QStringLiteral("myShopsAuthError"));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->text(), QStringLiteral("Authentication error. Please re-login."));
    EXPECT_TRUE(view->findChildren<QPushButton*>(QStringLiteral("myShopsShopRow")).isEmpty());
}

TEST_F(MyShopsPanel, TextsFollowTheLanguage) {
    run(mem->accounts().signOut());
    makeSession(9);
    LocaleController::instance().setLocale(QStringLiteral("my"));
    auto view = makeView();
    // English is restored before the assertions, so a failing one cannot leave Myanmar set for
    // later tests. The label is still expected in Myanmar, as its text was taken while the view
    // was built.
    LocaleController::instance().setLocale(QStringLiteral("en"));
    auto* msg = view->findChild<QLabel*>(QStringLiteral("myShopsAuthError"));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->text(), QStringLiteral("အထောက်အထား အမှား။ ပြန် login ဝင်ပါ။"));
}

// A shop's name is the one its document holds, also under Myanmar and also
// while it is still the default name of a new shop.
TEST_F(MyShopsPanel, AShopNameShowsAsStoredUnderMyanmar) {
    makeSession(9);
    docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("New Shop 4")}}, true);
    LocaleController::instance().setLocale(QStringLiteral("my"));
    auto view = makeView();
    LocaleController::instance().setLocale(QStringLiteral("en"));
    const QString shown = QStringLiteral("New Shop 4");
    // Only the name is under test, but the row also shows that the status word stays English under
    // Myanmar. value(0) gives an empty string for a missing row, so the comparison fails instead
    // of reading out of range.
    EXPECT_EQ(shopRows(view.get()).value(0), QStringLiteral("S:") + shown + QStringLiteral(":ACTIVE*"));
    EXPECT_EQ(detailName(view.get()), shown);
    EXPECT_EQ(shopRows(view.get()).value(1), QStringLiteral("T:Shop T:CLOSED"));
}

TEST_F(MyShopsPanel, NoTraceLineWhileTheFocusTraceIsOff) {
    // Overrides what SetUp switched on, and does so before the view exists, so the first answer
    // already finds tracing off.
    MyShopsDesktopView::traceEnabled = [] { return false; };
    makeSession(9);
    auto view = makeView();
    // The two rows prove that the answer has arrived. Without this check an empty trace line could
    // just mean that nothing was loaded yet.
    EXPECT_EQ(shopRows(view.get()).size(), 2);
    EXPECT_TRUE(view->lastTraceLine().isEmpty());
}

TEST_F(MyShopsPanel, ListsOwnedAndMemberShopsWithStatusAndTracesOnce) {
    makeSession(9);
    ASSERT_TRUE(auth->user());
    auto view = makeView();
    // X belongs to someone else; S lists u1 as a member; T is owned by u1.
    const QStringList rows = shopRows(view.get());
    EXPECT_EQ(rows, (QStringList{QStringLiteral("S:Shop S:ACTIVE*"), QStringLiteral("T:Shop T:CLOSED")}));
    EXPECT_TRUE(shopRow(view.get(), QStringLiteral("S"))
                    ->findChild<QLabel*>(QStringLiteral("myShopsShopStatus"))
                    ->property("active")
                    .toBool());
    EXPECT_FALSE(shopRow(view.get(), QStringLiteral("T"))
                     ->findChild<QLabel*>(QStringLiteral("myShopsShopStatus"))
                     ->property("active")
                     .toBool());
    EXPECT_EQ(detailName(view.get()), QStringLiteral("Shop S"));
    // The expected line covers the two shops that were listed, in list order. S counts u1 as a
    // member and T as the owner.
    EXPECT_EQ(view->lastTraceLine(),
              QStringLiteral("MYSHOPS uid=u1 docs=2 S(owner=false member=true ownerField=set allowedField=2) "
                             "T(owner=true member=false ownerField=set allowedField=absent)"));
    // An answer that changes no traced fact writes no second line.
    docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("Shop S2")}}, true);
    settle();
    EXPECT_EQ(detailName(view.get()), QStringLiteral("Shop S2"));
    QFile log(DesktopLog::filePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Counts in the log file and not through lastTraceLine(), which could not tell one write from
    // two. The name is not part of the traced facts, so the rename above adds no line.
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("MYSHOPS uid=u1")), 1);
    // A shop without a name.
    docs().serverSet(QStringLiteral("shops/T"), {{QStringLiteral("owner_id"), QStringLiteral("u1")}});
    settle();
    // The write replaced T's document with nothing but an owner, so the name and whatever made it
    // CLOSED are both gone. A missing name gets the substitute text, and a shop without further
    // fields counts as ACTIVE.
    EXPECT_EQ(shopRows(view.get()).value(1), QStringLiteral("T:Unnamed shop:ACTIVE"));
}

// Each shop has one router of its own, so the table's content shows whether it really follows the
// selection. S is shown first without a click because it heads the list.
TEST_F(MyShopsPanel, SelectionFollowsClicksAndFallsBackWhenTheShopGoes) {
    addRouter(QStringLiteral("rs"), QStringLiteral("S"));
    addRouter(QStringLiteral("rt"), QStringLiteral("T"));
    makeSession(9);
    auto view = makeView();
    ASSERT_NE(view->routerTable(), nullptr);
    EXPECT_EQ(view->routerTable()->shopId(), QStringLiteral("S"));
    shopRow(view.get(), QStringLiteral("T"))->click();
    settle();
    EXPECT_EQ(view->selectedShopId(), QStringLiteral("T"));
    EXPECT_EQ(view->shownShopId(), QStringLiteral("T"));
    EXPECT_EQ(detailName(view.get()), QStringLiteral("Shop T"));
    ASSERT_NE(view->routerTable(), nullptr);
    EXPECT_EQ(view->routerTable()->shopId(), QStringLiteral("T"));
    // Exactly one router, rt: the one of S must not remain in the table after the switch.
    ASSERT_EQ(view->routerTable()->routers().size(), 1);
    EXPECT_EQ(view->routerTable()->routers().front().id, QStringLiteral("rt"));
    // Clicking a shop does not change the device's shop.
    EXPECT_EQ(shopPref(), QStringLiteral("S"));
    // T is no longer the member's: the first remaining shop is shown.
    docs().serverSet(QStringLiteral("shops/T"), {{QStringLiteral("owner_id"), QStringLiteral("other")}});
    // The replacement names another owner and has no allowed_users, so u1 has no claim to T any
    // more. The live list drops T, and the details and the router table must both return to S.
    settle();
    EXPECT_EQ(view->shownShopId(), QStringLiteral("S"));
    EXPECT_EQ(shopRows(view.get()), QStringList{QStringLiteral("S:Shop S:ACTIVE*")});
    EXPECT_EQ(view->routerTable()->shopId(), QStringLiteral("S"));
}

TEST_F(MyShopsPanel, SigningOutReplacesTheListByTheSignInText) {
    makeSession(9);
    auto view = makeView();
    ASSERT_EQ(shopRows(view.get()).size(), 2);
    // The sign-out happens under an open view that already lists two shops. The rows must go
    // without the view being built again, and the message is looked up among visible labels only.
    run(auth->logout());
    settle();
    EXPECT_TRUE(shopRows(view.get()).isEmpty());
    auto* msg = visibleLabel(view.get(), "myShopsAuthError");
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->text(), QStringLiteral("Authentication error. Please re-login."));
}

TEST_F(MyShopsPanel, NoShopsShowsTheExplanation) {
    // Takes both shops away before the session starts: S is rewritten without its list of members,
    // and T is deleted.
    docs().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), QStringLiteral("boss")}});
    docs().serverDelete(QStringLiteral("shops/T"));
    makeSession(9);
    auto view = makeView();
    auto* m = view->findChild<profileview::CentredMessage*>(QStringLiteral("myShopsEmpty"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->title(), QStringLiteral("No shops found"));
    EXPECT_TRUE(
        m->detail().startsWith(QStringLiteral("Shops you own, and shops you have been added to, are listed here.")));
    // The same message widget also presents load errors, so an empty list must be told apart by
    // this flag.
    EXPECT_FALSE(m->isError());
}

TEST_F(MyShopsPanel, RouterTableColumnsCellsAndWidths) {
    // r1 has an empty name and all device fields, r2 a name and an address but no device data.
    // Between them they cover the filled cells and the substitutes.
    addRouter(QStringLiteral("r1"), QStringLiteral("S"),
              {{QStringLiteral("name"), QString()},
               {QStringLiteral("router_ip"), QStringLiteral("192.168.88.1")},
               {QStringLiteral("allowed_ip"), QStringLiteral("10.9.0.7/32")},
               {QStringLiteral("hardware_serial"), QStringLiteral("HX1")},
               {QStringLiteral("hardware_model"), QStringLiteral("hAP ax2")},
               {QStringLiteral("routeros_version"), QStringLiteral("7.15")}});
    addRouter(
        QStringLiteral("r2"), QStringLiteral("S"),
        {{QStringLiteral("name"), QStringLiteral("Alpha")}, {QStringLiteral("router_ip"), QStringLiteral("10.0.0.1")}});
    makeSession(9);
    auto view = makeView();
    ASSERT_NE(view->routerTable(), nullptr);
    DesktopTableView* t = view->routerTable()->table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(headers(t),
              (QStringList{QStringLiteral("Name"), QStringLiteral("Serial"), QStringLiteral("Model"),
                           QStringLiteral("RouterOS"), QStringLiteral("Router IP"), QStringLiteral("Tunnel IP")}));
    // Sorted by name: the router without a name sorts by its address ("192..." before "alpha").
    t->clickHeader(0);
    settle();
    ASSERT_EQ(t->pageItems().size(), 2u);
    // With an empty name the cell falls back to the router's address, which is also the value it
    // is sorted by.
    EXPECT_EQ(cell(t, 0, 0), QStringLiteral("192.168.88.1"));
    EXPECT_EQ(cell(t, 0, 1), QStringLiteral("HX1"));
    EXPECT_EQ(cell(t, 0, 2), QStringLiteral("hAP ax2"));
    EXPECT_EQ(cell(t, 0, 3), QStringLiteral("7.15"));
    EXPECT_EQ(cell(t, 0, 4), QStringLiteral("192.168.88.1"));
    EXPECT_EQ(cell(t, 0, 5), QStringLiteral("10.9.0.7"));
    EXPECT_EQ(cell(t, 1, 0), QStringLiteral("Alpha"));
    EXPECT_EQ(cell(t, 1, 1), QStringLiteral("—"));
    // A missing RouterOS version has a text of its own, whereas a missing serial or tunnel address
    // shows a dash.
    EXPECT_EQ(cell(t, 1, 3), QStringLiteral("not read yet"));
    EXPECT_EQ(cell(t, 1, 5), QStringLiteral("—"));
    // Narrow window: only the name and the router address.
    view->resize(650, 600);
    settle();
    // The table is fetched again because a change of width may replace it. Of the six columns at
    // 1200 pixels, 900 drops Model and 650 keeps just Name and Router IP.
    t = view->routerTable()->table();
    EXPECT_EQ(headers(t), (QStringList{QStringLiteral("Name"), QStringLiteral("Router IP")}));
    view->resize(900, 600);
    settle();
    EXPECT_EQ(headers(view->routerTable()->table()),
              (QStringList{QStringLiteral("Name"), QStringLiteral("Serial"), QStringLiteral("RouterOS"),
                           QStringLiteral("Router IP"), QStringLiteral("Tunnel IP")}));
}

TEST_F(MyShopsPanel, ShopWithoutRoutersShowsTheEmptyText) {
    makeSession(9);
    auto view = makeView();
    ASSERT_NE(view->routerTable(), nullptr);
    DesktopTableView* t = view->routerTable()->table();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->showingEmpty());
    // The text sits inside the table as its empty state, so the shop's details stay in place. It
    // is not the message used when the member has no shops.
    auto* e = t->findChild<QLabel*>(QStringLiteral("myShopsNoRouters"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), QStringLiteral("No routers registered to this shop yet."));
}

// Opening routers of the table on the simulator.
class MyShopsOpening : public MyShopsPanel {
protected:
    // The routers are stored before the session starts, and the session is given the simulator's
    // port. A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
    // simulator that did not start. S is asserted as the watched shop because the tests measure
    // every move against it.
    void SetUp() override {
        MyShopsPanel::SetUp();
        sim = std::make_unique<ProfileSim>(clock);
        ASSERT_TRUE(sim->ok);
        // T's first router is rt0; the member opens rt1.
        addRouter(QStringLiteral("rt0"), QStringLiteral("T"));
        addRouter(QStringLiteral("rt1"), QStringLiteral("T"));
        addRouter(QStringLiteral("rs"), QStringLiteral("S"));
        makeSession(sim->server->port());
        ASSERT_TRUE(auth->user());
        ASSERT_EQ(auth->watchedShop(), QStringLiteral("S"));
    }
    // Shows T and activates the row of the router.
    void activate(MyShopsDesktopView& view, const QString& routerId) {
        // Choosing the shop replaces the table's content, so it has to settle before a row can be
        // looked up.
        view.selectShop(QStringLiteral("T"));
        settle();
        ASSERT_NE(view.routerTable(), nullptr);
        DesktopTableView* t = view.routerTable()->table();
        ASSERT_NE(t, nullptr);
        const auto& items = t->pageItems();
        for (size_t row = 0; row < items.size(); ++row) {
            // Rows follow the current sorting, while pageItems() holds indexes into routers(), so
            // the row is found by comparing ids. value() returns an empty router for an index out
            // of range, which does not match the wanted id.
            if (view.routerTable()->routers().value(items[row]).id == routerId) {
                t->activateRow(static_cast<int>(row));
                return;
            }
        }
        // FAIL and the ASSERT macros return from the function they stand in, which is why this
        // helper and choose() return void.
        FAIL() << "no row for " << routerId.toStdString();
    }
    // Expects the connection dialog to be open already, so activate() comes first. The target line
    // is checked on every use, then the named button is pressed.
    void choose(MyShopsDesktopView& view, const char* tile) {
        QDialog* d = openDialog(&view, "myShopsModeDialog");
        ASSERT_NE(d, nullptr);
        auto* target = d->findChild<QLabel*>(QStringLiteral("myShopsModeTarget"));
        EXPECT_EQ(target->text(), QStringLiteral("Target: 127.0.0.1/24"));
        clickIn(d, tile);
    }
    // Gives an empty string when no router is stored, so callers can compare ids directly.
    QString storedRouterId() {
        const auto m = SharedPrefsService::routerMapOrNone();
        return m ? m->value(QStringLiteral("id")).toString() : QString();
    }
};

TEST_F(MyShopsOpening, CancellingTheConnectionDialogChangesNothing) {
    auto view = makeView();
    activate(*view, QStringLiteral("rt1"));
    choose(*view, "myShopsModeCancel");
    settle();
    EXPECT_EQ(openDialog(view.get(), "myShopsModeDialog"), nullptr);
    // Cancelling must end before any opening begins, so neither dialog may remain. The checks
    // below make sure that no router, shop, route or failure was touched.
    EXPECT_EQ(openDialog(view.get(), "myShopsBusyDialog"), nullptr);
    EXPECT_FALSE(routerVm->selectedRouter());
    EXPECT_EQ(shopPref(), QStringLiteral("S"));
    EXPECT_EQ(auth->watchedShop(), QStringLiteral("S"));
    EXPECT_TRUE(gone.isEmpty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(MyShopsOpening, LocalOpeningOfAnotherShopsRouterMovesTheShopAndTheWatch) {
    auto view = makeView();
    activate(*view, QStringLiteral("rt1"));
    // The busy dialog stands while the router is opened, and cannot be dismissed.
    bool busySeen = false;
    QString busyText;
    bool busyStays = false;
    // The busy dialog exists only while the opening runs, so it is inspected from a signal that
    // the router view model sends in that time. The lambda refers to local variables and is
    // disconnected as soon as the wait is over.
    auto watch = QObject::connect(routerVm.get(), &RouterViewModel::changed, [&] {
        QDialog* busy = openDialog(view.get(), "myShopsBusyDialog");
        if (!busy || busySeen) return;
        busySeen = true;
        busyText = busy->findChild<QLabel*>(QStringLiteral("myShopsBusyText"))->text();
        // Tries both ways in which a dialog can be dismissed; it must still be visible afterwards.
        // busySeen was set before this, so a signal arriving in between does not repeat the check.
        busy->reject();
        busy->close();
        busyStays = busy->isVisible();
    });
    choose(*view, "myShopsModeLocal");
    // Waits for either outcome, so a failed opening ends the wait at once and is reported by the
    // checks below instead of by a timeout.
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty() || !failures.empty(); }));
    QObject::disconnect(watch);
    EXPECT_EQ(gone, QStringList{QStringLiteral("/dashboard")});
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(busyText, QStringLiteral("Authenticating workspace..."));
    EXPECT_TRUE(busyStays);
    EXPECT_EQ(openDialog(view.get(), "myShopsBusyDialog"), nullptr);
    ASSERT_TRUE(routerVm->selectedRouter());
    EXPECT_EQ(routerVm->selectedRouter()->id, QStringLiteral("rt1"));
    EXPECT_EQ(routerVm->selectedRouter()->mode, std::optional<ChannelMode>(ChannelMode::local));
    EXPECT_EQ(shopPref(), QStringLiteral("T"));
    EXPECT_EQ(auth->watchedShop(), QStringLiteral("T"));
    EXPECT_TRUE(auth->shopAdmin()); // T's standing: u1 owns T
    // The opened router stays the stored one (not T's first router).
    EXPECT_EQ(storedRouterId(), QStringLiteral("rt1"));
    settle();
    // Home is checked after settling, since it may still be catching up with the new shop when the
    // route is requested.
    EXPECT_EQ(home->model().shopId.value_or(QString()), QStringLiteral("T"));
    EXPECT_EQ(home->startedShopId().value_or(QString()), QStringLiteral("T"));
    EXPECT_EQ(home->vpnState(), VpnState::Secure);
}

TEST_F(MyShopsOpening, RemoteCloudOpensThroughTheRelay) {
    relaysim::ApiRouterBackend backend(clock);
    relaysim::RelaySim relay(backend);
    ASSERT_TRUE(relay.listen());
    // The relay reaches the router by its tunnel address, which is mapped here to the simulator on
    // the local host. rt1 is then stored again with that same address.
    backend.route(QStringLiteral("10.8.0.5"), QStringLiteral("127.0.0.1"), sim->server->port());
    addRouter(QStringLiteral("rt1"), QStringLiteral("T"),
              {{QStringLiteral("remote_ip"), QStringLiteral("10.8.0.5")},
               {QStringLiteral("allowed_ip"), QStringLiteral("10.8.0.5/32")}});
    // SetUp built a session without a relay. The models are dropped and made again with the
    // relay's address, with home going before the auth and router models.
    home.reset();
    auth.reset();
    routerVm.reset();
    makeSession(sim->server->port(), relay.baseAddress());
    auto view = makeView();
    activate(*view, QStringLiteral("rt1"));
    choose(*view, "myShopsModeRemote");
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty() || !failures.empty(); }));
    EXPECT_EQ(gone, QStringList{QStringLiteral("/dashboard")});
    ASSERT_TRUE(routerVm->hasExecutor());
    EXPECT_EQ(routerVm->executor()->mode(), ChannelMode::remote);
    EXPECT_EQ(routerVm->selectedRouter()->mode, std::optional<ChannelMode>(ChannelMode::remote));
    // The executor's mode alone would not prove the route taken; at least one request must have
    // passed through the relay.
    EXPECT_GE(relay.executeRequests(), 1);
    EXPECT_EQ(shopPref(), QStringLiteral("T"));
    // relay and backend are local and disappear at the end of this body, before the fixture's
    // members. The view and the models that may still use them are therefore released first,
    // starting with the view, which points to the models.
    view.reset();
    home.reset();
    auth.reset();
    routerVm.reset();
}

TEST_F(MyShopsOpening, FailedOpeningKeepsTheShopAndTheWatch) {
    // A router whose saved serial is another router's.
    addRouter(QStringLiteral("rt1"), QStringLiteral("T"),
              {{QStringLiteral("serial_number"), QStringLiteral("OTHER_000000000000")}});
    auto view = makeView();
    activate(*view, QStringLiteral("rt1"));
    choose(*view, "myShopsModeLocal");
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty() || !failures.empty(); }));
    EXPECT_TRUE(gone.isEmpty());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().failure, RouterLoginFailure::differentRouter);
    // Being a different router is not a question of credentials, so the member must not be asked
    // for a new password.
    EXPECT_TRUE(recoveries.isEmpty());
    EXPECT_EQ(openDialog(view.get(), "myShopsBusyDialog"), nullptr);
    EXPECT_FALSE(routerVm->selectedRouter());
    EXPECT_EQ(shopPref(), QStringLiteral("S"));
    EXPECT_EQ(auth->watchedShop(), QStringLiteral("S"));
    // u1 is a plain member in S but owns T. A value of true would mean that the standing of T had
    // been taken over despite the failure.
    EXPECT_FALSE(auth->shopAdmin());
}

TEST_F(MyShopsOpening, RefusalThenGivingUpShowsNothing) {
    // The simulator now expects another password than the stored one, so the login is refused.
    // recoveryPassword stays unset, which makes the member give up.
    sim->server->setCredentials(QStringLiteral("admin"), QStringLiteral("changed"));
    auto view = makeView();
    activate(*view, QStringLiteral("rt1"));
    choose(*view, "myShopsModeLocal");
    ASSERT_TRUE(spinUntil([&] { return !recoveries.isEmpty(); }));
    // Leaves time for a failure dialog that should not come. The member ended the attempt, so
    // there is nothing further to report.
    settle();
    EXPECT_EQ(recoveries, QStringList{QStringLiteral("rt1")});
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(gone.isEmpty());
    EXPECT_EQ(shopPref(), QStringLiteral("S"));
    EXPECT_EQ(auth->watchedShop(), QStringLiteral("S"));
}

TEST_F(MyShopsOpening, RefusalNotCuredByNewCredentialsShowsWrongPassword) {
    sim->server->setCredentials(QStringLiteral("admin"), QStringLiteral("changed"));
    recoveryPassword = QStringLiteral("still-wrong");
    auto view = makeView();
    activate(*view, QStringLiteral("rt1"));
    choose(*view, "myShopsModeLocal");
    ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }));
    // The member is asked once. When the new password is refused as well, the failure is reported
    // instead of asking again.
    EXPECT_EQ(recoveries.size(), 1);
    EXPECT_EQ(failures.front().failure, RouterLoginFailure::wrongPassword);
    EXPECT_EQ(failures.front().routerIp, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(gone.isEmpty());
    EXPECT_EQ(shopPref(), QStringLiteral("S"));
}

TEST_F(MyShopsOpening, RefusalCuredByNewCredentialsOpens) {
    sim->server->setCredentials(QStringLiteral("admin"), QStringLiteral("changed"));
    // Now matches what the simulator expects, so the second attempt succeeds and the shop and the
    // watch move to T, as with an opening that was not refused.
    recoveryPassword = QStringLiteral("changed");
    auto view = makeView();
    activate(*view, QStringLiteral("rt1"));
    choose(*view, "myShopsModeLocal");
    ASSERT_TRUE(spinUntil([&] { return !gone.isEmpty() || !failures.empty(); }));
    EXPECT_EQ(gone, QStringList{QStringLiteral("/dashboard")});
    EXPECT_EQ(shopPref(), QStringLiteral("T"));
    EXPECT_EQ(auth->watchedShop(), QStringLiteral("T"));
}

TEST_F(MyShopsOpening, ClosingThePanelDuringTheOpeningShowsNothingAfterwards) {
    sim->server->setCredentials(QStringLiteral("admin"), QStringLiteral("changed"));
    auto view = makeView();
    activate(*view, QStringLiteral("rt1"));
    choose(*view, "myShopsModeLocal");
    // Destroys the panel right after the choice, while the opening may still be under way. The
    // wrong password matters here: with the panel alive it would lead to the recovery question.
    view.reset();
    // The router view model outlives the panel, so its state is what tells that the attempt has
    // ended without a selected router.
    ASSERT_TRUE(spinUntil([&] { return !routerVm->isLoading() && !routerVm->selectedRouter(); }));
    settle();
    EXPECT_TRUE(recoveries.isEmpty());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(gone.isEmpty());
}

// The embedded cloud with its access rules.
class MyShopsEmbedded : public qm::authtest::EmbeddedAuthFixture {};

TEST_F(MyShopsEmbedded, OwnerSeesTheSignedUpShopAndAQueryErrorIsShownInPlace) {
    AuthViewModel vm(repo, clock);
    settle();
    ASSERT_TRUE(
        run(vm.signUp(QStringLiteral("Owner"), QStringLiteral("owner@example.com"), QStringLiteral("secret-1"))));
    settle();
    const QString shop = shopPref();
    ASSERT_FALSE(shop.isEmpty());
    // Router, home and navigation stay unset, because this test lists shops and routers but opens
    // none. signUp before this has created the shop and stored its id as the preference.
    MyShopsDeps deps;
    deps.auth = &vm;
    MyShopsDesktopView view(deps);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return !shopRows(&view).isEmpty(); }));
    ASSERT_EQ(shopRows(&view).size(), 1);
    EXPECT_TRUE(shopRows(&view).front().startsWith(shop + QLatin1Char(':')));
    ASSERT_NE(view.routerTable(), nullptr);
    // The table loads separately from the shop list, so a visible row does not yet mean that its
    // routers have been read.
    ASSERT_TRUE(spinUntil([&] { return !view.routerTable()->loading(); }));
    EXPECT_NE(view.routerTable()->table(), nullptr);

    // Without a cloud account every read is refused: the error stands in place.
    run(cloud->accounts().signOut());
    auto* table = new profileview::ShopRouterTable(
        shop, [this]() -> cloud::DocumentStore& { return cloud->documents(); }, nullptr, {});
    // Takes ownership of the table, which has no parent to delete it. The raw pointer stays in use
    // for the checks.
    std::unique_ptr<QWidget> holder(table);
    ASSERT_TRUE(spinUntil([&] { return !table->loading(); }));
    auto* err = table->findChild<profileview::CentredMessage*>(QStringLiteral("myShopsRoutersError"));
    ASSERT_NE(err, nullptr);
    // The router table uses the same title as the shop list; the detail carries the error code, so
    // the refusal can be recognised there.
    EXPECT_EQ(err->title(), QStringLiteral("The shop list could not be loaded."));
    EXPECT_TRUE(err->detail().contains(QStringLiteral("permission-denied"))) << err->detail().toStdString();
    EXPECT_TRUE(err->isError());

    MyShopsDesktopView second(deps);
    second.show();
    // A new view on the same view model has to read without a cloud account. It must show the
    // error of the query in its own area, so the test waits for that widget to appear.
    ASSERT_TRUE(spinUntil(
        [&] { return second.findChild<profileview::CentredMessage*>(QStringLiteral("myShopsError")) != nullptr; }));
    auto* shopsErr = second.findChild<profileview::CentredMessage*>(QStringLiteral("myShopsError"));
    EXPECT_EQ(shopsErr->title(), QStringLiteral("The shop list could not be loaded."));
    EXPECT_TRUE(shopsErr->detail().contains(QStringLiteral("permission-denied"))) << shopsErr->detail().toStdString();
}

} // namespace

} // namespace qm::my_shops_tests
