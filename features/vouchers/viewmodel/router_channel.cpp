/*
 * Wraps the router view model in a callable that fetches the channel anew at each call; it holds a
 * plain pointer, so the view model must outlive it.
 */
#include "features/vouchers/viewmodel/router_channel.h"

#include "features/router/viewmodel/router_view_model.h"

namespace qm {

RouterChannel routerChannelOf(RouterViewModel& router) {
    RouterViewModel* r = &router;
    return [r] { return r->channel(); };
}

} // namespace qm
