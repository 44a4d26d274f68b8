/*
 * Saves the selected router's cleanup interval to the cloud first and mirrors it locally only
 * after that write succeeds; savingAutoDelete_ stays set across the waits so that two saves cannot
 * overlap.
 */
#include "core/services/router/router_log.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/services/router/stored_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/redact.h"

#include <QPointer>

namespace qm {

QCoro::Task<bool> RouterSession::setAutoDeleteInterval(AutoDeleteInterval interval) {
    if (!selectedRouter_ || savingAutoDelete_) co_return false;
    // Compared in seconds: an equal interval counts as saved, with no cloud write and no notice.
    if (selectedRouter_->autoDeleteInterval.seconds() == interval.seconds()) co_return true;
    QPointer<RouterSession> self(this);
    // The selection can move during the write, so the result is matched to this id afterwards.
    const QString routerId = selectedRouter_->id;
    savingAutoDelete_ = true;
    autoDeleteSaveError_.reset();
    notify();
    try {
        co_await repository_.updateAutoDeleteInterval(routerId, interval);
    } catch (...) {
        const QString failure = redactSecrets(exceptionText(std::current_exception()));
        if (!self) co_return false;
        autoDeleteSaveError_ = QStringLiteral("Could not save the cleanup schedule: ") + failure;
        qCDebug(lcRouter).noquote() << QStringLiteral("[AutoDelete] ") + failure;
        savingAutoDelete_ = false;
        notify();
        co_return false;
    }
    if (!self) co_return false;
    for (RouterModel& r : routers_)
        if (r.id == routerId) r = r.copyWith({.autoDeleteInterval = interval});
    // The list entry is updated either way; the selection changes only while it still names this
    // router.
    if (selectedRouter_ && selectedRouter_->id == routerId) {
        selectedRouter_ = selectedRouter_->copyWith({.autoDeleteInterval = interval});
        if (auto copy = seams_.deviceCopy) {
            const RouterModel stored = *selectedRouter_;
            try {
                co_await copy->store(stored);
            } catch (...) {
                // Only logged: the cloud already holds the interval, so the save still counts as
                // done.
                qCDebug(lcRouter).noquote() << QStringLiteral("[AutoDelete] device copy: ") +
                                                   redactSecrets(exceptionText(std::current_exception()));
            }
            if (!self) co_return true;
        }
    }
    savingAutoDelete_ = false;
    emit routersChanged();
    notify();
    co_return true;
}

} // namespace qm
