#include "features/router/viewmodel/router_view_model.h"

#include "core/services/relay/relay_settings.h"
#include "core/services/router/internet_probe_settings.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/stored_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/routeros/command_executor_service.h"

#include <QDebug>
#include <QNetworkInterface>
#include <QPointer>
#include <QCoroAbstractSocket>
#include <QCoroSignal>
#include <QTcpSocket>

namespace qm {

namespace {

QCoro::Task<bool> waitConnectedRvm(std::shared_ptr<QTcpSocket> socket) {
    // Ends on connected or on failure (a refusal, or an abort at the deadline).
    while (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState) {
        co_await qCoro(socket.get(), &QAbstractSocket::stateChanged);
    }
    co_return socket->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<bool> reachesHostRvm(QString host, Clock* clock) {
    auto socket = std::make_shared<QTcpSocket>();
    socket->connectToHost(host, 443);
    try {
        const bool ok = co_await withDeadline(clock ? *clock : Clock::system(), std::chrono::milliseconds(3000),
                                              waitConnectedRvm(socket), QStringLiteral("internet"));
        socket->abort();
        co_return ok;
    } catch (...) {
        socket->abort();
        co_return false;
    }
}

// Both hosts are asked; the first success answers.
QCoro::Task<bool> reachesInternetRvm() {
    const QStringList hosts = InternetProbeSettings::hosts();
    auto first = reachesHostRvm(hosts.value(0), nullptr);
    auto second = reachesHostRvm(hosts.value(1), nullptr);
    const bool a = co_await std::move(first);
    if (a) co_return true;
    co_return co_await std::move(second);
}

std::optional<QList<DeviceInterface>> readDeviceInterfacesRvm() {
    QList<DeviceInterface> out;
    for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
        if (itf.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
        DeviceInterface d;
        d.name = itf.humanReadableName();
        for (const QNetworkAddressEntry& e : itf.addressEntries()) {
            const QHostAddress a = e.ip();
            if (a.isLoopback() || a.isLinkLocal()) continue;
            d.addresses.append(a.toString());
        }
        if (!d.addresses.isEmpty()) out.append(d);
    }
    return out;
}

QString pickRvm(const RouterRows& rows, const QStringList& keys) {
    for (const auto& row : rows) {
        for (const QString& k : keys) {
            const QString v = rowText(row, k).trimmed();
            if (!v.isEmpty()) return v;
        }
    }
    return {};
}

} // namespace

RouterViewModel::RouterViewModel(RouterRepository& repository, RouterSessionSeams seams, QObject* parent)
    : QObject(parent), repository_(repository), seams_(std::move(seams)),
      clock_(seams_.clock ? *seams_.clock : Clock::system()) {
    if (!seams_.relayBaseAddress) seams_.relayBaseAddress = &RelaySettings::baseAddress;
    if (!seams_.internetCheck) seams_.internetCheck = &reachesInternetRvm;
    if (!seams_.deviceInterfaces) seams_.deviceInterfaces = &readDeviceInterfacesRvm;
    if (!seams_.deviceCopy) seams_.deviceCopy = std::make_shared<PrefsRouterDeviceCopy>();
    restoreRouter();
}

RouterViewModel::~RouterViewModel() {
    if (executor_) executor_->dispose();
}

QString RouterViewModel::relayBase() const { return seams_.relayBaseAddress(); }

QString RouterViewModel::beforeSlash(const QString& address) { return address.section(QLatin1Char('/'), 0, 0); }

QString RouterViewModel::targetAddress(const RouterModel& router) {
    if (router.isRemote()) return beforeSlash(router.remoteIp.value_or(router.routerIp));
    return beforeSlash(router.routerIp);
}

int RouterViewModel::wholeSeconds(std::chrono::milliseconds elapsed) {
    const auto ms = elapsed.count();
    return std::max<int>(1, static_cast<int>((ms + 999) / 1000));
}

void RouterViewModel::restoreRouter() {
    const auto stored = seams_.deviceCopy->read(clock_.now());
    qDebug().noquote() << "Restore router mode :"
                       << (stored ? stored->mode.value_or(QStringLiteral("null")) : QStringLiteral("none"));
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

std::shared_ptr<CommandExecutorService> RouterViewModel::makeChannel(const QString& mode, const QString& host,
                                                                     const QString& username, const QString& password,
                                                                     bool retryReads) {
    CommandChannelSettings settings;
    settings.port = seams_.apiPort;
    settings.clock = &clock_;
    const bool remote = mode == QLatin1String("remote");
    return std::make_shared<CommandExecutorService>(remote ? relayBase() : QString(), mode, password, host, username,
                                                    retryReads, settings);
}

void RouterViewModel::setupExecutor() {
    if (!selectedRouter_) return;
    try {
        const QString mode = selectedRouter_->mode.value_or(QStringLiteral("local"));
        const QString target = targetAddress(*selectedRouter_);
        replaceExecutor(makeChannel(mode, target, selectedRouter_->username, selectedRouter_->password));
        qDebug().noquote() << "Executor setup: Mode=" + mode + ", TargetIP=" + target;
    } catch (...) {
        const QString error = exceptionText(std::current_exception());
        qDebug().noquote() << "Executor setup failed: " + error;
        replaceExecutor(nullptr);
        errorMessage_ = QStringLiteral("Failed to setup executor: ") + error;
    }
}

void RouterViewModel::replaceExecutor(std::shared_ptr<CommandExecutorService> next) {
    auto previous = std::move(executor_);
    executor_ = std::move(next);
    // The old channel closes after the commands already queued on it.
    if (previous && previous != executor_) previous->dispose();
}

void RouterViewModel::writeInBackground(QCoro::Task<> write, QString label) {
    [](QCoro::Task<> w, QString l) -> QCoro::Task<> {
        try {
            co_await std::move(w);
        } catch (...) {
            qDebug().noquote() << "[Router] could not record " + l + ": " + exceptionText(std::current_exception());
        }
    }(std::move(write), std::move(label));
}

void RouterViewModel::replaceInList(const RouterModel& router) {
    for (auto& r : routers_) {
        if (r.id == router.id) r = router;
    }
}

QCoro::Task<RouterRows> RouterViewModel::executeCommands(QStringList words) {
    auto channel = executor_;
    if (!channel) throw AppException(QStringLiteral("No executor available. Select a router first."));
    co_return co_await channel->execute(std::move(words));
}

QCoro::Task<RouterRows> RouterViewModel::executeCommand(QString command, QStringList arguments) {
    auto channel = executor_;
    if (!channel) throw AppException(QStringLiteral("No executor available. Select a router first."));
    co_return co_await channel->executeCommand(std::move(command), std::move(arguments));
}

QCoro::Task<bool> RouterViewModel::checkConnection() {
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

QCoro::Task<> RouterViewModel::clearSelectedRouter() {
    QPointer<RouterViewModel> self(this);
    selectedRouter_.reset();
    replaceExecutor(nullptr);
    auto copy = seams_.deviceCopy;
    co_await copy->clear();
    if (self) notify();
}

QCoro::Task<> RouterViewModel::loadRouters() {
    QPointer<RouterViewModel> self(this);
    isLoading_ = true;
    errorMessage_.reset();
    notify();
    try {
        QList<RouterModel> list = co_await repository_.getRouters();
        if (!self) co_return;
        routers_ = std::move(list);
        emit routersChanged();
    } catch (...) {
        if (!self) co_return;
        errorMessage_ = exceptionText(std::current_exception());
        qDebug().noquote() << "[SERVICE-ROUTER] Error: " + *errorMessage_;
    }
    isLoading_ = false;
    notify();
}

void RouterViewModel::clearRouters() {
    routers_.clear();
    emit routersChanged();
    notify();
}

QCoro::Task<bool> RouterViewModel::editRouterSettings(RouterModel router, QString routerIp, QString username,
                                                      QString password, QString name, QString shopName) {
    QPointer<RouterViewModel> self(this);
    isLoading_ = true;
    notify();
    const auto cleanedShop = RouterModel::cleanShopName(shopName);
    RouterModel::Changes c;
    if (!name.trimmed().isEmpty()) c.name = name.trimmed();
    c.routerIp = routerIp;
    c.username = username;
    c.password = password;
    c.shopName = cleanedShop;
    c.clearShopName = !cleanedShop.has_value();
    const RouterModel updated = router.copyWith(c);
    replaceInList(updated);
    emit routersChanged();
    if (selectedRouter_ && selectedRouter_->id == updated.id) {
        RouterModel::Changes keepMode;
        keepMode.mode = selectedRouter_->mode;
        RouterModel selected = updated.copyWith(keepMode);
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
        setupExecutor();
    }
    bool ok = false;
    try {
        co_await withDeadline(clock_, kSettingsBound,
                              repository_.updateRouterSettings(router.id, routerIp, username, password, name, shopName),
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

QCoro::Task<std::optional<QString>> RouterViewModel::forgetRouter(RouterModel router) {
    QPointer<RouterViewModel> self(this);
    try {
        co_await repository_.deleteRouter(router.id);
    } catch (...) {
        co_return QStringLiteral("Could not remove the router: ") + exceptionText(std::current_exception());
    }
    if (!self) co_return std::nullopt;
    routers_.removeIf([&](const RouterModel& r) { return r.id == router.id; });
    emit routersChanged();
    if (selectedRouter_ && selectedRouter_->id == router.id) co_await clearSelectedRouter();
    if (self) notify();
    co_return std::nullopt;
}

QCoro::Task<QString> RouterViewModel::getRouterModel() {
    auto channel = executor_;
    if (!channel) co_return QStringLiteral("unknown");
    try {
        const RouterRows rows = co_await channel->execute(sentence(QStringLiteral("/system/routerboard/print")));
        const QString model = pickRvm(rows, {QStringLiteral("model"), QStringLiteral("board-name")});
        if (!model.isEmpty()) co_return model;
    } catch (...) {
        qDebug().noquote() << "[Router] no routerboard menu: " + exceptionText(std::current_exception());
    }
    try {
        const RouterRows rows = co_await channel->execute(sentence(QStringLiteral("/system/resource/print")));
        const QString model = pickRvm(rows, {QStringLiteral("board-name"), QStringLiteral("platform")});
        if (!model.isEmpty()) co_return model;
    } catch (...) {
        qDebug().noquote() << "[Router] could not read the board name: " + exceptionText(std::current_exception());
    }
    co_return QStringLiteral("unknown");
}

QCoro::Task<> RouterViewModel::backfillModel() {
    if (!selectedRouter_ || selectedRouter_->id.isEmpty() ||
        selectedRouter_->hardwareModel != QLatin1String("unknown")) {
        co_return;
    }
    QPointer<RouterViewModel> self(this);
    const QString model = co_await getRouterModel();
    if (!self || !selectedRouter_ || model == QLatin1String("unknown")) co_return;
    RouterModel::Changes withModel;
    withModel.hardwareModel = model;
    selectedRouter_ = selectedRouter_->copyWith(withModel);
    writeInBackground(repository_.updateHardwareModel(selectedRouter_->id, model),
                      QStringLiteral("model \"") + model + QStringLiteral("\" for ") + selectedRouter_->name);
}

QCoro::Task<std::optional<QString>> RouterViewModel::accountShopName() {
    try {
        co_return co_await withDeadline(clock_, kShopNameBound, repository_.readAccountShopName(),
                                        QStringLiteral("shop name"));
    } catch (...) {
        qDebug().noquote() << "[ShopName] account name not read: " + exceptionText(std::current_exception());
        co_return std::nullopt;
    }
}

void RouterViewModel::noteRouterOsVersion(const QString& version, const std::optional<QString>& routerId) {
    try {
        const QString v = version.trimmed();
        if (v.isEmpty() || !selectedRouter_ || selectedRouter_->id.isEmpty()) return;
        if (routerId && *routerId != selectedRouter_->id) return;
        const QString id = selectedRouter_->id;
        seenOsVersions_.insert(id, v);
        if (selectedRouter_->routerOsVersion == v || recordedOsVersions_.value(id) == v) return;
        recordedOsVersions_.insert(id, v);
        RouterModel::Changes c;
        c.routerOsVersion = v;
        selectedRouter_ = selectedRouter_->copyWith(c);
        writeInBackground(repository_.updateRouterOsVersion(id, v),
                          QStringLiteral("RouterOS ") + v + QStringLiteral(" for ") + selectedRouter_->name);
    } catch (...) {
        qDebug().noquote() << "[Router] could not note the RouterOS version: " +
                                  exceptionText(std::current_exception());
    }
}

void RouterViewModel::dispose() { replaceExecutor(nullptr); }

void RouterViewModel::registerSaleTrackingSource(RouterViewModel& vm, SaleTrackingSource source, const void* owner) {
    vm.saleTrackingOwner_ = source ? owner : nullptr;
    vm.saleTrackingSource_ = std::move(source);
}

const RouterViewModel::SaleTrackingSource* RouterViewModel::saleTrackingSourceOf(const RouterViewModel& vm) {
    return vm.saleTrackingSource_ ? &vm.saleTrackingSource_ : nullptr;
}

const void* RouterViewModel::saleTrackingSourceOwner(const RouterViewModel& vm) { return vm.saleTrackingOwner_; }

QCoro::Task<std::optional<bool>> RouterViewModel::salePushFlag(RouterViewModel& vm) {
    SaleTrackingSource source = vm.saleTrackingSource_;
    if (!source || !vm.selectedRouter_) co_return std::nullopt;
    try {
        const std::optional<bool> known = co_await source();
        co_return known;
    } catch (...) {
        qDebug().noquote() << "[Router] sale tracking flag not known: " + exceptionText(std::current_exception());
        co_return std::nullopt;
    }
}

} // namespace qm
