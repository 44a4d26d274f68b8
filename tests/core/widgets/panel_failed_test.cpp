#include "core/services/log/desktop_log.h"
#include "core/widgets/focus/focus_trace.h"
#include "core/widgets/panel_failed/panel_failed.h"
#include "core/utils/app_exception.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(PanelFailed, AThrowingBuildIsLoggedAndReplacedByThePlaceholder) {
    QTemporaryDir dir;
    qm::DesktopLog::resetForTests();
    qm::DesktopLog::initIn(dir.path());
    qm::installErrorWidget();
    QWidget parent;
    QWidget* w = qm::guardedBuild([]() -> QWidget* { throw qm::AppException(QStringLiteral("no data")); }, &parent);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), QStringLiteral("panelFailed"));
    auto* text = w->findChild<QLabel*>(QStringLiteral("panelFailedText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("This panel failed to load — details in the log"));
    QFile log(qm::DesktopLog::filePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("WIDGET BUILD: no data"));

    QWidget* ok = qm::guardedBuild([] { return new QLabel(QStringLiteral("fine")); }, &parent);
    EXPECT_EQ(qobject_cast<QLabel*>(ok)->text(), QStringLiteral("fine"));
    qm::DesktopLog::resetForTests();
}

TEST(FocusTrace, SnapshotNamesTheNodeAndAtMostSixAncestors) {
    EXPECT_EQ(qm::FocusTrace::snapshot(nullptr), QStringLiteral("primary=<none>"));
    QWidget root;
    QWidget* parent = &root;
    for (int i = 0; i < 7; ++i) {
        auto* next = new QWidget(parent);
        new QVBoxLayout(next);
        parent = next;
    }
    auto* edit = new QLineEdit(parent); // eight ancestors in all
    const QString snap = qm::FocusTrace::snapshot(edit);
    EXPECT_TRUE(
        snap.startsWith(QStringLiteral("primary=QLineEdit(-) widget=QWidget hasPrimary=false canRequest=true up=[")))
        << snap.toStdString();
    EXPECT_EQ(snap.count(QStringLiteral("QWidget(-)")), 6);
}
