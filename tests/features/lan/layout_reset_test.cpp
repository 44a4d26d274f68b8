// A screen emptied and filled again: the widgets it took out leave the window
// tree at once and never outlive the screen, whose state their cells read.
#include "features/lan/api/layout_reset.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace layout_reset_tests {

TEST(LayoutReset, TakenOutWidgetsLeaveTheTreeAtOnceAndGoWithTheScreenAtTheLatest) {
    auto screen = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(screen.get());
    auto* inner = new QVBoxLayout;
    column->addLayout(inner);
    QPointer<QLabel> top = new QLabel(QStringLiteral("top"));
    QPointer<QLabel> nested = new QLabel(QStringLiteral("nested"));
    top->setObjectName(QStringLiteral("cell"));
    column->addWidget(top);
    inner->addWidget(nested);

    qm::emptyLayout(column);
    EXPECT_EQ(column->count(), 0);
    EXPECT_FALSE(screen->findChild<QLabel*>(QStringLiteral("cell"))) << "a find still meets a taken-out widget";
    ASSERT_TRUE(top && nested) << "deleted before the event loop turned";
    EXPECT_FALSE(top->isVisible());

    // The screen goes before the event loop turns: so do they.
    screen.reset();
    EXPECT_FALSE(top);
    EXPECT_FALSE(nested);
}

} // namespace layout_reset_tests
