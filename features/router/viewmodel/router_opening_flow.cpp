/*
 * Runs one router opening as a coroutine: openRouter sets the chosen mode on a copy of the record
 * and hands two callbacks to connectWithAuthRecovery, one that tries to connect and one that asks
 * for new credentials. Both callbacks share one OpeningState, which holds the request and the last
 * attempt's failure text. After the router opens, an attempt adopts the shop if one is requested,
 * then starts the shop session. The outcome is returned to the caller, with a problem attached
 * when it is failed or stillRefused.
 */
#include "features/router/viewmodel/router_opening_flow.h"

#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/auth/api/member_session.h"
#include "features/home/api/shop_session.h"
#include "features/router/viewmodel/router_view_model.h"

#include <memory>

namespace qm {

namespace router_opening_flow_detail {
namespace {

// What one opening remembers between its attempts.
struct OpeningState {
    RouterOpening opening;
    // The failure text of an attempt that recorded no login problem.
    std::optional<QString> failure;
};

QCoro::Task<ConnectAttempt> attempt(std::shared_ptr<OpeningState> st, RouterModel record) {
    std::function<void()> closeBusy;
    if (st->opening.ui.showBusy) closeBusy = st->opening.ui.showBusy(record);
    // Without this reset, a retry would report the text left by the attempt before it.
    st->failure.reset();
    RouterViewModel* routers = st->opening.routers;
    ShopSession* home = st->opening.home;
    bool connected = false;
    try {
        connected = co_await routers->selectRouter(record);
        // A login problem held by the view model takes precedence, so the generic text is stored
        // only when there is none.
        if (!connected && !routers->loginProblem() && st->opening.refusedText) st->failure = *st->opening.refusedText;
        if (connected) {
            // The shop changes (with its membership watch) only once the router is open.
            if (st->opening.adoptShopId && st->opening.auth) {
                MemberSession* auth = st->opening.auth;
                co_await auth->adoptOpenedShop(*st->opening.adoptShopId);
            }
            // A throw here, or in the adoption above, also ends the attempt as not connected,
            // although selectRouter returned true.
            co_await home->init();
            co_await home->checkVpnBlockedStatus();
        }
    } catch (...) {
        // The opening's end: not connected, and the failure (password hidden) is the flow's text.
        connected = false;
        if (!routers->loginProblem()) st->failure = failureText(std::current_exception(), QStringList{record.password});
    }
    // Reached after success, refusal and exception alike, because the catch block swallows the
    // error.
    if (closeBusy) closeBusy();
    if (connected) co_return ConnectAttempt::connected;
    co_return routers->authError() ? ConnectAttempt::authRefused : ConnectAttempt::failed;
}

QCoro::Task<std::optional<RouterModel>> askCredentials(std::shared_ptr<OpeningState> st, RouterModel record) {
    if (!st->opening.ui.askCredentials) co_return std::nullopt;
    auto ask = st->opening.ui.askCredentials;
    std::optional<RouterModel> next = co_await ask(std::move(record));
    co_return next;
}

} // namespace
} // namespace router_opening_flow_detail

QCoro::Task<RouterOpeningResult> openRouter(RouterOpening opening, RouterModel router, ChannelMode mode) {
    namespace flow = router_opening_flow_detail;
    auto st = std::make_shared<flow::OpeningState>();
    st->opening = std::move(opening);
    RouterModel chosen = router;
    chosen.mode = mode;
    // The state is passed by value, so each coroutine frame keeps it alive while suspended.
    ConnectAttemptFn attempt = [st](RouterModel r) { return flow::attempt(st, std::move(r)); };
    CredentialsFn credentials = [st](RouterModel r) { return flow::askCredentials(st, std::move(r)); };
    const ConnectRecoveryResult result = co_await connectWithAuthRecovery(attempt, credentials, chosen);
    RouterOpeningResult out;
    out.outcome = result.outcome;
    if (result.outcome == ConnectRecoveryOutcome::failed || result.outcome == ConnectRecoveryOutcome::stillRefused) {
        out.problem = loginFailureAfter(result.outcome, st->opening.routers->loginProblem(), st->failure,
                                        RouterSession::beforeSlash(chosen.routerIp));
    }
    co_return out;
}

} // namespace qm
