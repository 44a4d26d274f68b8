#include "features/router/service/router_enrolment.h"

#include "core/routeros/api_client.h"
#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/router_error_text.h"
#include "core/services/cloud/cloud_preflight.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/services/enforcement/watch_counters_service.h"
#include "core/services/enrolment/enrolment_log.h"
#include "core/services/enrolment/lockout_service.h"
#include "core/services/enrolment/mndp.h"
#include "core/services/enrolment/router_readiness.h"
#include "core/services/enrolment/router_tunnel.h"
#include "core/services/enrolment/script_installer.h"
#include "core/services/enrolment/wireguard_keys.h"
#include "core/services/plans/plan_profile_upkeep.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/router_repository.h"
#include "core/services/ssh/ssh_host_key_pin.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/exception_of.h"
#include "core/utils/redact.h"
#include "features/hotspot_theme/api/theme_session.h"
#include "features/router/service/default_theme_upload.h"
#include "features/router/viewmodel/router_view_model.h"
#include "l10n/app_localizations.h"

#include <QPointer>

namespace qm::router_enrolment_detail {
namespace {

// The service lives in the coroutine's frame for the whole install.
QCoro::Task<WatchCountersInstallResult> installCountersWith(RouterCommandFn commands) {
    WatchCountersService service(std::move(commands));
    WatchCountersInstallResult result = co_await service.install();
    co_return result;
}

QCoro::Task<std::optional<bool>> unknownSaleFlag() { co_return std::nullopt; }

// Whether a failure came from the router or the way to it (not from the cloud or the flow).
bool isRouterFailure(const std::exception_ptr& error) {
    return isExceptionOf<RouterCommandFailure, RouterTrapException, RouterTransportException,
                         RouterUnreachableException, RouterAuthException>(error);
}

// The repository's refusal of a serial its index already holds.
bool isAlreadyRegistered(const AppException& error) { return error.kind() == FailureKind::alreadyExists; }

// The session's sale-tracking flag holds for the router only while the session
// has it selected; a router being added is not, so either form stays.
SalePushFlagFn saleFlagOf(QPointer<RouterViewModel> vm, QString routerId) {
    return [vm, routerId]() -> QCoro::Task<std::optional<bool>> {
        if (!vm || routerId.isEmpty() || !vm->selectedRouter() || vm->selectedRouter()->id != routerId)
            return unknownSaleFlag();
        return RouterViewModel::salePushFlag(*vm);
    };
}

QCoro::Task<> refreshPlanScripts(QPointer<RouterViewModel> vm, std::shared_ptr<CommandExecutorService> channel,
                                 QString routerId, QString relayAddress) {
    const int n =
        co_await refreshPlanProfileScripts(std::move(channel), saleFlagOf(vm, std::move(routerId)), relayAddress);
    if (n > 0) qCDebug(lcEnrolment).noquote() << "[Router] plan on-login scripts rewritten at install:" << n;
}

// The upload's own frame keeps it: given up at its bound, it runs on to its end.
QCoro::Task<bool> uploadHeld(std::shared_ptr<DefaultThemeUpload> upload, SshEndpoint endpoint) {
    QCoro::Task<bool> uploading = upload->upload(std::move(endpoint));
    co_return co_await std::move(uploading);
}

QCoro::Task<bool> uploadHeld(std::shared_ptr<DefaultThemeUpload> upload, DefaultThemeUpload::SessionOpener open) {
    QCoro::Task<bool> uploading = upload->upload(std::move(open));
    co_return co_await std::move(uploading);
}

} // namespace
} // namespace qm::router_enrolment_detail

namespace qm {

using router_enrolment_detail::installCountersWith;
using router_enrolment_detail::refreshPlanScripts;

RouterEnrolment::RouterEnrolment(RouterViewModel& session, RouterRepository& repository, EnrolmentSeams seams,
                                 QObject* parent)
    : QObject(parent), session_(session), repository_(repository), seams_(std::move(seams)),
      clock_(seams_.clock ? *seams_.clock : Clock::system()), waitClock_(seams_.waitClock ? *seams_.waitClock : clock_),
      trace_(waitClock_, seams_.logsDir) {
    if (!seams_.endpoints)
        seams_.endpoints = [](const QString& a) { return RouterEndpoint{RouterViewModel::beforeSlash(a)}; };
    if (!seams_.cloudPreflight) seams_.cloudPreflight = [] { return CloudPreflight::ensureReachable(); };
    if (!seams_.shopId) seams_.shopId = [] { return std::optional<QString>(); };
    if (!seams_.settings) seams_.settings = [] { return EnrolmentSettings::current(); };
    if (!seams_.interfaces) seams_.interfaces = localIpv4Addresses;
    if (!seams_.sshOpener) seams_.sshOpener = [](SshEndpoint e) { return SshSession::open(std::move(e)); };
    if (!seams_.refreshProfileScripts) {
        QPointer<RouterViewModel> vm(&session_);
        auto settings = seams_.settings;
        seams_.refreshProfileScripts = [vm, settings](std::shared_ptr<CommandExecutorService> channel,
                                                      QString routerId) {
            return refreshPlanScripts(vm, std::move(channel), std::move(routerId), settings().relayTunnelAddress);
        };
    }
    MndpScannerSettings mndp = seams_.mndp;
    if (!mndp.clock) mndp.clock = &waitClock_;
    discovery_ = std::make_unique<RouterDiscovery>(std::move(mndp));
}

RouterEnrolment::~RouterEnrolment() {
    if (channel_) channel_->dispose();
}

RouterEndpoint RouterEnrolment::endpointOf(const QString& address) const {
    return seams_.endpoints(RouterViewModel::beforeSlash(address.trimmed()));
}

std::shared_ptr<CommandExecutorService> RouterEnrolment::makeChannel(const QString& address, const QString& username,
                                                                     const QString& password, bool retryReads) {
    const RouterEndpoint e = endpointOf(address);
    CommandChannelSettings settings;
    settings.port = e.apiPort;
    settings.clock = &clock_;
    return std::make_shared<CommandExecutorService>(QString(), QStringLiteral("local"), password, e.host, username,
                                                    retryReads, settings);
}

void RouterEnrolment::setStatus(std::optional<QString> status) {
    status_ = std::move(status);
    notify();
}

RouterModel RouterEnrolment::newRouterRecord(const QString& model, const QString& hardwareSerial, const QString& name,
                                             const QString& password, const QString& privateKey,
                                             const QString& publicKey, const QString& address, const QString& serial,
                                             const QString& shopId, const std::optional<QString>& shopName,
                                             const QString& username, const QDateTime& now) {
    RouterModel r;
    r.shopId = shopId;
    r.name = name;
    r.routerIp = address;
    r.username = username;
    r.password = password;
    r.serialNumber = serial;
    r.hardwareSerial = hardwareSerial;
    r.hardwareModel = model.isEmpty() ? QStringLiteral("unknown") : model;
    r.allowedIp = QStringLiteral("0.0.0.0");
    r.remoteIp = QStringLiteral("0.0.0.0");
    r.createdAt = now;
    r.isActive = true;
    r.blockRouterSharing = true;
    r.lockoutEnabled = true;
    r.autoDeleteInterval = AutoDeleteInterval(AutoDeleteInterval::kMinSeconds);
    r.statusPage = false;
    r.shopName = shopName ? RouterModel::cleanShopName(*shopName) : std::nullopt;
    r.publicKey = publicKey;
    r.privateKey = privateKey;
    r.mode = ChannelMode::local;
    return r;
}

QCoro::Task<std::optional<QString>> RouterEnrolment::routerOsTooOldOn(std::shared_ptr<CommandExecutorService> channel) {
    if (!channel) co_return std::nullopt;
    try {
        const QStringList read{QStringLiteral("/system/resource/print")};
        const RouterRows rows = co_await channel->execute(read, kVersionDeadline);
        const QString version = rows.isEmpty() ? QString() : rowText(rows.first(), QStringLiteral("version"));
        qCDebug(lcEnrolment).noquote() << "[Router] RouterOS" << version;
        const auto major = readiness::routerOsMajor(version);
        if (major && *major < readiness::kMinimumRouterOsMajor) co_return readiness::routerOsTooOld(version);
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Router] RouterOS version not read:"
                                       << maskedAddresses(exceptionText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> RouterEnrolment::hasSetupHotspot(std::shared_ptr<CommandExecutorService> channel) {
    try {
        const QStringList count{QStringLiteral("/ip/hotspot/print"), QStringLiteral("?name=hotspot1"),
                                QStringLiteral("=count-only=")};
        const RouterRows rows = co_await channel->execute(count, std::chrono::seconds(5));
        const qint64 n = CommandExecutorService::countFrom(rows).value_or(rows.size());
        qCDebug(lcEnrolment).noquote() << "[Setup] hotspot hotspot1" << (n > 0 ? "is there" : "is MISSING");
        co_return n > 0;
    } catch (...) {
        const QString e = exceptionText(std::current_exception());
        if (readiness::routerMenuMissing(e)) {
            qCDebug(lcEnrolment).noquote() << "[Setup] hotspot not listed:" << maskedAddresses(e);
            co_return false;
        }
        qCDebug(lcEnrolment).noquote() << "[Setup] hotspot not checked:" << maskedAddresses(e);
        co_return std::nullopt;
    }
}

QCoro::Task<QString> RouterEnrolment::routerModelOn(std::shared_ptr<CommandExecutorService> channel) {
    try {
        const QStringList board{QStringLiteral("/system/routerboard/print")};
        const RouterRows rows = co_await channel->execute(board);
        if (!rows.isEmpty()) {
            for (const char* k : {"model", "board-name"}) {
                const QString v = rowText(rows.first(), QString::fromLatin1(k)).trimmed();
                if (!v.isEmpty()) co_return v;
            }
        }
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Router] routerboard not read:" << exceptionText(std::current_exception());
    }
    try {
        const QStringList resource{QStringLiteral("/system/resource/print")};
        const RouterRows rows = co_await channel->execute(resource);
        if (!rows.isEmpty()) {
            for (const char* k : {"board-name", "platform"}) {
                const QString v = rowText(rows.first(), QString::fromLatin1(k)).trimmed();
                if (!v.isEmpty()) co_return v;
            }
        }
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Router] resource not read:" << exceptionText(std::current_exception());
    }
    co_return QStringLiteral("unknown");
}

QCoro::Task<QString> RouterEnrolment::writtenRecordId(QString serial, QString publicKey) {
    try {
        const QList<RouterModel> routers = co_await repository_.getRouters();
        for (const RouterModel& r : routers)
            if (r.serialNumber == serial && r.publicKey == publicKey) co_return r.id;
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Router] written record not read back:"
                                       << exceptionText(std::current_exception());
    }
    co_return QString();
}

QCoro::Task<bool> RouterEnrolment::recordGone(QString routerId) {
    try {
        const std::optional<QVariantMap> doc = co_await repository_.readRouter(routerId);
        co_return !doc.has_value();
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Router] unfinished record not read back:"
                                       << exceptionText(std::current_exception());
    }
    co_return false;
}

QCoro::Task<bool> RouterEnrolment::uplinkOverlapAllows(std::shared_ptr<CommandExecutorService> channel,
                                                       ConfirmUplinkOverlap confirm,
                                                       std::optional<QList<QmNetwork>> planned) {
    UplinkTables t;
    try {
        const UplinkTableRead read = [channel](QStringList words) -> QCoro::Task<WanRows> {
            const RouterRows rows = co_await channel->execute(std::move(words), std::chrono::seconds(5));
            co_return rowMaps(rows);
        };
        t = co_await readUplinkTables(read);
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Provision] internet line not read:"
                                       << redactSecrets(exceptionText(std::current_exception()));
        co_return true;
    }
    const QList<QmNetwork> networks = planned ? *planned : qmNetworksOn(t.addresses, t.hotspots);
    const QStringList also = planned ? QStringList{QStringLiteral("ether1")} : QStringList{};
    const QList<UplinkOverlap> overlaps =
        uplinkOverlaps(t.addresses, t.routes, networks, t.interfaces, t.members, also);
    if (overlaps.isEmpty()) co_return true;
    QStringList lines;
    for (const UplinkOverlap& o : overlaps) lines << o.toString();
    qCDebug(lcEnrolment).noquote() << "[Provision] internet line overlap:" << lines.join(QStringLiteral("; "));
    bool answer = false;
    if (confirm) answer = co_await confirm(overlaps, uplinkSuggestedRange(networks));
    if (!answer) stoppedAtUplinkOverlap_ = true;
    co_return answer;
}

QCoro::Task<QString> RouterEnrolment::upToDate(std::shared_ptr<CommandExecutorService> channel, RouterModel router) {
    // The first up-to-date run: the main script current, the lockout as the record wants it.
    const RouterCommandFn commands = routerCommandsOf(*channel);
    RouterScriptInstaller installer(commands);
    co_await installer.upgradeMainScript(clock_);
    LockoutService lockout(commands, router.lockoutEnabled);
    const LockoutInstallResult r = co_await lockout.install();
    const QString summary = QStringLiteral("main script checked; lockout ") + r.toString();
    trace_.step(QStringLiteral("up to date"), summary);
    co_return summary;
}

QCoro::Task<RouterEnrolment::StepResult> RouterEnrolment::securityStep(RouterCommandFn commands, bool block,
                                                                       QStringList secrets) {
    StepResult step;
    try {
        HotspotFirewallService fw(commands, seams_.settings().upstreamDnsServers);
        co_await fw.runRuleScript(block);
        const QStringList missing = co_await fw.missingRules(block);
        step.ok = missing.isEmpty();
        if (!missing.isEmpty())
            step.problem = QStringLiteral("missing: ") + missing.join(QStringLiteral(", "));
        else
            qCDebug(lcEnrolment).noquote() << "✅ Security rules applied successfully!";
    } catch (...) {
        step.problem = redactSecrets(exceptionText(std::current_exception()), secrets);
        qCDebug(lcEnrolment).noquote() << "⚠️ Failed to apply security rules:" << *step.problem;
    }
    qCDebug(lcEnrolment).noquote() << (step.ok ? "[Router] security rules applied"
                                               : "[Router] security rules did not apply - Diagnose > Repair will");
    co_return step;
}

QCoro::Task<WatchCountersBestEffort> RouterEnrolment::countersStep(RouterCommandFn commands) {
    const auto install = [commands]() { return installCountersWith(commands); };
    const WatchCountersBestEffort counters = co_await installWatchCountersBestEffort(install, clock_);
    qCDebug(lcEnrolment).noquote() << QStringLiteral("[Router] watch counters: ") +
                                          (counters.installed ? QStringLiteral("installed")
                                                              : QStringLiteral("not installed")) +
                                          (counters.noWan ? QStringLiteral(" (dns only, no WAN list)") : QString()) +
                                          (counters.detail ? QStringLiteral(" - ") + *counters.detail : QString());
    co_return counters;
}

RouterHostKeyPin RouterEnrolment::hostKeyPinOf(const RouterModel& router, bool repin) {
    QPointer<RouterEnrolment> self(this);
    const QString kept = router.sshHostKey.value_or(QString()).trimmed();
    RouterHostKeyPin pin;
    pin.kept = repin ? QString() : kept;
    if (!router.id.isEmpty())
        pin.remember = [self, router, kept](QString seen) -> QCoro::Task<> {
            if (!self || seen == kept) co_return;
            try {
                co_await withDeadline(self->clock_, kHostKeyWrite, self->repository_.updateSshHostKey(router.id, seen),
                                      QStringLiteral("SSH host key"));
                if (!self) co_return;
                RouterModel::Changes changes;
                changes.sshHostKey = seen;
                co_await self->session_.session().rememberOn(router.id, changes);
                qCDebug(lcEnrolment).noquote() << "[Router] SSH host key kept:" << seen;
            } catch (...) {
                qCDebug(lcEnrolment).noquote()
                    << "[Router] SSH host key not stored:"
                    << redactSecrets(exceptionText(std::current_exception()), {router.password});
            }
        };
    return pin;
}

QCoro::Task<std::unique_ptr<SshSession>> RouterEnrolment::openRouterSsh(RouterModel router, SshEndpoint endpoint,
                                                                        bool repin) {
    RouterHostKeyPin pin = hostKeyPinOf(router, repin);
    try {
        co_return co_await openPinnedSsh(seams_.sshOpener, std::move(endpoint), std::move(pin));
    } catch (const SshHostKeyMismatch&) {
        qCWarning(lcEnrolment).noquote() << "[Router] SSH host key refused for" << router.id;
        throw;
    }
}

QCoro::Task<std::unique_ptr<ThemeUploadTransport>> RouterEnrolment::openRouterSshViaRelay(RouterModel router,
                                                                                          bool repin) {
    ThemeTransportSeams relay = seams_.relaySsh;
    if (!relay.clock) relay.clock = &clock_;
    if (!relay.endpoints) relay.endpoints = seams_.endpoints;
    const ThemeTransportRequest request = themeTransportRequestOf(router, {}, hostKeyPinOf(router, repin));
    try {
        QCoro::Task<std::unique_ptr<SshThemeTransport>> connecting = SshThemeTransport::connect(request, relay);
        std::unique_ptr<ThemeUploadTransport> session = co_await std::move(connecting);
        co_return session;
    } catch (const SshHostKeyMismatch&) {
        qCWarning(lcEnrolment).noquote() << "[Router] SSH host key refused for" << router.id;
        throw;
    }
}

QCoro::Task<RouterEnrolment::StepResult> RouterEnrolment::themeStep(RouterModel router, bool repin) {
    StepResult step;
    QPointer<RouterEnrolment> owner(this);
    DefaultThemeUpload::Opener direct = [owner, router, repin](SshEndpoint endpoint) {
        if (!owner) throw SshException(QStringLiteral("SSH connect failed: the enrolment ended"));
        return owner->openRouterSsh(router, std::move(endpoint), repin);
    };
    auto upload = std::make_shared<DefaultThemeUpload>(clock_, std::move(direct));
    try {
        // A router used remotely is reached through the relay's SSH account, a local one straight.
        QCoro::Task<bool> uploading = [&] {
            if (router.isRemote()) {
                DefaultThemeUpload::SessionOpener relayed = [owner, router, repin]() {
                    if (!owner) throw SshException(QStringLiteral("SSH connect failed: the enrolment ended"));
                    return owner->openRouterSshViaRelay(router, repin);
                };
                return router_enrolment_detail::uploadHeld(upload, std::move(relayed));
            }
            const RouterEndpoint e = endpointOf(router.routerIp);
            SshEndpoint ssh;
            ssh.host = e.host;
            ssh.port = e.sshPort;
            ssh.user = router.username;
            ssh.password = router.password;
            return router_enrolment_detail::uploadHeld(upload, std::move(ssh));
        }();
        step.ok = co_await withDeadline(clock_, kThemeBound, std::move(uploading), QStringLiteral("theme upload"));
        if (!step.ok) step.problem = redactSecrets(upload->failure(), {router.password});
    } catch (...) {
        step.problem = redactSecrets(exceptionText(std::current_exception()), {router.password});
        qCDebug(lcEnrolment).noquote() << "[Router] theme upload failed: " + *step.problem;
    }
    qCDebug(lcEnrolment).noquote() << (step.ok ? "[Router] default theme uploaded"
                                               : "[Router] theme not uploaded - it can be set from the theme editor");
    co_return step;
}

QCoro::Task<EnrolmentOutcome> RouterEnrolment::hardenEnrolledRouter(RouterModel router) {
    EnrolmentOutcome outcome;
    QPointer<RouterEnrolment> self(this);
    std::shared_ptr<CommandExecutorService> channel = channel_;
    if (!channel) {
        error_ = QStringLiteral("No router selected");
        outcome_ = outcome;
        notify();
        co_return outcome;
    }
    const RouterCommandFn commands = routerCommandsOf(*channel);
    std::function<QCoro::Task<>()> refresh;
    if (seams_.refreshProfileScripts) {
        auto fn = seams_.refreshProfileScripts;
        refresh = [fn, channel, id = router.id]() { return fn(channel, id); };
    }
    RouterScriptInstaller installer(commands);
    const std::optional<QString> installError = co_await installer.installScripts(router.autoDeleteInterval, refresh);
    if (!self) co_return outcome;
    if (installError) {
        error_ = *installError;
        notify();
    }

    setStatus(QStringLiteral("Applying security rules..."));
    const QStringList secrets{router.password};
    const StepResult rules = co_await securityStep(commands, router.blockRouterSharing, secrets);
    if (!self) co_return outcome;
    outcome.security = rules.ok;

    setStatus(QStringLiteral("Adding the Watch Tower counters..."));
    const WatchCountersBestEffort counters = co_await countersStep(commands);
    if (!self) co_return outcome;
    outcome.watchCounters = counters.installed;
    outcome.noWan = counters.noWan;

    setStatus(QStringLiteral("Uploading the login page..."));
    const StepResult theme = co_await themeStep(router);
    if (!self) co_return outcome;
    outcome.theme = theme.ok;

    setStatus(QStringLiteral("Bringing the router up to date..."));
    co_await upToDate(channel, router);
    if (!self) co_return outcome;
    outcome_ = outcome;
    trace_.step(QStringLiteral("hardening"), outcome.toString());
    QString line = QStringLiteral("[Router] enrolment: ") + outcome.toString();
    if (rules.problem) line += QStringLiteral(" | rules: ") + *rules.problem;
    if (theme.problem) line += QStringLiteral(" | theme: ") + *theme.problem;
    qCDebug(lcEnrolment).noquote() << line;
    notify();
    co_return outcome;
}

QCoro::Task<std::optional<RouterModel>> RouterEnrolment::addRouter(AddRequest req) {
    QPointer<RouterEnrolment> self(this);
    stoppedAtUplinkOverlap_ = false;
    trace_.begin(QStringLiteral("addRouter \"") + req.name + QStringLiteral("\" @ ") + req.address +
                 QStringLiteral(" mode=local"));
    outcome_.reset();
    busy_ = true;
    notify();
    std::optional<RouterModel> result;
    // The cloud record once written: a failed add takes it back.
    QString writtenId;
    // What a failing router command was doing, for its error text.
    QString routerStep = QStringLiteral("Could not read the router");
    std::optional<QString> failure;
    try {
        const auto shopId = seams_.shopId();
        if (!shopId || shopId->isEmpty())
            throw AppException(QStringLiteral("The shop identifier is missing on this device. Sign in to your shop "
                                              "again, then add the router."));
        setStatus(QStringLiteral("Checking connection to Quillmeade cloud..."));
        trace_.step(QStringLiteral("preflight: start"));
        co_await seams_.cloudPreflight();
        if (!self) co_return std::nullopt;
        trace_.step(QStringLiteral("preflight: ok"));

        if (channel_) channel_->dispose();
        channel_ = makeChannel(req.address, req.username, req.password);
        std::shared_ptr<CommandExecutorService> channel = channel_;
        trace_.step(QStringLiteral("executor: built"));

        trace_.step(QStringLiteral("router: RouterOS version"));
        const std::optional<QString> tooOld = co_await routerOsTooOldOn(channel);
        if (tooOld) throw AppException(*tooOld);
        if (!self) co_return std::nullopt;

        if (req.fromBasicSetup) {
            trace_.step(QStringLiteral("router: hotspot after basic setup"));
            const auto hotspot = co_await hasSetupHotspot(channel);
            if (hotspot && !*hotspot)
                throw AppException(QStringLiteral(
                    "The router's network is set up, but its hotspot could not be created, so customers "
                    "cannot log in on it yet. The router was not added and nothing was saved.\n\nCheck the "
                    "router's device-mode (WinBox: System > Device Mode): it has to be \"advanced\", with "
                    "the hotspot allowed. Then run Basic Setup again - it only runs on a factory-reset "
                    "router, so reset it first (it is then usually at 192.168.88.1)."));
        }

        trace_.step(QStringLiteral("router: internet line"));
        const bool goOn = co_await uplinkOverlapAllows(channel, req.confirmUplinkOverlap);
        if (!self) co_return std::nullopt;
        if (!goOn) {
            trace_.end(QStringLiteral("stopped"), QStringLiteral("internet line overlap, cancelled"));
            busy_ = false;
            status_.reset();
            notify();
            co_return std::nullopt;
        }

        trace_.step(QStringLiteral("router: read serial"));
        const auto serial = co_await session_.getRouterSerial(channel);
        if (!self) co_return std::nullopt;
        if (!serial) throw AppException(QStringLiteral("Could not read router serial number"));
        trace_.step(QStringLiteral("router: serial ok"), *serial);

        trace_.step(QStringLiteral("cloud: duplicate-serial check"));
        bool alreadyRegistered = false;
        try {
            co_await repository_.checkCanAddRouter(*serial);
        } catch (const AppException& e) {
            if (!router_enrolment_detail::isAlreadyRegistered(e)) throw;
            alreadyRegistered = true;
        }
        if (!self) co_return std::nullopt;
        // Said in the member's language, with what to do about it.
        if (alreadyRegistered) throw AppException(AppLocalizations::current().text("enrRouterAlreadyRegistered"));
        trace_.step(QStringLiteral("cloud: duplicate-serial ok"));

        QString hardwareSerial = req.address;
        try {
            const QStringList board{QStringLiteral("/system/routerboard/print")};
            const RouterRows rows = co_await channel->execute(board);
            const QString s =
                rows.isEmpty() ? QString() : rowText(rows.first(), QStringLiteral("serial-number")).trimmed();
            if (!s.isEmpty()) hardwareSerial = s;
        } catch (...) {
            qCDebug(lcEnrolment).noquote() << "⚠️ Warning: Could not fetch physical serial. Error:"
                                           << redactSecrets(exceptionText(std::current_exception()), {req.password});
        }
        if (!self) co_return std::nullopt;

        const QString model = co_await routerModelOn(channel);
        if (!self) co_return std::nullopt;
        qCDebug(lcEnrolment).noquote() << "[Router] model:" << model;
        trace_.step(QStringLiteral("router: model ok"), model);

        trace_.step(QStringLiteral("wireguard: keygen start"));
        const WireGuardKeyPair keys = WireGuardUtil::generateKeyPair();
        trace_.step(QStringLiteral("wireguard: keygen ok"));

        const RouterModel record =
            newRouterRecord(model, hardwareSerial, req.name, req.password, keys.privateKey, keys.publicKey, req.address,
                            *serial, *shopId, req.shopName, req.username, clock_.now());
        trace_.payload(QStringLiteral("cloud: payload routers/<new>"), record.toMap());

        trace_.step(QStringLiteral("cloud: WRITE router doc — start"));
        QString newId;
        std::exception_ptr writeError;
        try {
            newId = co_await repository_.addRouter(record);
        } catch (...) {
            writeError = std::current_exception();
        }
        if (!self) co_return std::nullopt;
        if (writeError) {
            // A write whose reply was lost may have landed: the cloud is read before the failure is told.
            newId = co_await writtenRecordId(*serial, keys.publicKey);
            if (!self) co_return std::nullopt;
            if (newId.isEmpty())
                throw AppException(
                    QStringLiteral("Could not save the router to the cloud: ") + exceptionText(writeError) +
                    QStringLiteral("\n\nNothing was changed on the router. Check the connection and try again."));
            trace_.step(QStringLiteral("cloud: WRITE router doc — reply lost, record found"), newId);
        }
        writtenId = newId;
        trace_.step(QStringLiteral("cloud: WRITE router doc — ok"));

        std::optional<RouterModel> assigned;
        std::optional<QString> routerAddress;
        std::optional<QString> lastPollError;
        for (int poll = 1; poll <= kTunnelPolls && !assigned; ++poll) {
            co_await delay(waitClock_, kPollGap);
            if (!self) co_return std::nullopt;
            trace_.step(QStringLiteral("cloud: poll %1/%2").arg(poll).arg(kTunnelPolls));
            co_await session_.loadRouters();
            if (!self) co_return std::nullopt;
            if (session_.errorMessage()) {
                lastPollError = *session_.errorMessage();
                qCDebug(lcEnrolment).noquote()
                    << QStringLiteral("[Router] poll %1/%2 failed: ").arg(poll).arg(kTunnelPolls) + *lastPollError;
                continue;
            }
            RouterModel candidate = record;
            for (const RouterModel& r : session_.routers())
                if (r.serialNumber == *serial) candidate = r;
            const QString allowed = candidate.allowedIp.trimmed();
            if (!allowed.contains(QLatin1Char('/'))) continue;
            const auto side = RouterTunnel::routerSideAddress(allowed);
            if (!side) {
                qCDebug(lcEnrolment).noquote() << "[Router] tunnel address not usable yet:" << allowed;
                continue;
            }
            qCDebug(lcEnrolment).noquote() << "✅ Cloud Function assigned IP:" << allowed;
            trace_.step(QStringLiteral("cloud: tunnel IP assigned"), allowed);
            assigned = candidate;
            routerAddress = side;
        }
        if (!assigned) {
            if (lastPollError)
                throw AppException(
                    QStringLiteral("The router was saved, but the cloud stopped answering while waiting for "
                                   "its tunnel address (") +
                    *lastPollError + QStringLiteral(")."));
            throw AppException(
                QStringLiteral("The router was saved, but the cloud did not assign it a tunnel address in time."));
        }

        trace_.step(QStringLiteral("router: configure wireguard interface"));
        routerStep = QStringLiteral("Could not set up the router's tunnel to Quillmeade cloud");
        RouterTunnel tunnel(routerCommandsOf(*channel), seams_.settings());
        RouterTunnel::Record tunnelRecord{keys.privateKey, assigned->allowedIp, {req.password}};
        co_await tunnel.build(tunnelRecord, *routerAddress);
        if (!self) co_return std::nullopt;

        routerStep = QStringLiteral("Could not finish setting up the router");
        RouterModel added = *assigned;
        for (const RouterModel& r : session_.routers())
            if (r.serialNumber == *serial) added = r;
        if (added.id.isEmpty()) added.id = newId;
        if (!added.id.isEmpty())
            qCDebug(lcEnrolment).noquote() << "✅ Router created with ID:" << added.id;
        else
            qCDebug(lcEnrolment).noquote() << "Warning: Could not recover new ID immediately. Please refresh.";

        co_await hardenEnrolledRouter(added);
        if (!self) co_return std::nullopt;
        trace_.end(QStringLiteral("success"), added.id);
        result = added;
    } catch (...) {
        if (!self) co_return std::nullopt;
        const std::exception_ptr error = std::current_exception();
        QString text = redactSecrets(exceptionText(error), {req.password});
        // A router's own failure reads as the step it stopped, in its short form.
        if (router_enrolment_detail::isRouterFailure(error)) text = routerFailureLine(routerStep, text);
        failure = text;
    }
    if (failure) {
        QString text = *failure;
        if (!writtenId.isEmpty()) {
            // The half-made record would refuse the next try as already registered.
            bool removed = false;
            try {
                co_await repository_.deleteRouter(writtenId);
                removed = true;
            } catch (...) {
                qCDebug(lcEnrolment).noquote()
                    << "[Router] could not remove the unfinished record:" << exceptionText(std::current_exception());
            }
            if (!self) co_return std::nullopt;
            // A removal whose reply was lost may have landed: the record is read before the text says where it is.
            if (!removed) removed = co_await recordGone(writtenId);
            if (!self) co_return std::nullopt;
            trace_.step(removed ? QStringLiteral("cloud: unfinished record removed")
                                : QStringLiteral("cloud: unfinished record left"),
                        writtenId);
            text += removed ? QStringLiteral("\n\nNothing was kept in the cloud, so you can add the router again.")
                            : QStringLiteral("\n\nIt will appear in your router list unfinished — remove it there "
                                             "and add it again.");
            co_await session_.loadRouters();
            if (!self) co_return std::nullopt;
        }
        trace_.end(QStringLiteral("failed"), text);
        if (const auto path = trace_.path()) text += QStringLiteral("\n\nDiagnostic log: ") + *path;
        error_ = text;
        notify();
    }
    busy_ = false;
    status_.reset();
    notify();
    co_return result;
}

} // namespace qm
