#pragma once

// A dialog that a click beside it closes: opened over a window, it stays open
// on a click on itself and ends on a click on the window beside it.

#include "core/utils/async.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <functional>
#include <optional>

namespace qm::test {

struct ClickBeside {
    bool opened = false;
    bool stayedOnItsOwnClick = false;
    bool closedBeside = false;
    // What the opener answered (true: it gave a value).
    std::optional<bool> gave;
};

namespace click_beside_detail {
inline QCoro::Task<> note(QCoro::Task<bool> opening, std::optional<bool>* out) { *out = co_await std::move(opening); }

inline QDialog* shownDialog(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
    return nullptr;
}
} // namespace click_beside_detail

// `window` must be shown and large enough for the dialog to leave its top-left
// corner free. The clicks run from the event loop: an opener may wait in a
// loop of its own until the dialog ends.
inline ClickBeside clickBeside(QWidget* window, const QString& dialogName,
                               const std::function<QCoro::Task<bool>()>& open) {
    ClickBeside out;
    auto* gave = new std::optional<bool>;
    QTimer::singleShot(0, window, [&out, window, gave, dialogName] {
        QPointer<QDialog> dialog;
        out.opened = spinUntil([&] { return (dialog = click_beside_detail::shownDialog(dialogName)) != nullptr; },
                               std::chrono::seconds(5));
        if (out.opened) {
            QTest::mouseClick(dialog.data(), Qt::LeftButton, {}, QPoint(dialog->width() / 2, 4));
            drainEvents();
            out.stayedOnItsOwnClick = dialog && dialog->isVisible();
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
            out.closedBeside = spinUntil([&] { return gave->has_value() || !dialog || !dialog->isVisible(); },
                                         std::chrono::seconds(2));
        }
        // One left open would hold the opener.
        if (dialog && dialog->isVisible()) dialog->reject();
    });
    detach(click_beside_detail::note(open(), gave), QStringLiteral("clickBeside"));
    spinUntil([&] { return gave->has_value(); }, std::chrono::seconds(10));
    out.gave = *gave;
    if (gave->has_value()) delete gave; // else the opener still holds it
    drainEvents();
    return out;
}

} // namespace qm::test
