#pragma once

// Rests the pointer on a widget under a fake UI clock and reads the tooltip
// that shows: none just before the delay (the style's own tooltip event held
// back too), the text once it has passed.

#include "tests/support/fake_clock.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace qm::test {

inline QString toolTipAfterRest(QWidget* widget, QPoint at, FakeClock& clock, std::chrono::milliseconds delay) {
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    clock.advance(delay - std::chrono::milliseconds(1));
    EXPECT_FALSE(QToolTip::isVisible());
    QHelpEvent early(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QCoreApplication::sendEvent(widget, &early);
    EXPECT_FALSE(QToolTip::isVisible());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(QToolTip::isVisible());
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

} // namespace qm::test
