/*
 * Relays a RouterSession's signals and adds two steps over its state: bringing a caller's record
 * up to date and checking the relay tunnel. The session is borrowed or held in owned_; session_
 * points at it in both cases, so the methods need not tell them apart.
 */
#include "features/router/viewmodel/router_view_model.h"

#include "core/routeros/check_reads.h"
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/relay/enrolment_settings.h"

namespace qm {

RouterViewModel::RouterViewModel(RouterSession& session, QObject* parent) : QObject(parent), session_(&session) {
    connect(session_, &RouterSession::changed, this, &RouterViewModel::changed);
    connect(session_, &RouterSession::routersChanged, this, &RouterViewModel::routersChanged);
    connect(session_, &RouterSession::loadingChanged, this, &RouterViewModel::loadingChanged);
}

// owned_ is declared before session_ and so is built first; swapping the two members would make
// session_ read owned_ before it exists.
RouterViewModel::RouterViewModel(RouterRepository& repository, RouterSessionSeams seams, QObject* parent)
    : QObject(parent), owned_(std::make_unique<RouterSession>(repository, std::move(seams))), session_(owned_.get()) {
    connect(session_, &RouterSession::changed, this, &RouterViewModel::changed);
    connect(session_, &RouterSession::routersChanged, this, &RouterViewModel::routersChanged);
    connect(session_, &RouterSession::loadingChanged, this, &RouterViewModel::loadingChanged);
}

RouterViewModel::~RouterViewModel() = default;

RouterModel RouterViewModel::currentRecord(RouterModel router) const {
    if (router.id.isEmpty()) return router;
    const RouterModel* listed = nullptr;
    for (const RouterModel& r : session_->routers())
        if (r.id == router.id) listed = &r;
    const std::optional<RouterModel>& selected = session_->selectedRouter();
    // A router that is not selected comes from the list, or back unchanged when the list lacks it.
    if (!selected || selected->id != router.id) return listed ? *listed : router;
    // The selected record is the freshest; the list keeps its own mode.
    RouterModel current = *selected;
    // For a selected router missing from the list, the caller's mode is kept.
    current.mode = listed ? listed->mode : router.mode;
    return current;
}

QCoro::Task<QStringList> RouterViewModel::checkWireGuard(CheckReads* reads) {
    // Channel and record are copies, so a new selection during the await neither frees the channel
    // nor changes the record being checked.
    const std::shared_ptr<CommandExecutorService> channel = session_->channel();
    const std::optional<RouterModel> selected = session_->selectedRouter();
    if (!channel || !selected) co_return QStringList{QStringLiteral("no router selected")};
    RouterTunnel tunnel(routerCommandsOf(*channel), EnrolmentSettings::current());
    RouterTunnel::Record record{selected->privateKey.value_or(QString()), selected->allowedIp, {selected->password}};
    const QStringList findings = co_await tunnel.check(std::move(record), reads);
    co_return findings;
}

} // namespace qm
