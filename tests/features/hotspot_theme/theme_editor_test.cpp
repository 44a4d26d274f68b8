// The theme editor, its library and its colour picker, offscreen.
#include "features/hotspot_theme/view_desktop/hotspot_theme_desktop_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/services/prefs/preferences_store.h"
#include "core/widgets/toast/app_toast.h"
#include "features/hotspot_theme/view_desktop/theme_dialogs.h"
#include "core/services/ssh/ssh_session.h"
#include "l10n/app_localizations.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <QDialog>

#include <gtest/gtest.h>

namespace qm {
namespace theme_editor_tests {

// A router's files in memory; every call is answered at once.
class MemoryTransport final : public ThemeUploadTransport {
public:
    // Borrowed, not owned. The map belongs to the fixture, so uploaded files can still be read
    // after a session and its transport are gone, and a later session finds them again.
    QMap<QString, QByteArray>* files;
    explicit MemoryTransport(QMap<QString, QByteArray>* f) : files(f) {}
    QCoro::Task<> run(QString) override { co_return; }
    QCoro::Task<QByteArray> readFile(QString path) override {
        // The body has co_return, so it is a coroutine: this throw reaches the caller when the
        // task is awaited, not at the call itself.
        if (!files->contains(path)) throw ThemeUploadException(QStringLiteral("no such file"));
        co_return files->value(path);
    }
    QCoro::Task<> writeFile(QString path, QByteArray bytes) override {
        files->insert(path, bytes);
        co_return;
    }
    // A missing path gives nullopt and an empty file gives 0, so the two can be told apart.
    QCoro::Task<std::optional<qint64>> sizeOf(QString path) override {
        if (!files->contains(path)) co_return std::nullopt;
        co_return files->value(path).size();
    }
    // Not a coroutine itself: it hands on the task of sizeOf, which takes its own copy of path.
    QCoro::Task<std::optional<qint64>> statOrNull(QString path) override { return sizeOf(path); }
    QCoro::Task<QStringList> listRoot() override { co_return QStringList{}; }
    QCoro::Task<QStringList> listDir(QString) override { co_return QStringList{}; }
    QCoro::Task<> mkdir(QString) override { co_return; }
    QCoro::Task<> remove(QString path) override {
        files->remove(path);
        co_return;
    }
    QCoro::Task<> removeOrThrow(QString path) override { return remove(path); }
    void close() override {}
};

// Each test runs a real view model over in-memory seams, with a real preferences file in a
// temporary folder. SetUp builds the view model, and a test calls open() when it wants the widget.
// Members are destroyed in reverse order of declaration, so the editor goes before the view model,
// and that before the preferences, the folder and the clock. Keep that order when adding fields.
class ThemeEditor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        prefs = std::make_unique<PreferencesStore>(home.path() + QStringLiteral("/prefs.json"));
        // The lambdas capture this and read the fixture's fields when they are called, not when
        // they are built. A test can therefore change router, refuse, routerKey or picked after
        // SetUp and the next call sees the new value.
        HotspotThemeDeps d;
        d.clock = &clock;
        d.prefs = [this] { return prefs.get(); };
        d.selectedRouter = [this] { return router; };
        d.openSession =
            [this](RouterModel r,
                   std::function<void(ThemeUploadStep)> onStep) -> QCoro::Task<std::unique_ptr<ThemeUploadTransport>> {
            // Tested before the host key, so with both set the session fails as unreachable and
            // not as a key mismatch.
            if (refuse) throw ThemeUploadException(QStringLiteral("Router unreachable at 192.168.88.1: refused"));
            // Both sides are optionals: with routerKey set, a record that holds no key differs too
            // and is reported with an empty kept key. With routerKey unset nothing is compared.
            if (routerKey && r.sshHostKey != routerKey)
                throw SshHostKeyMismatch(QStringLiteral("The router's SSH host key has changed"),
                                         r.sshHostKey.value_or(QString()), *routerKey);
            // Calling an empty std::function would throw, hence the test. This one report is where
            // the "Signing in to the router" label in the overlay test comes from.
            if (onStep) onStep(ThemeUploadStep::authenticating);
            co_return std::make_unique<MemoryTransport>(&files);
        };
        // An unset picked comes back as nullopt, which stands for a picker the user cancelled.
        d.pickImage = [this]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> p = picked;
            co_return p;
        };
        // Only notes the id and the key, as in "r1=SHA256:after-reset". The fixture's router keeps
        // its old key, so a retry gets past openSession only if the record handed to it already
        // carries the new one.
        d.trustHostKey = [this](RouterModel r, QString seen) -> QCoro::Task<> {
            trusted << r.id + QLatin1Char('=') + seen;
            co_return;
        };
        vm = std::make_unique<HotspotThemeViewModel>(std::move(d));
    }
    // The editor was built on *vm and on lambdas that use this fixture, so it is destroyed while
    // all of them are still alive.
    void TearDown() override { editor.reset(); }

    // Builds and shows a new editor over the same view model, so state from an earlier open() in
    // the same test carries over. The flag is captured by value because the lambda outlives this
    // call.
    void open(bool administersRouters = false) {
        HotspotThemeDesktopView::Seams s;
        s.administersRouters = [administersRouters] { return administersRouters; };
        // Agrees at once and keeps only the title, so a test can check how the router was named in
        // the question.
        s.confirmApply = [this](QWidget*, QString title, QString) -> QCoro::Task<bool> {
            asked << title;
            co_return true;
        };
        // An unset typedName is a cancelled name dialog; a set one is handed back untrimmed.
        s.askName = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> n = typedName;
            co_return n;
        };
        editor = std::make_unique<HotspotThemeDesktopView>(
            *vm, [this] { return router; }, s);
        editor->resize(1280, 760);
        editor->show();
    }
    // Looks through the whole widget tree below the editor and gives null when no child has both
    // the type and the name. Tests use that null to show that a field is gone.
    template <class T>
    T* find(const QString& name) {
        return editor->findChild<T*>(name);
    }
    // Leaves the name and the SSH key unset; tests that depend on them fill them in.
    static RouterModel record() {
        RouterModel r;
        r.id = QStringLiteral("r1");
        r.routerIp = QStringLiteral("192.168.88.1");
        return r;
    }
    // Empty while no toast is up, so the waiting predicates can poll it without a null check.
    static QString toastText() { return currentAppToast() ? currentAppToast()->text() : QString(); }

    FakeClock clock;
    QTemporaryDir home;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<HotspotThemeViewModel> vm;
    std::unique_ptr<HotspotThemeDesktopView> editor;
    // Unset means no router is selected. This is a plain value that signals nothing when it
    // changes.
    std::optional<RouterModel> router;
    std::optional<QString> picked;
    std::optional<QString> typedName;
    // Shared by all sessions of a test and filled by MemoryTransport::writeFile; an empty map
    // shows that nothing was uploaded.
    QMap<QString, QByteArray> files;
    QStringList asked;
    QStringList trusted;
    // The key the router answers with; none: not checked.
    std::optional<QString> routerKey;
    // Read at each openSession, so it can be switched on between two applies.
    bool refuse = false;
};

TEST_F(ThemeEditor, UnderMyanmarThePanelTitleIsMyanmar) {
    // The locale controller is one for the whole process. Setting English back in a destructor
    // also covers a test that returns early, so later tests still find English texts.
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    LocaleController::instance().setLocale(QStringLiteral("my"));
    open();
    QStringList shown;
    // isVisibleTo asks whether a label would show if the editor did, so labels on hidden panels
    // are left out whatever state the window itself is in.
    for (auto* l : editor->findChildren<QLabel*>())
        if (l->isVisibleTo(editor.get())) shown << l->text();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("သီမ်း ပြင်ဆင်ရန်"))) << shown.join('|').toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Theme Editor")));
}

TEST_F(ThemeEditor, ThePhotoHintSaysPicturesAreStoredAsTheAndroidAppDoes) {
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    struct Case {
        const char* locale;
        const char* hint;
    };
    for (const Case& c :
         {Case{"en", "Images are resized to 1080px on the short side and saved as JPEG, the same as the Android app."},
          Case{"my", "ပုံများကို တိုသောဘက်တွင် 1080px ဖြစ်အောင် ချုံ့ပြီး Android အက်ပ်ကဲ့သို့ပင် JPEG အဖြစ် သိမ်းသည်။"}}) {
        LocaleController::instance().setLocale(QString::fromLatin1(c.locale));
        // Opened after the locale is set, so the texts are built in that language; the reset at
        // the end of the pass removes this editor before the next locale comes.
        open();
        QStringList shown;
        for (auto* l : editor->findChildren<QLabel*>())
            if (l->isVisibleTo(editor.get())) shown << l->text();
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.hint))) << c.locale << ": " << shown.join('|').toStdString();
        editor.reset();
    }
}

TEST_F(ThemeEditor, ApplyWaitsForAssetsAndARouter) {
    router = record();
    open();
    auto* apply = find<QPushButton>(QStringLiteral("themeApplyButton"));
    ASSERT_TRUE(apply);
    // No event loop has been run by the test since open(), so this sees the state before the
    // assets arrive.
    EXPECT_FALSE(apply->isEnabled()) << "no assets yet";
    EXPECT_EQ(editor->findChild<ThemePreviewSurface*>()->loads(), 0) << "no page before the assets";
    ASSERT_TRUE(test::spinUntil([this] { return vm->assetsLoaded() && !vm->isLoading(); }));
    EXPECT_TRUE(apply->isEnabled());
    router.reset();
    // Resetting router tells nobody. The empty edit changes no setting but makes the editor look
    // again at whether there is a router.
    vm->edit({});
    EXPECT_FALSE(apply->isEnabled()) << "no router";
}

TEST_F(ThemeEditor, TheOverlayFollowsTheStepsAndBothToastsShow) {
    router = record();
    // With an empty name the question has to fall back to the address, which is checked below.
    router->name = QString();
    open();
    ASSERT_TRUE(test::spinUntil([this] { return vm->assetsLoaded() && !vm->isLoading(); }));
    auto* overlay = find<QWidget>(QStringLiteral("themeApplyOverlay"));
    auto* label = find<QLabel>(QStringLiteral("themeApplyStep"));
    QStringList labels;
    // Qt runs slots in the order they were connected, so an editor slot connected earlier has
    // already updated the label here. A label is kept only when it differs from the last one, so
    // several changes within one step count once.
    QObject::connect(vm.get(), &HotspotThemeViewModel::changed, editor.get(), [&] {
        if (overlay->isVisible() && (labels.isEmpty() || labels.last() != label->text())) labels << label->text();
    });
    QTest::mouseClick(find<QPushButton>(QStringLiteral("themeApplyButton")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([] { return toastText().startsWith(QStringLiteral("Theme applied")); }));
    EXPECT_EQ(asked, QStringList{QStringLiteral("Apply this theme to 192.168.88.1?")}) << "named by its address";
    EXPECT_EQ(toastText(), QStringLiteral("Theme applied. The router serves it from quillmeade-theme."));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Connecting"), QStringLiteral("Signing in to the router"),
                                   QStringLiteral("Building the pages"), QStringLiteral("Creating folders"),
                                   QStringLiteral("Uploading pages"), QStringLiteral("Uploading scripts"),
                                   QStringLiteral("Verifying the upload"), QStringLiteral("Removing the old theme"),
                                   QStringLiteral("Pointing the hotspot at it")}));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(files.contains(QStringLiteral("quillmeade-theme/login.html")));

    // The same editor is used again: openSession now throws before a transport exists, and the
    // exception's text must follow "Apply failed: " unaltered.
    refuse = true;
    QTest::mouseClick(find<QPushButton>(QStringLiteral("themeApplyButton")), Qt::LeftButton);
    // The toast of the first apply may still be showing, so the wait is for the new prefix and not
    // for just any toast.
    ASSERT_TRUE(test::spinUntil([] { return toastText().startsWith(QStringLiteral("Apply failed")); }));
    EXPECT_EQ(toastText(), QStringLiteral("Apply failed: Router unreachable at 192.168.88.1: refused"));
}

TEST_F(ThemeEditor, AChangedRouterKeyShowsBothKeysAndOnlyAnAdministratorTrustsItAndRetries) {
    for (const bool admin : {false, true}) {
        SCOPED_TRACE(admin ? "admin" : "member");
        router = record();
        // The kept key differs from the one the router answers with, so openSession throws
        // SshHostKeyMismatch in both passes.
        router->sshHostKey = QStringLiteral("SHA256:kept");
        routerKey = QStringLiteral("SHA256:after-reset");
        // The fixture lives through both passes, so what the first one recorded must not count in
        // the second.
        files.clear();
        trusted.clear();
        open(admin);
        ASSERT_TRUE(test::spinUntil([this] { return vm->assetsLoaded() && !vm->isLoading(); }));
        QTest::mouseClick(find<QPushButton>(QStringLiteral("themeApplyButton")), Qt::LeftButton);
        QDialog* dialog = nullptr;
        // The predicate assigns as it tests, so dialog holds the found widget once the wait
        // succeeds.
        ASSERT_TRUE(test::spinUntil(
            [&] { return (dialog = editor->findChild<QDialog*>(QStringLiteral("hostKeyChangedDialog"))); }));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("hostKeyKept"))->text(), QStringLiteral("SHA256:kept"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("hostKeyNew"))->text(),
                  QStringLiteral("SHA256:after-reset"));
        auto* trust = dialog->findChild<QPushButton*>(QStringLiteral("hostKeyTrust"));
        // For a member the button does not exist at all, rather than being there but disabled.
        EXPECT_EQ(trust != nullptr, admin);
        if (!admin) {
            dialog->findChild<QPushButton*>(QStringLiteral("hostKeyClose"))->click();
            // Gives work queued by the closing time to run; otherwise the two empty checks could
            // pass just because nothing had happened yet.
            test::drainEvents();
            EXPECT_TRUE(trusted.isEmpty());
            EXPECT_TRUE(files.isEmpty()) << "nothing uploaded";
            editor.reset();
            continue;
        }
        // One click has to store the key and apply again: the test does not press Apply a second
        // time, yet waits for the success toast.
        trust->click();
        ASSERT_TRUE(test::spinUntil([] { return toastText().startsWith(QStringLiteral("Theme applied")); }));
        EXPECT_EQ(trusted, QStringList{QStringLiteral("r1=SHA256:after-reset")});
        EXPECT_TRUE(files.contains(QStringLiteral("quillmeade-theme/login.html")));
    }
}

TEST_F(ThemeEditor, TwentyPriceRowsAtMostAndFieldsFollowTheRows) {
    open();
    ASSERT_TRUE(test::spinUntil([this] { return vm->assetsLoaded() && !vm->isLoading(); }));
    HotspotThemeChanges c;
    c.showPriceList = true;
    QList<PriceRow> rows;
    // Nineteen rows, "Plan 0" to "Plan 18" with "0 Ks" to "18 Ks": one short of the limit, so a
    // single click reaches it. The added row gets index 19.
    for (int i = 0; i < 19; ++i) rows << PriceRow{QStringLiteral("Plan %1").arg(i), QStringLiteral("%1 Ks").arg(i)};
    c.priceRows = rows;
    vm->edit(c);
    auto* add = find<QPushButton>(QStringLiteral("themeAddRow"));
    ASSERT_TRUE(add && add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(vm->config().priceRows.size(), 20);
    EXPECT_FALSE(add->isEnabled()) << "twenty is the most";
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("themeRowPlan:19")));

    // Taking out row 1 moves "Plan 2" to index 1, the "18 Ks" price from 18 to 17 and the added
    // row from 19 to 18, which leaves index 19 without fields.
    QTest::mouseClick(find<QPushButton>(QStringLiteral("themeRowRemove:1")), Qt::LeftButton);
    EXPECT_TRUE(add->isEnabled());
    QApplication::processEvents();
    // A widget released with deleteLater stays findable until its DeferredDelete event is
    // delivered, and processEvents does not promise that. Without this line the removed pair could
    // still turn up.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("themeRowPlan:1"))->text(), QStringLiteral("Plan 2"))
        << "the rows below moved up";
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("themeRowPrice:17"))->text(), QStringLiteral("18 Ks"));
    EXPECT_FALSE(find<QLineEdit>(QStringLiteral("themeRowPlan:19"))) << "the last pair is gone";
}

TEST_F(ThemeEditor, TypingKeepsTheCaret) {
    open();
    ASSERT_TRUE(test::spinUntil([this] { return vm->assetsLoaded() && !vm->isLoading(); }));
    auto* shop = find<QLineEdit>(QStringLiteral("themeShopName"));
    ASSERT_EQ(shop->text(), QStringLiteral("Wifi Shop"));
    shop->setFocus();
    // The caret stands after "Wifi", so two typed letters must leave it at 6. Writing the whole
    // text back with setText would throw it to the end, and Y or later letters would land in the
    // wrong place.
    shop->setCursorPosition(4);
    QTest::keyClicks(shop, QStringLiteral("XY"));
    QApplication::processEvents();
    EXPECT_EQ(vm->config().shopName, QStringLiteral("WifiXY Shop"));
    EXPECT_EQ(shop->cursorPosition(), 6);

    HotspotThemeChanges c;
    c.showPriceList = true;
    c.priceRows = QList<PriceRow>{PriceRow{QStringLiteral("1 Day"), QStringLiteral("500 Ks")}};
    vm->edit(c);
    auto* plan = find<QLineEdit>(QStringLiteral("themeRowPlan:0"));
    plan->setFocus();
    // Between "1" and " Day": typing 0 gives "10 Day" with the caret at 2. The pointer is used
    // again after the edit, so the row's field must be kept and not replaced by a new one.
    plan->setCursorPosition(1);
    QTest::keyClicks(plan, QStringLiteral("0"));
    QApplication::processEvents();
    EXPECT_EQ(vm->config().priceRows.value(0).label, QStringLiteral("10 Day"));
    EXPECT_EQ(plan->cursorPosition(), 2);
}

TEST_F(ThemeEditor, ACancelledPhotoLeavesTheSwitchOffAndAnEmptyOneToasts) {
    open();
    ASSERT_TRUE(test::spinUntil([this] { return vm->assetsLoaded() && !vm->isLoading(); }));
    auto* photo = find<QCheckBox>(QStringLiteral("themeUsePhoto"));
    // picked is still unset, so the click below is a cancelled choice. An unchanged revision shows
    // that the configuration was not touched, not even switched on and off again.
    const int revision = vm->revision();
    photo->click();
    ASSERT_TRUE(test::spinUntil([this] { return !vm->isPicking(); }));
    EXPECT_FALSE(photo->isChecked());
    EXPECT_FALSE(vm->config().useBackgroundPhoto);
    EXPECT_EQ(vm->revision(), revision);

    // Opening for writing and closing at once leaves a file of zero bytes, which exists but has
    // nothing to use as a picture.
    QFile empty(home.path() + QStringLiteral("/empty.png"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    picked = empty.fileName();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("themeLogoChoose")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([] { return toastText() == QStringLiteral("That file is empty."); }));
}

TEST_F(ThemeEditor, ABlankNameSavesNothingAndANameSavesTwice) {
    open();
    ASSERT_TRUE(test::spinUntil([this] { return vm->assetsLoaded() && !vm->isLoading(); }));
    // Only spaces, so nothing is left after trimming and no theme may be stored.
    typedName = QStringLiteral("   ");
    QTest::mouseClick(find<QPushButton>(QStringLiteral("themeSaveButton")), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(vm->customThemes().isEmpty());
    typedName = QStringLiteral(" Night ");
    QTest::mouseClick(find<QPushButton>(QStringLiteral("themeSaveButton")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([] { return toastText() == QStringLiteral("Theme saved"); }));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("themeSaveButton")), Qt::LeftButton);
    // Waits for the count, because the toast of the first save has the same text and would end the
    // wait too early. Saving under a used name adds a second entry and does not replace the first.
    ASSERT_TRUE(test::spinUntil([this] { return vm->customThemes().size() == 2; }));
    EXPECT_EQ(vm->customThemes().value(1).value(QStringLiteral("name")).toString(), QStringLiteral("Night"));
}

TEST_F(ThemeEditor, TheLibraryDeletesAndKeepsItsPlace) {
    // There is no editor in this test to start the loading, so the view model is initialised by
    // hand before a theme is saved.
    test::run(vm->init());
    test::run(vm->saveCustomTheme(QStringLiteral("Mine")));
    ThemeLibraryDialog d(*vm);
    int askedDelete = 0;
    bool answer = false;
    // Captures answer by reference, so the same question refuses the first click and agrees to the
    // second.
    d.setDeleteQuestion([&](QWidget*, QString name) -> QCoro::Task<bool> {
        ++askedDelete;
        EXPECT_EQ(name, QStringLiteral("Mine"));
        co_return answer;
    });
    d.show();
    // The only tool button belongs to the one saved theme.
    EXPECT_EQ(d.findChildren<QToolButton*>().size(), 1) << "presets have no close mark";
    EXPECT_TRUE(d.findChild<QPushButton*>(QStringLiteral("themePreset:9")));
    EXPECT_FALSE(d.findChild<QLabel*>(QStringLiteral("themeNoSaved")));
    d.findChild<QToolButton*>(QStringLiteral("themeDelete:0"))->click();
    QApplication::processEvents();
    EXPECT_EQ(vm->customThemes().size(), 1) << "a refused delete keeps it";
    answer = true;
    d.findChild<QToolButton*>(QStringLiteral("themeDelete:0"))->click();
    // The delete finishes asynchronously, so the wait is for the label that stands in for an empty
    // list of saved themes.
    ASSERT_TRUE(test::spinUntil([&] { return d.findChild<QLabel*>(QStringLiteral("themeNoSaved")) != nullptr; }));
    EXPECT_EQ(askedDelete, 2);
    EXPECT_TRUE(vm->customThemes().isEmpty());
    EXPECT_TRUE(d.isVisible()) << "the library stays open";
    d.findChild<QPushButton*>(QStringLiteral("themePreset:0"))->click();
    ASSERT_TRUE(d.chosen().has_value());
    EXPECT_EQ(d.chosen()->value(QStringLiteral("name")), kPresetThemes().first().value(QStringLiteral("name")));
}

TEST(ThemeColourPicker, MarksOnlyTheCurrentColourAndHandsBackTheSwatch) {
    const ThemeSwatch first = swatchesIn(QStringLiteral("Standard")).first();
    ThemeColourPickerDialog d(first.color);
    int marked = 0;
    // The dialog marks the tile of the colour it was opened with through the dynamic property
    // "current", so the count does not depend on styling.
    for (QPushButton* tile : d.findChildren<QPushButton*>())
        if (tile->property("current").toBool()) ++marked;
    EXPECT_EQ(marked, 1);
    {
        // Under the app's look a tile is a light card with a grey outline,
        // not a filled button: a white swatch's name must stay readable.
        d.setStyleSheet(DesktopTheme::styleSheet());
        d.show();
        QApplication::processEvents();
        // The second swatch, because the first is the current colour and may be drawn with a mark
        // of its own.
        auto* other = d.findChild<QPushButton*>(QStringLiteral("themeSwatch:") +
                                                swatchesIn(QStringLiteral("Standard")).at(1).name);
        ASSERT_TRUE(other);
        const QImage img = other->grab().toImage();
        // Taken 8 pixels in from the right edge at half height, past the outline, where the card's
        // own background shows.
        const QColor inside = img.pixelColor(img.width() - 8, img.height() / 2);
        EXPECT_EQ(inside.rgb(), DesktopTheme::surface.rgb()) << inside.name().toStdString();
        const QColor edge = img.pixelColor(img.width() / 2, 0);
        EXPECT_NE(edge.rgb(), DesktopTheme::accent.rgb());
        d.hide();
    }
    d.findChild<QPushButton*>(QStringLiteral("themeSwatch:") + first.name)->click();
    ASSERT_TRUE(d.chosen().has_value());
    EXPECT_EQ(d.chosen()->color, first.color);

    // No swatch has this colour, so no tile may be marked. fromRgba reads alpha from the top byte:
    // FF is opaque and the rest gives "#123457", the text the field must show after "Custom".
    ThemeColourPickerDialog custom(QColor::fromRgba(0xFF123457));
    for (QPushButton* tile : custom.findChildren<QPushButton*>()) EXPECT_FALSE(tile->property("current").toBool());
    ThemeColourField field(QStringLiteral("f"));
    field.show(QColor::fromRgba(0xFF123457), std::nullopt);
    EXPECT_TRUE(field.text().startsWith(QStringLiteral("Custom"))) << field.text().toStdString();
    EXPECT_TRUE(field.text().contains(QStringLiteral("#123457")));
}

} // namespace theme_editor_tests
} // namespace qm
