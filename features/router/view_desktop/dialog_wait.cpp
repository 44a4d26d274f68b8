/*
 * Turns the end of a dialog into one awaitable result code, taken from whichever comes first, its
 * finished signal or its destruction.
 */
#include "features/router/view_desktop/dialog_wait.h"

#include <QCoroSignal>

#include <memory>

namespace qm::routerview {

DialogWaiter::DialogWaiter(QDialog* dialog) {
    connect(dialog, &QDialog::finished, this, [this](int r) {
        // A finished dialog is usually destroyed later as well; the flag lets ended go out once.
        if (done_) return;
        done_ = true;
        emit ended(r);
    });
    // A dialog destroyed without finishing counts as rejected, so the waiting coroutine is resumed
    // and not left hanging.
    connect(dialog, &QObject::destroyed, this, [this] {
        if (done_) return;
        done_ = true;
        emit ended(QDialog::Rejected);
    });
}

QCoro::Task<int> openAndWait(QDialog* dialog) {
    auto waiter = std::make_unique<DialogWaiter>(dialog);
    dialog->open();
    const int result = co_await qCoro(waiter.get(), &DialogWaiter::ended);
    co_return result;
}

} // namespace qm::routerview
