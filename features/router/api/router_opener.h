#pragma once

// What other screens use of the router screens to open a router from their
// own list: the opening itself, the credential recovery and login-failure
// dialogs, and the RouterOS cell of a router table.

#include "core/desktop/table/desktop_table_view.h"
#include "core/routeros/router_error_text.h"
#include "core/services/router/router_session.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWidget;

namespace qm {

class MemberSession;
class ShopSession;

// One opening and what the screen does during it.
struct RouterOpenRequest {
    ShopSession* home = nullptr;
    MemberSession* auth = nullptr;
    // The shop made the device's shop once the router is open (none: the shop stays).
    std::optional<QString> adoptShopId;
    // The attempt's detail when the opening failed without saying why.
    std::optional<QString> refusedText;
    // Shows the busy indicator of one attempt; the answer closes it.
    std::function<std::function<void()>(const RouterModel& attempt)> showBusy;
    // Asks for new credentials after a refusal: the record the router accepted
    // (already saved), or none.
    std::function<QCoro::Task<std::optional<RouterModel>>(RouterModel router)> askCredentials;
};

// How an opening ended; failed and stillRefused carry the problem to show.
struct RouterOpenResult {
    ConnectRecoveryOutcome outcome = ConnectRecoveryOutcome::failed;
    std::optional<RouterLoginProblem> problem;
};

// One router's RouterOS cell: the version known, else its own read of the
// selected router, made once.
class RouterOsCell {
public:
    virtual ~RouterOsCell() = default;

    virtual void setStored(std::optional<QString> stored) = 0;
    virtual TableCell cell() const = 0;
    // Reads the version when nothing is known and this is the selected
    // router; `rebuild` runs when the read ends, while `alive` lives.
    virtual void start(QObject* alive, std::function<void()> rebuild) = 0;
};

// The cell of a table without a router session: the stored version only.
std::shared_ptr<RouterOsCell> storedRouterOsCell(QString routerId, std::optional<QString> stored);

class RouterOpener {
public:
    virtual ~RouterOpener() = default;

    // Opens `router` in `mode`, with at most one credential recovery.
    virtual QCoro::Task<RouterOpenResult> open(RouterOpenRequest request, RouterModel router, ChannelMode mode) = 0;
    // The credential recovery dialog: the record the router accepted, or none.
    virtual QCoro::Task<std::optional<RouterModel>> recoverCredentials(QWidget* parent, RouterModel router) = 0;
    // The alert that explains why a router could not be opened.
    virtual QCoro::Task<> showLoginFailure(QWidget* parent, RouterLoginProblem problem) = 0;
    virtual std::shared_ptr<RouterOsCell> osCell(QString routerId, std::optional<QString> stored) = 0;
};

} // namespace qm
