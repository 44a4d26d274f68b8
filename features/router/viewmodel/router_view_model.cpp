#include "features/router/viewmodel/router_view_model.h"

namespace qm {

RouterViewModel::RouterViewModel(RouterSession& session, QObject* parent) : QObject(parent), session_(&session) {
    connect(session_, &RouterSession::changed, this, &RouterViewModel::changed);
    connect(session_, &RouterSession::routersChanged, this, &RouterViewModel::routersChanged);
    connect(session_, &RouterSession::loadingChanged, this, &RouterViewModel::loadingChanged);
}

RouterViewModel::RouterViewModel(RouterRepository& repository, RouterSessionSeams seams, QObject* parent)
    : QObject(parent), owned_(std::make_unique<RouterSession>(repository, std::move(seams))), session_(owned_.get()) {
    connect(session_, &RouterSession::changed, this, &RouterViewModel::changed);
    connect(session_, &RouterSession::routersChanged, this, &RouterViewModel::routersChanged);
    connect(session_, &RouterSession::loadingChanged, this, &RouterViewModel::loadingChanged);
}

RouterViewModel::~RouterViewModel() = default;

} // namespace qm
