#pragma once

// A use case's hold on one router: the router's id and name and the channel
// pinned to it when the use case started. Every sentence goes through that
// channel; once the shop selects another router the channel refuses what is
// sent after, so nothing read on one router is ever written to another.

#include "core/routeros/command_executor.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/router_credentials.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

// "Stopped: another router was selected. Nothing more was sent to <name>."
QString routerSwitchedText(const QString& routerName);

class BoundRouter {
public:
    BoundRouter() = default;
    BoundRouter(QString id, QString name, ChannelMode mode, std::shared_ptr<CommandExecutorService> channel);

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    ChannelMode mode() const { return mode_; }
    bool isRemote() const { return mode_ == ChannelMode::remote; }
    // False for a handle made without a router.
    bool isBound() const { return channel_ != nullptr; }
    // True while its router is the selected one: its channel still sends.
    bool isCurrent() const { return channel_ && !channel_->isRetired(); }
    // Whether `routerId` names this handle's router.
    bool holds(const QString& routerId) const { return isBound() && routerId == id_; }

    // The pinned channel (for the typed menus and services that take one).
    CommandExecutorService& channel() const { return *channel_; }
    const std::shared_ptr<CommandExecutorService>& sharedChannel() const { return channel_; }

    // Through the pinned channel; refused (FailureKind::routerSwitched) once
    // another router is selected.
    QCoro::Task<RouterRows>
    execute(QStringList words, std::chrono::milliseconds deadline = CommandExecutorService::kDefaultDeadline) const;
    QCoro::Task<std::vector<CommandOutcome>>
    executeBatch(std::vector<QStringList> sentences,
                 std::chrono::milliseconds deadline = CommandExecutorService::kDefaultDeadline) const;
    // A step boundary's check: throws the refusal when another router is selected.
    void ensureCurrent() const;
    // The refusal's text for this router. Asked of a handle whose router is no longer
    // selected, it is an action's stop there, and the session tells of it.
    QString switchedText() const;
    // True once another router was selected, on this handle or on its finishing one.
    bool routerLeft() const { return channel_ && channel_->routerLeft(); }
    // The same router over a lane that still sends once another router is
    // selected: only for finishing, or taking back, what this use case began
    // on it (an install never stops half made). Unbound stays unbound.
    BoundRouter finishing() const;
    // After another router was selected: this use case stopped and took back on its
    // finishing handle what it had begun here; the shop is told so, once, in place of
    // the plain stop.
    void tellTakenBack(const QString& text) const {
        if (channel_) channel_->noteTakenBack(text);
    }
    // After another router was selected: this use case stopped, and `text` (in the shop's
    // language) says what it left on this router; the shop is told it on the screen it sees
    // now, after or in place of the plain stop. Nothing happens while the router is selected.
    void tellStopped(const QString& text) const {
        if (channel_) channel_->noteStoppedSaying(text);
    }

private:
    QString id_;
    QString name_;
    ChannelMode mode_ = ChannelMode::local;
    std::shared_ptr<CommandExecutorService> channel_;
};

// A value read from one router, with the router it came from: a write built
// from it goes to that router only.
template <class T>
struct RouterScoped {
    QString routerId;
    T value{};
    bool from(const BoundRouter& router) const { return router.holds(routerId); }
};

// True when the failure is the refusal of a handle whose router is no longer selected.
bool isRouterSwitched(const std::exception_ptr& error);

} // namespace qm
