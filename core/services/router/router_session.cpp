#include "core/services/router/router_session.h"

#include "core/scripts/quillmeade_subnets.h"

#include "core/services/relay/relay_settings.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/stored_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/router/router_log.h"

#include <QPointer>

namespace qm {

namespace router_session_detail {
namespace {

// The first non-blank value of the keys, row by row and key by key.
QString pick(const RouterRows& rows, const QStringList& keys) {
    for (const auto& row : rows) {
        for (const QString& k : keys) {
            const QString v = rowText(row, k).trimmed();
            if (!v.isEmpty()) return v;
        }
    }
    return {};
}

} // namespace
} // namespace router_session_detail

RouterSession::RouterSession(RouterRepository& repository, RouterSessionSeams seams, QObject* parent)
    : SelectedRouter(parent), repository_(repository), seams_(std::move(seams)),
      clock_(seams_.clock ? *seams_.clock : Clock::system()) {
    if (!seams_.relayBaseAddress) seams_.relayBaseAddress = &RelaySettings::baseAddress;
    if (!seams_.connectivity) seams_.connectivity = &defaultConnectivity_;
    if (!seams_.interfaces) seams_.interfaces = &defaultInterfaces_;
    if (!seams_.gatewayFor) seams_.gatewayFor = &quillmeadeGatewayFor;
    if (!seams_.deviceCopy) seams_.deviceCopy = std::make_shared<PrefsRouterDeviceCopy>();
    restoreRouter();
}

RouterSession::~RouterSession() {
    if (executor_) executor_->dispose();
}

QString RouterSession::relayBase() const { return seams_.relayBaseAddress(); }

QString RouterSession::beforeSlash(const QString& address) { return address.section(QLatin1Char('/'), 0, 0); }

QString RouterSession::targetAddress(const RouterModel& router) {
    if (router.isRemote()) return beforeSlash(router.remoteIp.value_or(router.routerIp));
    return beforeSlash(router.routerIp);
}

int RouterSession::wholeSeconds(std::chrono::milliseconds elapsed) {
    const auto ms = elapsed.count();
    return std::max<int>(1, static_cast<int>((ms + 999) / 1000));
}

void RouterSession::restoreRouter() {
    const auto stored = seams_.deviceCopy->read(clock_.now());
    qCDebug(lcRouter).noquote() << "Restore router mode :"
                                << (!stored        ? QStringLiteral("none")
                                    : stored->mode ? channelModeName(*stored->mode)
                                                   : QStringLiteral("null"));
    if (!stored) return;
    if (stored->isRemote()) {
        // A remote choice never survives a restart.
        detach(clearSelectedRouter(), QStringLiteral("ROUTER RESTORE"));
        return;
    }
    selectedRouter_ = *stored;
    setupExecutor();
    notify();
}

std::shared_ptr<CommandExecutorService> RouterSession::makeChannel(ChannelMode mode, const QString& host,
                                                                   const QString& username, const QString& password,
                                                                   bool retryReads) {
    const bool remote = mode == ChannelMode::remote;
    return std::make_shared<CommandExecutorService>(mode, RouterCredentials{host, seams_.apiPort, username, password},
                                                    remote ? relayBase() : QString(), retryReads,
                                                    CommandChannelSettings{.clock = &clock_});
}

void RouterSession::setupExecutor() {
    if (!selectedRouter_) return;
    try {
        const ChannelMode mode = selectedRouter_->channelMode();
        const QString target = targetAddress(*selectedRouter_);
        replaceExecutor(makeChannel(mode, target, selectedRouter_->username, selectedRouter_->password));
        qCDebug(lcRouter).noquote() << "Executor setup: Mode=" + channelModeName(mode) + ", TargetIP=" + target;
    } catch (...) {
        const QString error = exceptionText(std::current_exception());
        qCDebug(lcRouter).noquote() << "Executor setup failed: " + error;
        replaceExecutor(nullptr);
        errorMessage_ = QStringLiteral("Failed to setup executor: ") + error;
    }
}

void RouterSession::notify() {
    if (isLoading_ != notifiedLoading_) {
        notifiedLoading_ = isLoading_;
        emit loadingChanged();
    }
    emit changed();
    tellSwitch();
}

void RouterSession::tellSwitch() {
    const std::pair<std::optional<QString>, bool> now{selectedId(), bind().has_value()};
    if (now == notifiedSelection_) return;
    const bool moved = now.first != notifiedSelection_.first;
    const bool opened = now.second && (moved || !notifiedSelection_.second);
    notifiedSelection_ = now;
    if (moved) emit switched();
    if (opened) emit this->opened();
}

bool RouterSession::writeBusy() const { return executor_ && executor_->writeBusy(); }

std::optional<BoundRouter> RouterSession::bind() const {
    if (opening_ || !executor_ || !selectedRouter_ || selectedRouter_->id != installedId_ || executor_->isRetired())
        return std::nullopt;
    return BoundRouter(installedId_, installedName_, selectedRouter_->channelMode(), executor_);
}

void RouterSession::retireIfLeft() {
    if (!executor_) return;
    if (selectedRouter_ && selectedRouter_->id == installedId_) return;
    retireChannel(*executor_, installedName_);
}

void RouterSession::retireChannel(CommandExecutorService& channel, const QString& routerName) {
    if (channel.isRetired()) return;
    channel.retire(routerSwitchedText(routerName));
    // An action still running there hears the refusal; the shop hears of it on the screen it sees now.
    QPointer<RouterSession> self(this);
    channel.setOnStopped([self, routerName](const QString& text, CommandExecutorService::StopTold how) {
        qCWarning(lcRouter).noquote() << "[Router]" << text;
        if (!self) return;
        if (how == CommandExecutorService::StopTold::takenBack)
            emit self->actionTakenBack(routerName, text);
        else if (how == CommandExecutorService::StopTold::said)
            emit self->actionStoppedSaying(routerName, text);
        else
            emit self->actionStopped(routerName, text);
    });
}

void RouterSession::replaceExecutor(std::shared_ptr<CommandExecutorService> next) {
    auto previous = std::move(executor_);
    const QString previousId = installedId_;
    const QString previousName = installedName_;
    executor_ = std::move(next);
    installedId_ = selectedRouter_ ? selectedRouter_->id : QString();
    installedName_ = selectedRouter_ ? selectedRouter_->shownName() : QString();
    // Handles on the router left behind send nothing more.
    if (previous && previous != executor_ && (previousId != installedId_ || !executor_))
        retireChannel(*previous, previousName);
    if (executor_) {
        QPointer<RouterSession> self(this);
        const CommandExecutorService* installed = executor_.get();
        executor_->setOnConnected([self, installed] {
            if (self && self->executor_.get() == installed) emit self->connected();
        });
    }
    // The old channel closes after the commands already queued on it.
    if (previous && previous != executor_) previous->dispose();
}

void RouterSession::writeInBackground(QCoro::Task<> write, QString label) {
    [](QCoro::Task<> w, QString l) -> QCoro::Task<> {
        try {
            co_await std::move(w);
        } catch (...) {
            qCDebug(lcRouter).noquote() << "[Router] could not record " + l + ": " +
                                               exceptionText(std::current_exception());
        }
    }(std::move(write), std::move(label));
}

void RouterSession::replaceInList(const RouterModel& router) {
    ++listChanges_;
    for (auto& r : routers_) {
        if (r.id == router.id) r = router;
    }
}

QCoro::Task<bool> RouterSession::checkConnection() {
    auto channel = executor_;
    if (!channel) co_return false;
    try {
        const RouterRows rows = co_await withDeadline(
            clock_, kCheckBound, channel->execute(sentence(QStringLiteral("/system/resource/print")), kCheckBound),
            QStringLiteral("connection check"));
        co_return !rows.isEmpty();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> RouterSession::clearSelectedRouter() {
    QPointer<RouterSession> self(this);
    selectedRouter_.reset();
    opening_ = false;
    retireIfLeft();
    replaceExecutor(nullptr);
    auto copy = seams_.deviceCopy;
    co_await copy->clear();
    if (self) notify();
}

QCoro::Task<> RouterSession::loadRouters() {
    QPointer<RouterSession> self(this);
    isLoading_ = true;
    errorMessage_.reset();
    notify();
    try {
        QList<RouterModel> list;
        // A read that a change here overlapped may hold what the change undid: it is read again.
        for (int read = 1;; ++read) {
            const quint64 before = listChanges_;
            list = co_await repository_.getRouters();
            if (!self) co_return;
            if (listChanges_ == before || read == kListReads) break;
        }
        routers_ = std::move(list);
        emit routersChanged();
    } catch (...) {
        if (!self) co_return;
        errorMessage_ = exceptionText(std::current_exception());
        qCDebug(lcRouter).noquote() << "[SERVICE-ROUTER] Error: " + *errorMessage_;
    }
    isLoading_ = false;
    notify();
}

void RouterSession::clearRouters() {
    routers_.clear();
    emit routersChanged();
    notify();
}

QCoro::Task<bool> RouterSession::editRouterSettings(RouterModel router, RouterSettingsEdit edit) {
    QPointer<RouterSession> self(this);
    isLoading_ = true;
    notify();
    const auto cleanedShop = RouterModel::cleanShopName(edit.shopName);
    std::optional<QString> newName;
    if (!edit.name.trimmed().isEmpty()) newName = edit.name.trimmed();
    const RouterModel updated = router.copyWith({.name = newName,
                                                 .routerIp = edit.routerIp,
                                                 .username = edit.username,
                                                 .password = edit.password,
                                                 .shopName = cleanedShop,
                                                 .clearShopName = !cleanedShop.has_value()});
    replaceInList(updated);
    emit routersChanged();
    if (selectedRouter_ && selectedRouter_->id == updated.id) {
        RouterModel selected = updated.copyWith({.mode = selectedRouter_->mode});
        selectedRouter_ = selected;
        auto copy = seams_.deviceCopy;
        std::exception_ptr storeError;
        try {
            co_await copy->store(selected);
        } catch (...) {
            storeError = std::current_exception();
        }
        if (!self) co_return false;
        if (storeError) {
            isLoading_ = false;
            notify();
            std::rethrow_exception(storeError);
        }
        // Another router selected while the record was stored keeps its own channel.
        if (selectedRouter_ && selectedRouter_->id == updated.id) setupExecutor();
    }
    bool ok = false;
    try {
        co_await withDeadline(clock_, kSettingsBound, repository_.updateRouterSettings(router.id, edit, router),
                              QStringLiteral("router settings"));
        ok = true;
    } catch (const TimeoutException&) {
        if (!self) co_return false;
        errorMessage_ =
            QStringLiteral("Saved on this device. The change will reach the cloud when this machine is online again.");
    } catch (...) {
        if (!self) co_return false;
        errorMessage_ = QStringLiteral("Failed to update router settings: ") + exceptionText(std::current_exception());
    }
    if (!self) co_return ok;
    isLoading_ = false;
    notify();
    co_return ok;
}

QCoro::Task<std::optional<QString>> RouterSession::forgetRouter(RouterModel router) {
    QPointer<RouterSession> self(this);
    std::optional<QString> failure;
    try {
        co_await repository_.deleteRouter(router.id);
    } catch (...) {
        failure = QStringLiteral("Could not remove the router: ") + exceptionText(std::current_exception());
    }
    if (failure) {
        // A removal whose reply was lost may have landed: the record is read before the failure is told.
        bool gone = false;
        try {
            const std::optional<QVariantMap> doc = co_await repository_.readRouter(router.id);
            gone = !doc.has_value();
        } catch (...) {
            qCDebug(lcRouter).noquote() << "[Router] removed record not read back: " +
                                               exceptionText(std::current_exception());
        }
        if (!gone) co_return failure;
    }
    if (!self) co_return std::nullopt;
    ++listChanges_;
    routers_.removeIf([&](const RouterModel& r) { return r.id == router.id; });
    emit routersChanged();
    if (selectedRouter_ && selectedRouter_->id == router.id) co_await clearSelectedRouter();
    if (self) notify();
    co_return std::nullopt;
}

QCoro::Task<QString> RouterSession::getRouterModel() {
    auto channel = executor_;
    if (!channel) co_return QStringLiteral("unknown");
    try {
        const RouterRows rows = co_await channel->execute(sentence(QStringLiteral("/system/routerboard/print")));
        const QString model =
            router_session_detail::pick(rows, {QStringLiteral("model"), QStringLiteral("board-name")});
        if (!model.isEmpty()) co_return model;
    } catch (...) {
        qCDebug(lcRouter).noquote() << "[Router] no routerboard menu: " + exceptionText(std::current_exception());
    }
    try {
        const RouterRows rows = co_await channel->execute(sentence(QStringLiteral("/system/resource/print")));
        const QString model =
            router_session_detail::pick(rows, {QStringLiteral("board-name"), QStringLiteral("platform")});
        if (!model.isEmpty()) co_return model;
    } catch (...) {
        qCDebug(lcRouter).noquote() << "[Router] could not read the board name: " +
                                           exceptionText(std::current_exception());
    }
    co_return QStringLiteral("unknown");
}

QCoro::Task<> RouterSession::backfillModel() {
    if (!selectedRouter_ || selectedRouter_->id.isEmpty() ||
        selectedRouter_->hardwareModel != QLatin1String("unknown")) {
        co_return;
    }
    QPointer<RouterSession> self(this);
    const QString routerId = selectedRouter_->id;
    const QString model = co_await getRouterModel();
    // Read for this router: another selected meanwhile does not take it.
    if (!self || !selectedRouter_ || selectedRouter_->id != routerId || model == QLatin1String("unknown")) co_return;
    selectedRouter_->hardwareModel = model;
    writeInBackground(repository_.updateHardwareModel(selectedRouter_->id, model),
                      QStringLiteral("model \"") + model + QStringLiteral("\" for ") + selectedRouter_->name);
}

QCoro::Task<std::optional<QString>> RouterSession::accountShopName() {
    try {
        co_return co_await withDeadline(clock_, kShopNameBound, repository_.readAccountShopName(),
                                        QStringLiteral("shop name"));
    } catch (...) {
        qCDebug(lcRouter).noquote() << "[ShopName] account name not read: " + exceptionText(std::current_exception());
        co_return std::nullopt;
    }
}

void RouterSession::noteRouterOsVersion(const QString& version, const std::optional<QString>& routerId) {
    try {
        const QString v = version.trimmed();
        if (v.isEmpty() || !selectedRouter_ || selectedRouter_->id.isEmpty()) return;
        if (routerId && *routerId != selectedRouter_->id) return;
        const QString id = selectedRouter_->id;
        seenOsVersions_.insert(id, v);
        if (selectedRouter_->routerOsVersion == v || recordedOsVersions_.value(id) == v) return;
        recordedOsVersions_.insert(id, v);
        selectedRouter_->routerOsVersion = v;
        writeInBackground(repository_.updateRouterOsVersion(id, v),
                          QStringLiteral("RouterOS ") + v + QStringLiteral(" for ") + selectedRouter_->name);
    } catch (...) {
        qCDebug(lcRouter).noquote() << "[Router] could not note the RouterOS version: " +
                                           exceptionText(std::current_exception());
    }
}

void RouterSession::dispose() { replaceExecutor(nullptr); }

QCoro::Task<std::optional<bool>> RouterSession::salePushFlag() {
    SaleTrackingSource* source = seams_.saleTracking;
    if (!source || !selectedRouter_) co_return std::nullopt;
    try {
        const std::optional<bool> known = co_await source->saleTrackingFlag();
        co_return known;
    } catch (...) {
        qCDebug(lcRouter).noquote() << "[Router] sale tracking flag not known: " +
                                           exceptionText(std::current_exception());
        co_return std::nullopt;
    }
}

} // namespace qm
