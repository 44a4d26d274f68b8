#include "core/services/router/bound_router.h"

#include "core/utils/app_exception.h"

namespace qm {

QString routerSwitchedText(const QString& routerName) {
    return QStringLiteral("Stopped: another router was selected. Nothing more was sent to %1.").arg(routerName);
}

BoundRouter::BoundRouter(QString id, QString name, ChannelMode mode, std::shared_ptr<CommandExecutorService> channel)
    : id_(std::move(id)), name_(std::move(name)), mode_(mode), channel_(std::move(channel)) {}

namespace bound_router_detail {
namespace {

QCoro::Task<RouterRows> unbound() {
    throw AppException(QStringLiteral("No executor available. Select a router first."), FailureKind::unavailable);
    co_return RouterRows{};
}

QCoro::Task<std::vector<CommandOutcome>> unboundBatch() {
    throw AppException(QStringLiteral("No executor available. Select a router first."), FailureKind::unavailable);
    co_return std::vector<CommandOutcome>{};
}

} // namespace
} // namespace bound_router_detail

QCoro::Task<RouterRows> BoundRouter::execute(QStringList words, std::chrono::milliseconds deadline) const {
    if (!channel_) return bound_router_detail::unbound();
    return channel_->execute(std::move(words), deadline);
}

QCoro::Task<std::vector<CommandOutcome>> BoundRouter::executeBatch(std::vector<QStringList> sentences,
                                                                   std::chrono::milliseconds deadline) const {
    if (!channel_) return bound_router_detail::unboundBatch();
    return channel_->executeBatch(std::move(sentences), deadline);
}

BoundRouter BoundRouter::finishing() const {
    if (!channel_) return *this;
    return BoundRouter(id_, name_, mode_, channel_->finishingLane());
}

QString BoundRouter::switchedText() const {
    if (channel_) channel_->noteStopped();
    return routerSwitchedText(name_);
}

void BoundRouter::ensureCurrent() const {
    if (!channel_)
        throw AppException(QStringLiteral("No executor available. Select a router first."), FailureKind::unavailable);
    if (channel_->isRetired()) {
        channel_->noteStopped();
        throw AppException(switchedText(), FailureKind::routerSwitched);
    }
}

bool isRouterSwitched(const std::exception_ptr& error) { return failureKindOf(error) == FailureKind::routerSwitched; }

} // namespace qm
