#include "core/widgets/dialogs/dialog_wait.h"

#include <QCoroSignal>

#include <memory>

namespace qm {

DialogEndRelay::DialogEndRelay(QDialog* dialog) {
    connect(dialog, &QDialog::finished, this, [this](int r) {
        if (done_) return;
        done_ = true;
        emit ended(r);
    });
    connect(dialog, &QObject::destroyed, this, [this] {
        if (done_) return;
        done_ = true;
        emit ended(QDialog::Rejected);
    });
}

QCoro::Task<int> openDialogAndWait(QDialog* dialog) {
    auto relay = std::make_unique<DialogEndRelay>(dialog);
    dialog->open();
    const int result = co_await qCoro(relay.get(), &DialogEndRelay::ended);
    co_return result;
}

} // namespace qm
