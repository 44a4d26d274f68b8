/*
 * Builds a pin from a router's record, with a callback that writes a seen key to the repository
 * first and then to the session.
 */
#include "core/services/ssh/router_host_key_record.h"

#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"

#include <QPointer>

namespace qm {

RouterHostKeyPin recordedHostKeyPin(const RouterModel& router, RouterSession* session, RouterRepository* repository) {
    RouterHostKeyPin pin;
    pin.kept = router.sshHostKey.value_or(QString()).trimmed();
    QPointer<RouterSession> guard(session);
    const QString id = router.id;
    // The session may be destroyed during the await, hence the QPointer; the repository is a raw
    // pointer and must outlive the pin.
    pin.remember = [guard, repository, id](QString seen) -> QCoro::Task<> {
        if (id.isEmpty() || !repository) co_return;
        co_await repository->updateSshHostKey(id, seen);
        if (!guard) co_return;
        RouterModel::Changes changes;
        changes.sshHostKey = seen;
        co_await guard->rememberOn(id, changes);
    };
    return pin;
}

} // namespace qm
