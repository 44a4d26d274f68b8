#include "features/router/service/router_enrolment.h"

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/scripts/quillmeade_subnets.h"
#include "core/services/enrolment/enrolment_log.h"
#include "core/services/enrolment/router_readiness.h"
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/enrolment/script_installer.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/deleted_later.h"
#include "core/utils/redact.h"
#include "features/router/viewmodel/router_view_model.h"

#include <QCoroNetworkReply>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace qm {

std::optional<QString> RouterEnrolment::reprovisionPreflight(const RouterModel& r) {
    if (r.id.isEmpty()) return QStringLiteral("This router has no record to restore.");
    if (r.privateKey.value_or(QString()).trimmed().isEmpty())
        return QStringLiteral(
            "This router has no WireGuard key stored, so it cannot be re-provisioned. Remove it and add "
            "it again so the server can issue one.");
    if (!r.allowedIp.contains(QLatin1Char('/')) || r.allowedIp.startsWith(QLatin1String("0.0.0.0")))
        return QStringLiteral(
            "This router never finished enrolling — no tunnel address was assigned. Remove it and add it "
            "again.");
    if (r.serialNumber.trimmed().isEmpty())
        return QStringLiteral(
            "This router has no serial recorded, so the box on the bench cannot be checked against it. "
            "Remove it and add it again.");
    return std::nullopt;
}

QString RouterEnrolment::reprovisionSerialMismatch(const RouterModel& r, const QString& serial) {
    return QStringLiteral("This is not \"") + r.name + QStringLiteral("\". The router on the bench reports serial ") +
           serial + QStringLiteral(", but the record holds ") + r.serialNumber +
           QStringLiteral(
               ".\n\nIf the hardware was swapped, that is a replacement rather than a reset: add it as a new "
               "router and remove the old record.");
}

QString RouterEnrolment::reprovisionWrongNetwork(const RouterModel& r, const QString& serial) {
    return QStringLiteral("The router this phone reached after the setup is not \"") + r.name +
           QStringLiteral("\": it reports serial ") + serial + QStringLiteral(", the record holds ") + r.serialNumber +
           QStringLiteral(". Nothing was changed on it.\n\nThe phone is probably on another router's \"Quillmeade\" "
                          "Wi-Fi. Connect it to the reset router's Wi-Fi, then press Restore again with the address "
                          "10.10.10.254 and the password left empty.");
}

QString RouterEnrolment::gatewayLabel(const QString& gateway) {
    if (gateway == QLatin1String(kManagementGateway)) return QStringLiteral("management gateway");
    if (isOnHotspotLan(gateway)) return QStringLiteral("hotspot gateway");
    return QStringLiteral("Quillmeade gateway");
}

std::optional<QString> RouterEnrolment::gatewayOfThisDevice() const {
    const auto list = seams_.interfaces();
    if (!list) return std::nullopt;
    std::optional<QString> first;
    for (const InterfaceAddress& a : *list) {
        const auto g = quillmeadeGatewayFor(a.address);
        if (!g) continue;
        if (*g == QLatin1String(kManagementGateway)) return g;
        if (!first) first = g;
    }
    return first;
}

} // namespace qm

namespace qm::reprovision_detail {
namespace {

qint64 wholeSeconds(std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

QString notReachedText() {
    return QStringLiteral(
        "The router took its new setup, but this phone could not reach it in time.\n\nConnect the phone to the "
        "Wi-Fi \"Quillmeade\" and turn mobile data off. Then press Restore again with the address 10.10.10.254 and "
        "the password left EMPTY - the app then uses this router's saved password.");
}

QString noHotspotText() {
    return QStringLiteral(
        "The router's network is set up, but its hotspot could not be created, so customers cannot log in on it "
        "yet. Nothing more was done.\n\nCheck the router's device-mode (WinBox: System > Device Mode): it has to "
        "be \"advanced\", with the hotspot allowed. Then press Restore again with the address 10.10.10.254 and the "
        "password left empty.");
}

QByteArray formField(const char* name, const QString& value) {
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// One hotspot login post; the status code, or the failure's type name.
QCoro::Task<std::pair<int, QString>> postLogin(QNetworkAccessManager* nam, QNetworkRequest request, QByteArray body,
                                               Clock& clock, std::chrono::milliseconds wait) {
    QPointer<QNetworkReply> reply = nam->post(request, body);
    bool timedOut = false;
    bool* flag = &timedOut;
    auto timer = clock.createTimer();
    timer->start(wait, [flag, reply] {
        *flag = true;
        if (reply) reply->abort();
    });
    QNetworkReply* raw = reply.data();
    co_await raw;
    timer->cancel();
    if (timedOut) co_return std::pair<int, QString>{0, QStringLiteral("TimeoutException")};
    if (!reply) co_return std::pair<int, QString>{0, QStringLiteral("OperationCanceledError")};
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) co_return std::pair<int, QString>{status.toInt(), QString()};
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    co_return std::pair<int, QString>{0, key ? QString::fromLatin1(key) : QStringLiteral("NetworkError")};
}

} // namespace
} // namespace qm::reprovision_detail

namespace qm {

using namespace reprovision_detail;

bool RouterEnrolment::thisDeviceIsOnLanOf(const QString& gateway) const {
    const auto list = seams_.interfaces();
    if (!list) return false;
    for (const InterfaceAddress& a : *list)
        if (quillmeadeGatewayFor(a.address) == gateway) return true;
    return false;
}

QCoro::Task<> RouterEnrolment::loginToOwnHotspot(QString address, QString password) {
    const auto g = quillmeadeGatewayFor(RouterViewModel::beforeSlash(address.trimmed()));
    if (!g || !isOnHotspotLan(*g)) co_return;
    if (!thisDeviceIsOnLanOf(*g)) {
        qCDebug(lcEnrolment).noquote()
            << "[Provision] hotspot login skipped: this device has no address on that hotspot's network";
        co_return;
    }
    const RouterEndpoint e = endpointOf(*g);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(e.host);
    if (e.httpPort != 80) url.setPort(e.httpPort);
    url.setPath(QStringLiteral("/login"));
    const QByteArray body = formField("username", QStringLiteral("admin")) + '&' + formField("password", password) +
                            '&' + formField("dst", QString()) + '&' + formField("popup", QStringLiteral("false"));
    const QString portalName = seams_.settings().hotspotPortalDnsName;
    // A timed-out post resumes inside its reply's abort().
    const DeletedLater<QNetworkAccessManager> nam(new QNetworkAccessManager);
    nam->setProxy(QNetworkProxy::NoProxy);
    for (const bool underName : {true, false}) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded; charset=UTF-8"));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (underName) request.setRawHeader("Host", portalName.toUtf8());
        const QString how = underName ? QStringLiteral("under its portal name") : QStringLiteral("as its address");
        const auto [status, failure] = co_await postLogin(nam.get(), request, body, clock_, kPortalPostWait);
        if (failure.isEmpty())
            qCDebug(lcEnrolment).noquote() << QStringLiteral("[Provision] hotspot login at the gateway, ") + how +
                                                  QStringLiteral(": HTTP ") + QString::number(status);
        else
            qCDebug(lcEnrolment).noquote() << QStringLiteral("[Provision] hotspot login at the gateway, ") + how +
                                                  QStringLiteral(", failed: ") + failure;
    }
}

QCoro::Task<bool> RouterEnrolment::testConnectionVia(QString address, QString username, QString password,
                                                     bool loginToHotspot) {
    const QString a = RouterViewModel::beforeSlash(address.trimmed());
    if (loginToHotspot && isOnHotspotLan(a)) co_await loginToOwnHotspot(a, password);
    const bool ok = co_await session_.testConnection(endpointOf(a).host, username, password);
    co_return ok;
}

QCoro::Task<std::optional<RouterEnrolment::RestoredRouter>>
RouterEnrolment::waitForRestoredRouter(RouterModel record, std::chrono::seconds limit, bool movesBySelf) {
    QPointer<RouterEnrolment> self(this);
    const auto start = waitClock_.monotonic();
    const auto elapsed = [&] { return wholeSeconds(waitClock_.monotonic() - start); };
    for (int round = 1; waitClock_.monotonic() - start < limit; ++round) {
        const qint64 el = elapsed();
        const QString left = QString::number(limit.count() - el) + QStringLiteral("s");
        const auto gateway = gatewayOfThisDevice();
        if (!gateway) {
            const bool bySelf = movesBySelf && el < kMovesBySelf.count();
            setStatus(bySelf
                          ? QStringLiteral("The router is taking its new setup. This device moves to its new network "
                                           "by itself within about a minute - no need to reconnect it. Waiting for "
                                           "the router... ") +
                                QString::number(kMovesBySelf.count() - el) + QStringLiteral("s")
                          : QStringLiteral("Now reconnect this device to the router: join the Wi-Fi \"Quillmeade\" - "
                                           "or, on an access point, turn its Wi-Fi off and on again - with mobile "
                                           "data off, or re-plug the cable in port 2. Waiting for the router... ") +
                                left);
            qCDebug(lcEnrolment).noquote()
                << QStringLiteral("[Reprovision] wait %1 (%2s): this device has no address on a Quillmeade network yet")
                           .arg(round)
                           .arg(el) +
                       (bySelf ? QStringLiteral(" - it should move by itself") : QString());
        } else {
            if (*gateway != QLatin1String(kManagementGateway) && *gateway != QLatin1String(kPppoeGateway)) {
                setStatus(QStringLiteral("Logging this phone in to the router hotspot... ") + left);
                co_await loginToOwnHotspot(*gateway, record.password);
                if (!self) co_return std::nullopt;
            }
            setStatus(QStringLiteral("Reconnecting to the router... ") + left);
            auto channel = makeChannel(*gateway, record.username, record.password, false);
            try {
                const QStringList identity = RouterSession::sentence(QStringLiteral("/system/identity/print"));
                const RouterRows rows =
                    co_await within(channel, identity, std::chrono::seconds(20), std::chrono::seconds(25));
                if (!self) co_return std::nullopt;
                if (!rows.isEmpty()) {
                    qCDebug(lcEnrolment).noquote()
                        << QStringLiteral("[Reprovision] wait %1 (%2s): the router answered on the ")
                                   .arg(round)
                                   .arg(elapsed()) +
                               gatewayLabel(*gateway);
                    co_return RestoredRouter{channel, *gateway};
                }
                qCDebug(lcEnrolment).noquote() << QStringLiteral("[Reprovision] wait %1: an empty reply").arg(round);
            } catch (const RouterAuthException&) {
                qCDebug(lcEnrolment).noquote()
                    << QStringLiteral(
                           "[Reprovision] wait %1 (%2s): the router refused the saved login - is its setup finished?")
                           .arg(round)
                           .arg(elapsed());
            } catch (...) {
                qCDebug(lcEnrolment).noquote()
                    << QStringLiteral("[Reprovision] wait %1 (%2s): ").arg(round).arg(elapsed()) +
                           maskedAddresses(redactSecrets(exceptionText(std::current_exception()), {record.password}));
            }
            if (!self) co_return std::nullopt;
            channel->dispose();
        }
        co_await delay(waitClock_, kRestoredRoundGap);
        if (!self) co_return std::nullopt;
    }
    qCDebug(lcEnrolment).noquote() << QStringLiteral("[Reprovision] gave up waiting after %1s").arg(elapsed());
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> RouterEnrolment::repairWireGuard() {
    const auto selected = session_.selectedRouter();
    auto channel = session_.channel();
    if (!channel || !selected) co_return QStringLiteral("No router selected.");
    const std::optional<QString> answer = co_await repairWireGuardOn(channel, *selected);
    co_return answer;
}

QCoro::Task<std::optional<QString>> RouterEnrolment::repairWireGuardOn(std::shared_ptr<CommandExecutorService> channel,
                                                                       RouterModel router) {
    if (!channel) co_return QStringLiteral("No router selected.");
    if (router.privateKey.value_or(QString()).trimmed().isEmpty())
        co_return QStringLiteral(
            "This router has no WireGuard key stored. Remove it and add it again so the server can issue one.");
    RouterTunnel tunnel(routerCommandsOf(*channel), seams_.settings());
    const RouterTunnel::Record record{*router.privateKey, router.allowedIp, {router.password}};
    const std::optional<QString> answer = co_await tunnel.repair(record);
    co_return answer;
}

QCoro::Task<std::optional<QString>>
RouterEnrolment::hardenRestoredRouter(RouterModel selected, RouterModel record,
                                      std::shared_ptr<CommandExecutorService> channel) {
    QPointer<RouterEnrolment> self(this);
    if (!channel) channel = session_.channel();
    if (!channel) co_return QStringLiteral("No router selected.");
    const RouterCommandFn commands = routerCommandsOf(*channel);
    const QStringList secrets{record.password, record.privateKey.value_or(QString())};

    setStatus(QStringLiteral("Installing scripts..."));
    std::function<QCoro::Task<>()> refresh;
    if (seams_.refreshProfileScripts) {
        auto fn = seams_.refreshProfileScripts;
        refresh = [fn, channel, id = record.id]() { return fn(channel, id); };
    }
    RouterScriptInstaller installer(commands);
    const std::optional<QString> installError = co_await installer.installScripts(record.autoDeleteInterval, refresh);
    if (!self) co_return std::nullopt;
    if (installError) {
        error_ = *installError;
        notify();
        co_return installError->isEmpty() ? QStringLiteral("Could not install the Quillmeade scripts.") : *installError;
    }

    setStatus(QStringLiteral("Uploading the login page..."));
    // A reset router may offer a new host key; its serial was checked above.
    const StepResult theme = co_await themeStep(selected, true);
    if (!self) co_return std::nullopt;

    setStatus(QStringLiteral("Applying security rules..."));
    const StepResult rules = co_await securityStep(commands, record.blockRouterSharing, secrets);
    if (!self) co_return std::nullopt;

    setStatus(QStringLiteral("Adding the Watch Tower counters..."));
    const WatchCountersBestEffort counters = co_await countersStep(commands);
    if (!self) co_return std::nullopt;

    setStatus(QStringLiteral("Bringing the router up to date..."));
    const QString summary = co_await upToDate(channel, selected);
    if (!self) co_return std::nullopt;
    qCDebug(lcEnrolment).noquote() << "[Router] reprovision up to date: " + summary;

    EnrolmentOutcome outcome;
    outcome.security = rules.ok;
    outcome.theme = theme.ok;
    outcome.watchCounters = counters.installed;
    outcome.noWan = counters.noWan;
    outcome_ = outcome;
    qCDebug(lcEnrolment).noquote() << QStringLiteral("[Router] reprovision ") + record.id + QStringLiteral(": ") +
                                          outcome.toString() +
                                          (counters.detail ? QStringLiteral(" | watch counters: ") + *counters.detail
                                                           : QString());
    notify();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> RouterEnrolment::restoreSteps(ReprovisionRequest req) {
    QPointer<RouterEnrolment> self(this);
    const RouterModel record = req.record;
    const QString address = req.address;

    const bool reached = co_await testConnectionVia(address, req.username, req.password, true);
    if (!self) co_return std::nullopt;
    if (!reached)
        co_return session_.errorMessage().value_or(QStringLiteral("Could not log in to the router at ") + address +
                                                   QStringLiteral("."));

    auto probe = makeChannel(address, req.username, req.password, false);
    const auto serial = co_await session_.getRouterSerial(probe);
    probe->dispose();
    if (!self) co_return std::nullopt;
    if (!serial)
        co_return QStringLiteral(
            "Could not read the serial number from the router. Check the connection to it and try again.");
    if (serial->trimmed() != record.serialNumber.trimmed()) co_return reprovisionSerialMismatch(record, *serial);

    qCDebug(lcEnrolment).noquote() << QStringLiteral("[Reprovision] ") + record.id +
                                          QStringLiteral(": the serial matches the record - laying the router out");
    BasicSetupRequest setup;
    setup.address = address;
    setup.username = req.username;
    setup.password = req.password;
    setup.adminPassword = record.password;
    setup.expectedSerial = record.serialNumber;
    setup.confirmUplinkOverlap = req.confirmUplinkOverlap;
    const bool laidOut = co_await applyBasicConfiguration(setup);
    if (!self) co_return std::nullopt;
    if (!laidOut) co_return error_.value_or(QStringLiteral("Basic configuration did not complete."));

    busy_ = true;
    notify();
    const bool movesBySelf = setupLeasesShortened_ && !setupRouterHasWifi_;
    const auto back =
        co_await waitForRestoredRouter(record, movesBySelf ? kRestoredWaitMoving : kRestoredWait, movesBySelf);
    if (!self) co_return std::nullopt;
    if (!back) co_return notReachedText();

    const RouterModel selected =
        record.copyWith({.routerIp = back->gateway, .mode = ChannelMode::local, .clearUpgradeHold = true});
    back->executor->setRetryReads(true);
    co_await session_.session().adoptChannel(selected, back->executor);
    if (!self) co_return std::nullopt;
    setStatus(QStringLiteral("Checking this is the right router..."));
    const auto again = co_await session_.getRouterSerial(back->executor);
    if (!self) co_return std::nullopt;
    if (!again)
        co_return QStringLiteral(
            "Could not read the serial number after configuration. Check the connection to the router and try again.");
    if (again->trimmed() != record.serialNumber.trimmed()) co_return reprovisionWrongNetwork(record, *again);

    session_.session().forgetPendingHold(record.id);
    try {
        co_await withDeadline(clock_, kRestoreCloudWrite, repository_.updateUpgradeHold(record.id, std::nullopt),
                              QStringLiteral("upgrade hold"));
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Router] hold not cleared after a re-provision: " +
                                              exceptionText(std::current_exception());
    }
    if (!self) co_return std::nullopt;

    setStatus(QStringLiteral("Checking the hotspot..."));
    const auto hotspot = co_await hasSetupHotspot(back->executor);
    if (!self) co_return std::nullopt;
    if (hotspot && !*hotspot) co_return noHotspotText();

    // The rest goes through the restored router's own channel: should the shop
    // select another router meanwhile, that channel refuses instead of the new
    // one taking this router's tunnel and scripts.
    setStatus(QStringLiteral("Rebuilding the tunnel..."));
    if (const auto tunnel = co_await repairWireGuardOn(back->executor, selected)) co_return tunnel;
    if (!self) co_return std::nullopt;

    if (const auto hardening = co_await hardenRestoredRouter(selected, record, back->executor)) co_return hardening;
    if (!self) co_return std::nullopt;

    // The listed record as it stands (the host key kept meanwhile stays), at its new address.
    RouterModel listed = record;
    for (const RouterModel& r : session_.routers())
        if (r.id == record.id) listed = r;
    session_.session().rememberInList(
        listed.copyWith({.routerIp = QString::fromLatin1(kMainHotspotGateway), .clearUpgradeHold = true}));
    try {
        co_await withDeadline(clock_, kRestoreCloudWrite, repository_.markReprovisioned(record.id),
                              QStringLiteral("reprovision stamp"));
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Router] reprovision stamp failed: " +
                                              exceptionText(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> RouterEnrolment::reprovisionRouter(ReprovisionRequest req) {
    QPointer<RouterEnrolment> self(this);
    stoppedAtUplinkOverlap_ = false;
    outcome_.reset();
    powerCycleWaitCancelled_ = false;
    // A connection failure of an earlier test is not this restore's: a refusal
    // before any connection hides it, and the restore's own test sets its own.
    setupRefusedUpFront_ = false;
    if (auto refusal = reprovisionPreflight(req.record)) {
        setupRefusedUpFront_ = true;
        co_return refusal;
    }
    req.address = req.address.trimmed();
    if (quillmeadeGatewayFor(req.address) == req.address && req.password.isEmpty()) {
        req.username = req.record.username;
        req.password = req.record.password;
    }
    const QStringList secrets{req.record.password, req.record.privateKey.value_or(QString()), req.password};
    error_.reset();
    busy_ = true;
    setStatus(QStringLiteral("Checking this is the right router..."));
    std::optional<QString> answer;
    try {
        answer = co_await restoreSteps(req);
        if (answer) answer = redactSecrets(*answer, secrets);
    } catch (...) {
        if (!self) co_return std::nullopt;
        answer = redactSecrets(exceptionText(std::current_exception()), secrets);
        qCDebug(lcEnrolment).noquote() << "[Router] reprovision failed: " + *answer;
    }
    if (!self) co_return answer;
    busy_ = false;
    status_.reset();
    notify();
    co_return answer;
}

} // namespace qm
