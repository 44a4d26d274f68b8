// The port name rules and texts, and the desktop "Port name" dialog offscreen.
#include "core/services/router/interface_comment_service.h"
#include "core/utils/app_exception.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ports/port_name_edit.h"
#include "core/widgets/ports/port_name_dialog.h"
#include "l10n/app_localizations.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qm::port_name_dialog_test {
namespace {

// Looks the English texts up directly, so the rule tests don't depend on the locale currently set.
const AppLocalizations& en() { return AppLocalizations::lookup(QStringLiteral("en")); }

TEST(PortNameEdit, TheRulesAndTheCounter) {
    const QString forty = QString(40, QLatin1Char('a'));
    // Each of these characters takes two UTF-16 units, so the string's size() is 80 while the
    // counter must say 40.
    const QString emoji40 = QString::fromUcs4(std::u32string(40, U'\U0001F600').c_str());
    // The counter works on the tidied name: outer whitespace dropped, inner runs of spaces reduced
    // to one. "  Room   12 " becomes "Room 12", which gives 7. Tabs at the ends are trimmed in the
    // same way, but a tab inside the name is a problem. Too long a name reports its count, while
    // forbidden characters are listed in the problem text. An empty name is allowed.
    const struct {
        QString text;
        QString counter;
        std::optional<QString> problem;
    } cases[] = {
        {QStringLiteral("  Room   12 "), QStringLiteral("7/40"), std::nullopt},
        {forty, QStringLiteral("40/40"), std::nullopt},
        {emoji40, QStringLiteral("40/40"), std::nullopt}, // code points, not UTF-16 units
        {forty + QLatin1Char('b'), QStringLiteral("41/40"), QStringLiteral("invalid: 41/40")},
        {QStringLiteral("a\"b\\c"), QStringLiteral("5/40"), QStringLiteral("invalid: \" \\")},
        {QStringLiteral("back\\slash"), QStringLiteral("10/40"), QStringLiteral("invalid: \\")},
        {QStringLiteral("tab\tinside"), QStringLiteral("10/40"), QStringLiteral("invalid")},
        {QStringLiteral("\ttabs at the ends\t"), QStringLiteral("16/40"), std::nullopt},
        {QString(), QStringLiteral("0/40"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(PortNameEdit::counter(c.text), c.counter);
        EXPECT_EQ(PortNameEdit::problem(en(), c.text), c.problem);
    }
}

TEST(PortNameEdit, NoOpsRefusalsAndFailures) {
    // The two spaces inside show that the initial text is only trimmed, while isNoOp compares with
    // inner whitespace collapsed too. "Room 2" and "Room\t2" therefore both count as unchanged.
    const PortNameEdit named(QStringLiteral("ether2"), QStringLiteral(" Room  2 "));
    EXPECT_EQ(named.initialText(), QStringLiteral("Room  2"));
    EXPECT_TRUE(named.isNoOp(QStringLiteral("Room 2")));
    EXPECT_TRUE(named.isNoOp(QStringLiteral("  Room\t2")));
    // Emptying the field of a named port is a real change and must not be skipped.
    EXPECT_FALSE(named.isNoOp(QString()));
    const PortNameEdit unnamed(QStringLiteral("ether3"), std::nullopt);
    EXPECT_EQ(unnamed.initialText(), QString());
    // For a port without a name, blank input equals what is there already.
    EXPECT_TRUE(unnamed.isNoOp(QStringLiteral("  ")));

    // refused() gives a text for errors that concern this port or this name. For the others, a
    // denial or a router failure, it returns nullopt.
    const struct {
        std::exception_ptr error;
        std::optional<QString> refused;
    } cases[] = {
        {std::make_exception_ptr(PortIsBridge(QStringLiteral("bridge"))), QStringLiteral("Locked")},
        {std::make_exception_ptr(PortCommentStamped(QStringLiteral("ether2"), QStringLiteral("[qm] x"))),
         QStringLiteral("Managed by Quillmeade")},
        {std::make_exception_ptr(PortCommentInvalid(QStringLiteral("longer than 40 characters"))),
         QStringLiteral("invalid")},
        {std::make_exception_ptr(PortNameDenied()), std::nullopt},
        {std::make_exception_ptr(AppException(QStringLiteral("failure: no such item"), FailureKind::routerTrap)),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PortNameEdit::refused(en(), c.error), c.refused);
    EXPECT_TRUE(PortNameEdit::failed(en(), std::make_exception_ptr(AppException(QStringLiteral("failure: busy"))))
                    .startsWith(QLatin1String("Could not save: ")));
}

// What the dialog's save step saw and how it answers.
struct SaveStep {
    // Names in the order the dialog passed them on, including those whose save then failed.
    QStringList names;
    // Null lets the save succeed. The value stays set until a test changes it.
    std::exception_ptr failure;
};

// The name is recorded before any failure is thrown, so a refused attempt still shows up in names.
// It is taken by value because a coroutine keeps its own copy of such parameters, and the caller's
// string may be gone by the time it runs.
QCoro::Task<> fakeSave(SaveStep* step, QString name) {
    step->names << name;
    if (step->failure) std::rethrow_exception(step->failure);
    co_return;
}

// open() shows the dialog over the context widget, with fakeSave behind its Save button, and
// returns while the dialog is still up. A test then works the dialog through type() and save(),
// reads it with part() and error(), and finds the result in the returned outcome once the dialog
// has closed.
class PortNameDialog : public ::testing::Test {
protected:
    void SetUp() override {
        LocaleController::instance().setLocale(QStringLiteral("en"));
        context.resize(600, 400);
        context.show();
    }
    // Dialogs still open are deleted here, before the fixture's context and step, which they use,
    // are destroyed.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) delete w;
        test::drainEvents();
    }

    // The outcome's done flag stays false as long as the dialog is open; its value tells whether a
    // name was saved. The save callback points at the fixture's step, so changes to step.failure
    // take effect at the next save.
    std::shared_ptr<test::TaskOutcome<bool>> open(std::optional<QString> current) {
        SaveStep* s = &step;
        PortNameSave save = [s](QString name) { return fakeSave(s, name); };
        auto out = test::capture(
            showPortNameDesktopDialog(&context, std::move(current), QStringLiteral("ether2"), std::move(save)));
        test::drainEvents();
        return out;
    }

    // Hidden dialogs are skipped, so null means that no port name dialog is on screen.
    QDialog* dialog() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w);
                d && d->objectName() == QLatin1String("portNameDialog") && d->isVisible())
                return d;
        return nullptr;
    }
    // Null when the dialog is closed or has no such child. type() and save() use the result
    // unchecked, so they need an open dialog.
    template <typename T = QWidget>
    T* part(const char* name) const {
        return dialog() ? dialog()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // setText replaces the whole text and emits textChanged but not textEdited, so the dialog's
    // live checks must hang on the former to be seen here.
    void type(const QString& text) {
        part<QLineEdit>("portNameField")->setText(text);
        test::drainEvents();
    }
    // click() does nothing on a disabled button, so this acts as a user's click would.
    void save() {
        part<QPushButton>("portNameSave")->click();
        test::drainEvents();
    }
    // A hidden label reads as no error, even if old text is still in it. Visibility is asked
    // relative to the dialog, so it doesn't depend on the windows around it.
    QString error() const {
        auto* label = part<QLabel>("portNameError");
        return label && label->isVisibleTo(dialog()) ? label->text() : QString();
    }

    QWidget context;
    SaveStep step;
};

TEST_F(PortNameDialog, ASavedNameClosesWithTrueAndAToast) {
    auto out = open(QStringLiteral("Room 2"));
    ASSERT_TRUE(dialog());
    EXPECT_EQ(part<QLineEdit>("portNameField")->text(), QStringLiteral("Room 2"));
    EXPECT_EQ(part<QLineEdit>("portNameField")->placeholderText(), QStringLiteral("ether2"));
    EXPECT_EQ(part<QLabel>("portNameCounter")->text(), QStringLiteral("6/40"));
    type(QStringLiteral("  Front   desk "));
    // "Front desk" is counted, 10 characters, not the 15 that were typed.
    EXPECT_EQ(part<QLabel>("portNameCounter")->text(), QStringLiteral("10/40"));
    save();
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    EXPECT_TRUE(out->value.value_or(false));
    // The save step receives the text exactly as typed. The tidying seen in the counter is not
    // applied before the hand-over.
    EXPECT_EQ(step.names, QStringList{QStringLiteral("  Front   desk ")});
    ASSERT_TRUE(currentAppToast());
    EXPECT_EQ(currentAppToast()->text(), QStringLiteral("Saved."));
}

TEST_F(PortNameDialog, AnUnchangedNameClosesWithFalseAndWritesNothing) {
    // Both entries tidy to "Room 2", as does the current name with its leading space, so Save
    // closes the dialog without calling the save step.
    for (const auto& typed : {QStringLiteral("Room   2 "), QStringLiteral("Room 2")}) {
        auto out = open(QStringLiteral(" Room 2"));
        type(typed);
        save();
        ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
        // Falling back to true makes a missing value fail the check instead of passing as false.
        EXPECT_FALSE(out->value.value_or(true));
    }
    auto cancelled = open(std::nullopt);
    part<QPushButton>("portNameCancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return cancelled->done; }));
    EXPECT_FALSE(cancelled->value.value_or(true));
    // Covers the unchanged names and the cancelled dialog together, since step is shared by them.
    EXPECT_TRUE(step.names.isEmpty());
}

TEST_F(PortNameDialog, ProblemsShowWhileTypingAndAreNotSent) {
    auto out = open(std::nullopt);
    EXPECT_EQ(error(), QString());
    // One character over the limit of 40.
    type(QString(41, QLatin1Char('x')));
    EXPECT_EQ(error(), QStringLiteral("invalid: 41/40"));
    // Saving with a problem neither clears the message nor reaches the save step.
    save();
    EXPECT_EQ(error(), QStringLiteral("invalid: 41/40"));
    type(QStringLiteral("a\"b"));
    EXPECT_EQ(error(), QStringLiteral("invalid: \""));
    save();
    EXPECT_TRUE(step.names.isEmpty());
    EXPECT_TRUE(dialog());
    // A valid text removes the message at once, without another attempt to save.
    type(QStringLiteral("ok"));
    EXPECT_EQ(error(), QString());
    // Nothing so far has closed the dialog, so its flow must still be waiting.
    EXPECT_FALSE(out->done);
}

TEST_F(PortNameDialog, RefusalsStayInTheDialogAndOtherFailuresAreToasts) {
    // An empty error means the label must stay hidden; an empty toast means that row does not
    // check for one.
    const struct {
        std::exception_ptr failure;
        QString error;
        QString toast;
    } cases[] = {
        {std::make_exception_ptr(PortIsBridge(QStringLiteral("ether2"))), QStringLiteral("Locked"), {}},
        {std::make_exception_ptr(PortCommentStamped(QStringLiteral("ether2"), QStringLiteral("Quillmeade WAN"))),
         QStringLiteral("Managed by Quillmeade"),
         {}},
        {std::make_exception_ptr(AppException(QStringLiteral("failure: device busy"), FailureKind::routerTrap)),
         {},
         QStringLiteral("Could not save: ")},
    };
    for (const auto& c : cases) {
        step.failure = c.failure;
        auto out = open(std::nullopt);
        type(QStringLiteral("Room 9"));
        save();
        // The Save button being enabled again is taken as the sign that the attempt is over. The
        // outcome can't serve for that, as the dialog stays open after a failure.
        ASSERT_TRUE(test::spinUntil([&] { return part<QPushButton>("portNameSave")->isEnabled(); }));
        EXPECT_FALSE(out->done) << "the dialog stays open";
        EXPECT_EQ(error(), c.error);
        // The typed name must survive a failure, so the user can correct it or try again.
        EXPECT_EQ(part<QLineEdit>("portNameField")->text(), QStringLiteral("Room 9"));
        if (!c.toast.isEmpty()) {
            ASSERT_TRUE(currentAppToast());
            EXPECT_TRUE(currentAppToast()->text().startsWith(c.toast)) << currentAppToast()->text().toStdString();
        }
        // A later edit replaces the refusal with the live judgement.
        type(QStringLiteral("Room 10"));
        EXPECT_EQ(error(), QString());
        // Destroying the dialog without Save or Cancel must still end the flow, with false. It
        // also clears the screen, so the next round's dialog() finds the new one.
        delete dialog();
        ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
        EXPECT_FALSE(out->value.value_or(true));
    }
}

} // namespace
} // namespace qm::port_name_dialog_test
