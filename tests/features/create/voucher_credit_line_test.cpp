#include "features/create/widgets/voucher_credit_line.h"

#include <QAccessible>
#include <QAccessibleActionInterface>

#include <gtest/gtest.h>

namespace qm {
namespace voucher_credit_line_tests {

// With a tap action the line is a button to assistive tools, and pressing it
// there runs the action; without one it is announced as nothing to press.
TEST(VoucherCreditLine, TappableLineIsAnnouncedAsAButtonThatPresses) {
    struct Case {
        const char* name;
        bool firstTappable;
        bool thenTappable;
    };
    const Case cases[] = {
        {"tappable", true, true},
        {"not tappable", false, false},
        {"tap action given later", false, true},
        {"tap action taken away", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int taps = 0;
        VoucherCreditLine line;
        const auto tap = [&taps] { ++taps; };
        line.setValues(500, 100, c.firstTappable ? std::function<void()>(tap) : std::function<void()>());
        QAccessibleInterface* before = QAccessible::queryAccessibleInterface(&line);
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(before->role() == QAccessible::Button, c.firstTappable);
        line.setValues(500, 800, c.thenTappable ? std::function<void()>(tap) : std::function<void()>());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&line);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role() == QAccessible::Button, c.thenTappable);
        EXPECT_EQ(a->text(QAccessible::Name), line.text());
        QAccessibleActionInterface* actions = a->actionInterface();
        const bool pressable = actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(pressable, c.thenTappable);
        if (pressable) actions->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(taps, c.thenTappable ? 1 : 0);
    }
}

} // namespace voucher_credit_line_tests
} // namespace qm
