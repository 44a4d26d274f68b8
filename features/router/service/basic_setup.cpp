#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/utils/text_guards.h"
#include "core/scripts/quillmeade_subnets.h"
#include "core/scripts/vlan_basic_setup_script.h"
#include "core/services/enrolment/enrolment_log.h"
#include "core/services/enrolment/router_readiness.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/router/service/router_enrolment.h"
#include "features/router/viewmodel/router_view_model.h"

#include <QPointer>

#include <sodium.h>

namespace qm::basic_setup_detail {
namespace {

constexpr std::chrono::seconds kSetupShort{5};

QString setupErrorText(const std::exception_ptr& e, const QStringList& known) {
    return QStringLiteral("Basic setup failed: ") + failureText(e, known);
}

// The script run loses its session when the router's addresses change: a dropped
// connection or an expired wait is that; a refusal is a failure like any other.
bool isExpectedDisconnect(const std::exception_ptr& e) {
    switch (failureKindOf(e)) {
    case FailureKind::timeout:
    case FailureKind::connectionRefused:
    case FailureKind::connectionClosed:
    case FailureKind::connectionFailed:
    case FailureKind::protocol:
    case FailureKind::unreachable: return true;
    default: return false;
    }
}

} // namespace
} // namespace qm::basic_setup_detail

namespace qm {

using basic_setup_detail::kSetupShort;

bool RouterEnrolment::basicSetupAllowedOn(const QString& address, const std::optional<QString>& expectedSerial) {
    return expectedSerial.has_value() ||
           !quillmeadeGatewayFor(RouterViewModel::beforeSlash(address.trimmed())).has_value();
}

QString RouterEnrolment::alreadySetUpText() {
    return QStringLiteral(
        "That address belongs to a router Quillmeade has already set up, and every Quillmeade router uses "
        "the same addresses - on a neighbour's \"Quillmeade\" Wi-Fi it could be theirs. Basic Setup only "
        "runs on a new or factory-reset router (usually 192.168.88.1). To add this router, use Add Router. "
        "To set it up again, reset it first, or use Restore from its shop.");
}

QString RouterEnrolment::alreadyCarriesText() {
    return QStringLiteral(
        "This router already carries Quillmeade (its tunnel or its scripts), so it belongs to a shop, and "
        "Basic Setup would wipe it. Nothing was changed on it. If it is yours and was reset, use Restore "
        "from its shop. To set it up from scratch, factory-reset it first.");
}

QString RouterEnrolment::screenLeftText() {
    return QStringLiteral(
        "The setup was stopped because its screen was left, before the router's addresses were changed.");
}

QString RouterEnrolment::drawRouterPassword() {
    // No look-alike characters; 16 of 56 give about 93 bits.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    QString out;
    for (int i = 0; i < 16; ++i) out += QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return out;
}

void RouterEnrolment::cancelPowerCycleWait() { powerCycleWaitCancelled_ = true; }

std::optional<ConnectionFailure> RouterEnrolment::connectionFailure() const {
    if (setupRefusedUpFront_) return std::nullopt;
    return session_.connectionFailure();
}

std::optional<int> RouterEnrolment::connectionWaitSeconds() const { return session_.connectionWaitSeconds(); }

QCoro::Task<RouterRows> RouterEnrolment::within(std::shared_ptr<CommandExecutorService> channel, QStringList words,
                                                std::chrono::milliseconds deadline, std::chrono::milliseconds wait) {
    RouterRows rows = co_await withDeadline(clock_, wait, channel->execute(words, deadline), words.value(0));
    co_return rows;
}

QCoro::Task<bool> RouterEnrolment::carriesQuillmeade(std::shared_ptr<CommandExecutorService> channel) {
    const QList<QStringList> queries{
        {QStringLiteral("/interface/wireguard/print"), QStringLiteral("?name=quillmeade"),
         QStringLiteral("=count-only=")},
        {QStringLiteral("/system/script/print"), QStringLiteral("?name=Quillmeade"), QStringLiteral("=count-only=")}};
    for (const QStringList& q : queries) {
        try {
            const RouterRows rows = co_await channel->execute(q, kSetupShort);
            const qint64 n = CommandExecutorService::countFrom(rows).value_or(rows.size());
            if (n > 0) co_return true;
        } catch (...) {
            if (readiness::routerMenuMissing(exceptionText(std::current_exception()))) continue;
            throw AppException(
                QStringLiteral("could not check whether this router already carries Quillmeade, so Basic "
                               "Setup did not run. Nothing was changed on it. Try again."));
        }
    }
    co_return false;
}

QCoro::Task<bool> RouterEnrolment::routerHasWifi(std::shared_ptr<CommandExecutorService> channel) {
    for (const char* menu : {"/interface/wireless/print", "/interface/wifi/print", "/interface/wifiwave2/print"}) {
        const QStringList q{QString::fromLatin1(menu), QStringLiteral("=count-only=")};
        try {
            const RouterRows rows = co_await channel->execute(q, kSetupShort);
            const auto n = CommandExecutorService::countFrom(rows);
            if (!n || *n > 0) co_return true;
        } catch (...) {
            if (readiness::routerMenuMissing(exceptionText(std::current_exception()))) continue;
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<bool> RouterEnrolment::shortenLeases(std::shared_ptr<CommandExecutorService> channel) {
    try {
        const QStringList list{QStringLiteral("/ip/dhcp-server/print"), QStringLiteral("=.proplist=.id")};
        const RouterRows rows = co_await channel->execute(list, kSetupShort);
        QStringList ids;
        for (const RouterRow& r : rows)
            if (!rowText(r, QStringLiteral(".id")).isEmpty()) ids << rowText(r, QStringLiteral(".id"));
        if (ids.isEmpty()) {
            qCDebug(lcEnrolment).noquote() << "[Provision] no DHCP server to shorten the leases of";
            co_return false;
        }
        const QStringList set{QStringLiteral("/ip/dhcp-server/set"),
                              QStringLiteral("=.id=") + ids.join(QLatin1Char(',')),
                              QStringLiteral("=lease-time=") + QLatin1String(readiness::kShortLeaseTime)};
        co_await channel->execute(set, kSetupShort);
        qCDebug(lcEnrolment).noquote()
            << QStringLiteral("[Provision] DHCP leases now one minute, %1 server(s)").arg(ids.size());
        co_return true;
    } catch (...) {
        qCDebug(lcEnrolment).noquote() << "[Provision] DHCP leases not shortened:"
                                       << maskedAddresses(exceptionText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<bool> RouterEnrolment::requestAdvancedMode(std::shared_ptr<CommandExecutorService> channel) {
    QStringList first{QStringLiteral("=mode=advanced")};
    for (const QString& f : readiness::neededFeatures()) first << QStringLiteral("=") + f + QStringLiteral("=yes");
    const QList<QStringList> attempts{first, {QStringLiteral("=mode=advanced")}, {QStringLiteral("=mode=enterprise")}};
    for (const QStringList& a : attempts) {
        QStringList words{QStringLiteral("/system/device-mode/update")};
        words << a;
        try {
            co_await within(channel, words, std::chrono::seconds(360), std::chrono::seconds(3));
            co_return true;
        } catch (const TimeoutException&) {
            co_return true; // held open until the power cycle
        } catch (...) {
            // A request whose answer was lost may be held by the router: it is not
            // sent again, and the mode read after the power cycle tells.
            if (writeMayHaveLanded(std::current_exception())) {
                qCDebug(lcEnrolment).noquote()
                    << "[Provision] device-mode" << a.first()
                    << "sent, its answer lost:" << redactSecrets(exceptionText(std::current_exception()));
                co_return true;
            }
            qCDebug(lcEnrolment).noquote() << "[Provision] device-mode" << a.first()
                                           << "refused:" << redactSecrets(exceptionText(std::current_exception()));
        }
    }
    co_return false;
}

bool RouterEnrolment::nearRouter(const QString& address) const {
    const QString a = RouterViewModel::beforeSlash(address.trimmed());
    if (!ipv4Numbers(a)) return true;
    const auto list = seams_.interfaces();
    if (!list) return true;
    const auto g = quillmeadeGatewayFor(a);
    for (const InterfaceAddress& i : *list) {
        if (g) {
            if (quillmeadeGatewayFor(i.address) == g) return true;
        } else if (readiness::sameSlash24(i.address, a)) {
            return true;
        }
    }
    return false;
}

QCoro::Task<std::optional<RouterRow>>
RouterEnrolment::waitForPowerCycle(QString address, QString username, QString password, QString mode, QStringList off) {
    QPointer<RouterEnrolment> self(this);
    const auto startMono = waitClock_.monotonic();
    const QDateTime startWall = waitClock_.now();
    const auto sinceRequest = [&]() {
        const auto mono = waitClock_.monotonic() - startMono;
        const auto wall = std::chrono::milliseconds(startWall.msecsTo(waitClock_.now()));
        return std::max(mono, wall);
    };
    bool seenOff = false;
    std::optional<std::chrono::milliseconds> offSince;
    QString lastNote;
    const auto note =
        [&](const QString& n) {
            if (n == lastNote) return;
            lastNote = n;
            qCDebug(lcEnrolment).noquote()
                << QStringLiteral("[Provision] power-cycle wait (%1s): ")
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(sinceRequest()).count()) +
                       n;
        };
    for (;;) {
        const qint64 elapsed = std::chrono::duration_cast<std::chrono::seconds>(sinceRequest()).count();
        if (sinceRequest() >= readiness::kPowerCycleWait) {
            qCDebug(lcEnrolment).noquote() << QStringLiteral("[Provision] not back restarted after %1s").arg(elapsed);
            co_return std::nullopt;
        }
        if (powerCycleWaitCancelled_) {
            qCDebug(lcEnrolment).noquote() << "[Provision] power-cycle wait cancelled";
            co_return std::nullopt;
        }
        const bool near = !offSince || nearRouter(address);
        const std::optional<qint64> offSeconds =
            offSince ? std::optional<qint64>(
                           std::chrono::duration_cast<std::chrono::seconds>(waitClock_.monotonic() - *offSince).count())
                     : std::nullopt;
        setStatus(
            readiness::powerCycleWaitStatus(mode, off, offSeconds, readiness::kPowerCycleWait.count() - elapsed, near));
        auto probe = makeChannel(address, username, password, false);
        try {
            const QStringList resource{QStringLiteral("/system/resource/print")};
            const RouterRows rows = co_await within(probe, resource, std::chrono::seconds(5), std::chrono::seconds(8));
            if (!self) co_return std::nullopt;
            const auto uptime = rows.isEmpty()
                                    ? std::nullopt
                                    : readiness::routerUptime(rowText(rows.first(), QStringLiteral("uptime")));
            const qint64 since = std::chrono::duration_cast<std::chrono::seconds>(sinceRequest()).count();
            const bool restarted = uptime ? *uptime <= since + 5 : seenOff;
            if (restarted) {
                const QStringList dm{QStringLiteral("/system/device-mode/print")};
                const RouterRows modeRows =
                    co_await within(probe, dm, std::chrono::seconds(5), std::chrono::seconds(8));
                if (!self) co_return std::nullopt;
                if (!modeRows.isEmpty()) {
                    QString line = QStringLiteral("[Provision] back after %1s").arg(since);
                    if (uptime) line += QStringLiteral(" (up %1s)").arg(*uptime);
                    qCDebug(lcEnrolment).noquote() << line;
                    probe->dispose();
                    co_return modeRows.first();
                }
            } else {
                note(QStringLiteral("answering, not restarted yet - waiting for the power"));
                offSince.reset();
            }
        } catch (...) {
            if (!self) co_return std::nullopt;
            if (!offSince) offSince = waitClock_.monotonic();
            note(near ? QStringLiteral("not answering - off, or starting")
                      : QStringLiteral("not answering, and this device has lost its network - asked to reconnect it"));
            seenOff = true;
        }
        probe->dispose();
        co_await delay(waitClock_, readiness::kPowerCycleProbeGap);
        if (!self) co_return std::nullopt;
    }
}

QCoro::Task<RouterEnrolment::Readiness> RouterEnrolment::readinessCheck(std::shared_ptr<CommandExecutorService> channel,
                                                                        RouterRow resource, bool mayAsk,
                                                                        QString address, QString username,
                                                                        QString password) {
    Readiness out;
    const QString version = rowText(resource, QStringLiteral("version"));
    const auto major = readiness::routerOsMajor(version);
    if (major && *major < readiness::kMinimumRouterOsMajor) {
        out.stop = readiness::routerOsTooOld(version);
        co_return out;
    }
    std::optional<RouterRow> row;
    try {
        const QStringList dm{QStringLiteral("/system/device-mode/print")};
        const RouterRows rows = co_await channel->execute(dm, kSetupShort);
        if (!rows.isEmpty()) row = rows.first();
    } catch (...) {
        const QString e = exceptionText(std::current_exception());
        qCDebug(lcEnrolment).noquote() << "[Provision] device-mode not read:" << redactSecrets(e, {password});
        if (!readiness::routerMenuMissing(e)) {
            out.stop = readiness::deviceModeUnreadable();
            co_return out;
        }
    }
    if (!row) {
        qCDebug(lcEnrolment).noquote() << QStringLiteral("[Provision] RouterOS ") + version +
                                              QStringLiteral(", no device-mode to check");
        co_return out;
    }
    const QString mode =
        rowText(*row, QStringLiteral("mode")).isEmpty() ? QStringLiteral("?") : rowText(*row, QStringLiteral("mode"));
    if (readiness::routerTrue(rowText(*row, QStringLiteral("flagged")))) {
        out.stop = readiness::routerFlagged();
        co_return out;
    }
    if (readiness::deviceModeAcceptable(*row)) {
        qCDebug(lcEnrolment).noquote() << QStringLiteral("[Provision] RouterOS ") + version +
                                              QStringLiteral(", device-mode ") + mode;
        co_return out;
    }
    const QStringList off = readiness::deviceModeFeaturesOff(*row);
    qCDebug(lcEnrolment).noquote() << "[Provision] device-mode" << mode << "switches off"
                                   << (off.isEmpty() ? QStringLiteral("nothing listed")
                                                     : off.join(QStringLiteral(", ")));
    if (!mayAsk) {
        out.stop = readiness::deviceModeStillRestricted(mode, off);
        co_return out;
    }
    if (powerCycleWaitCancelled_) {
        out.stop = screenLeftText();
        co_return out;
    }
    setupLeasesShortened_ = co_await shortenLeases(channel);
    if (powerCycleWaitCancelled_) {
        out.stop = screenLeftText();
        co_return out;
    }
    qCDebug(lcEnrolment).noquote() << "[Provision] asking for advanced";
    if (!co_await requestAdvancedMode(channel)) {
        out.stop = readiness::deviceModeRefused(mode, off);
        co_return out;
    }
    const auto back = co_await waitForPowerCycle(address, username, password, mode, off);
    if (!back) {
        out.stop = readiness::missedPowerCycle();
        co_return out;
    }
    if (readiness::deviceModeAcceptable(*back)) {
        qCDebug(lcEnrolment).noquote() << "[Provision] device-mode now" << rowText(*back, QStringLiteral("mode"))
                                       << "- carrying on";
        out.powerCycled = true;
        co_return out;
    }
    qCDebug(lcEnrolment).noquote() << "[Provision] device-mode still" << mode << "after the power cycle";
    const QString newMode =
        rowText(*back, QStringLiteral("mode")).isEmpty() ? mode : rowText(*back, QStringLiteral("mode"));
    out.stop = readiness::deviceModeStillRestricted(newMode, readiness::deviceModeFeaturesOff(*back));
    co_return out;
}

QCoro::Task<bool> RouterEnrolment::applyBasicConfiguration(BasicSetupRequest req) {
    QPointer<RouterEnrolment> self(this);
    if (!req.afterPowerCycle) {
        setupAdminPassword_.reset();
        stoppedAtUplinkOverlap_ = false;
        setupLeasesShortened_ = false;
        setupRouterHasWifi_ = false;
        if (!req.expectedSerial) powerCycleWaitCancelled_ = false;
    }
    setupRefusedUpFront_ = false;
    if (!basicSetupAllowedOn(req.address, req.expectedSerial)) {
        setupRefusedUpFront_ = true;
        error_ = alreadySetUpText();
        notify();
        co_return false;
    }
    const QString adminPassword = req.adminPassword ? *req.adminPassword : drawRouterPassword();
    if (containsNonAscii(adminPassword)) {
        // The router would keep it changed; nothing is written.
        setupRefusedUpFront_ = true;
        error_ = QStringLiteral("The router password may hold only English letters, digits and symbols. Nothing "
                                "was changed on the router.");
        notify();
        co_return false;
    }
    const QStringList known{req.password, adminPassword};
    busy_ = true;
    error_.reset();
    setStatus(QStringLiteral("Connecting to router..."));
    const bool connected = co_await session_.testConnection(endpointOf(req.address).host, req.username, req.password);
    if (!self) co_return false;
    if (!connected) {
        busy_ = false;
        setStatus(std::nullopt);
        co_return false;
    }
    auto channel = makeChannel(req.address, req.username, req.password, false);
    const auto finish = [this, channel](bool ok) {
        channel->dispose();
        busy_ = false;
        status_.reset();
        notify();
        return ok;
    };
    try {
        const QStringList resourceRead{QStringLiteral("/system/resource/print")};
        const RouterRows resource = co_await within(channel, resourceRead, kSetupShort, kSetupShort);
        if (!self) co_return false;
        if (resource.isEmpty()) throw AppException(QStringLiteral("Could not establish connection to router."));
        if (!req.expectedSerial) {
            const bool carries = co_await carriesQuillmeade(channel);
            if (!self) co_return false;
            if (carries) {
                error_ = alreadyCarriesText();
                co_return finish(false);
            }
        } else {
            const auto serial = co_await session_.getRouterSerial(channel);
            if (!self) co_return false;
            if (!serial)
                throw AppException(
                    QStringLiteral("could not read the serial number again before the setup. Nothing was "
                                   "changed on the router. Try again."));
            if (serial->trimmed() != req.expectedSerial->trimmed())
                throw AppException(
                    QStringLiteral("the router answering now is not the one that was checked (serial ") + *serial +
                    QStringLiteral("). Nothing was changed on it. Check which Wi-Fi this device is on and try again."));
        }
        if (!req.afterPowerCycle && req.confirmUplinkOverlap) {
            const bool goOn = co_await uplinkOverlapAllows(channel, req.confirmUplinkOverlap, plannedVlanNetworks());
            if (!self) co_return false;
            if (!goOn) co_return finish(false);
        }
        const Readiness ready = co_await readinessCheck(channel, resource.first(), !req.afterPowerCycle, req.address,
                                                        req.username, req.password);
        if (!self) co_return false;
        if (ready.stop) {
            error_ = *ready.stop;
            co_return finish(false);
        }
        if (ready.powerCycled) {
            if (powerCycleWaitCancelled_) {
                error_ = readiness::missedPowerCycle();
                co_return finish(false);
            }
            qCDebug(lcEnrolment).noquote() << "[Provision] starting the setup again after the power cycle";
            BasicSetupRequest again = req;
            again.adminPassword = adminPassword;
            again.afterPowerCycle = true;
            again.confirmUplinkOverlap = nullptr;
            const bool ok = co_await applyBasicConfiguration(again);
            if (!self) co_return false;
            channel->dispose();
            busy_ = false;
            status_.reset();
            notify();
            co_return ok;
        }
        if (powerCycleWaitCancelled_) {
            error_ = screenLeftText();
            co_return finish(false);
        }
        const EnrolmentSettings settings = seams_.settings();
        setStatus(QStringLiteral("Setting the router clock..."));
        try {
            const QStringList clockSet{QStringLiteral("/system/clock/set"), QStringLiteral("=time-zone-autodetect=no"),
                                       QStringLiteral("=time-zone-name=Asia/Yangon")};
            co_await within(channel, clockSet, kSetupShort, kSetupShort);
            qCDebug(lcEnrolment).noquote() << "[Provision] time zone pinned to Asia/Yangon";
        } catch (...) {
            qCDebug(lcEnrolment).noquote()
                << "[Provision] time zone not set:" << exceptionText(std::current_exception());
        }
        try {
            const QString servers = settings.routerNtpServers.join(QLatin1Char(','));
            const QStringList ntp{QStringLiteral("/system/ntp/client/set"), QStringLiteral("=enabled=yes"),
                                  QStringLiteral("=servers=") + servers};
            co_await within(channel, ntp, kSetupShort, kSetupShort);
            qCDebug(lcEnrolment).noquote() << "[Provision] NTP enabled:" << servers;
        } catch (...) {
            qCDebug(lcEnrolment).noquote() << "[Provision] NTP not enabled:" << exceptionText(std::current_exception());
        }
        setupRouterHasWifi_ = co_await routerHasWifi(channel);
        if (!self) co_return false;
        qCDebug(lcEnrolment).noquote() << QStringLiteral("[Provision] layout: VLAN (QM_Bridge)") +
                                              (setupRouterHasWifi_ ? QStringLiteral(" - the router has Wi-Fi")
                                                                   : QStringLiteral(" - no Wi-Fi on it"));
        VlanSetupSettings script;
        script.adminPassword = adminPassword;
        script.hotspotAdminPassword = adminPassword;
        script.hotspotPortalDnsName = settings.hotspotPortalDnsName;
        script.upstreamDnsServers = settings.upstreamDnsServers;
        const QString source = buildVlanBasicSetupScript(script);

        setStatus(QStringLiteral("Uploading script to router..."));
        setStatus(QStringLiteral("Cleaning up old scripts..."));
        for (const char* leftover : {"quillmeade_basic_setup", "quillmeade_basic_setup_start"}) {
            const QString name = QString::fromLatin1(leftover);
            try {
                const QStringList find{QStringLiteral("/system/script/print"), QStringLiteral("?name=") + name,
                                       QStringLiteral("=.proplist=.id")};
                const RouterRows rows =
                    co_await within(channel, find, CommandExecutorService::kDefaultDeadline, kSetupShort);
                for (const RouterRow& r : rows) {
                    const QString id = rowText(r, QStringLiteral(".id"));
                    if (id.isEmpty()) continue;
                    const QStringList remove{QStringLiteral("/system/script/remove"), QStringLiteral("=.id=") + id};
                    co_await within(channel, remove, CommandExecutorService::kDefaultDeadline, kSetupShort);
                    qCDebug(lcEnrolment).noquote() << "[Provision] removed a leftover" << name;
                }
            } catch (...) {
                qCDebug(lcEnrolment).noquote() << QStringLiteral("[Provision] could not clear a leftover ") + name +
                                                      QStringLiteral(": ") +
                                                      maskedAddresses(exceptionText(std::current_exception()));
            }
        }
        setStatus(QStringLiteral("Uploading script to router..."));
        try {
            const QStringList add{QStringLiteral("/system/script/add"), QStringLiteral("=name=quillmeade_basic_setup"),
                                  QStringLiteral("=source=") + source};
            co_await within(channel, add, std::chrono::seconds(15), std::chrono::seconds(15));
            qCDebug(lcEnrolment).noquote() << "🆕 Script added successfully";
        } catch (...) {
            qCDebug(lcEnrolment).noquote() << "[Provision] upload finished or timed out:"
                                           << redactSecrets(exceptionText(std::current_exception()), known);
        }
        std::optional<qint64> count;
        try {
            const QStringList check{QStringLiteral("/system/script/print"),
                                    QStringLiteral("?name=quillmeade_basic_setup"), QStringLiteral("=count-only=")};
            const RouterRows rows = co_await within(channel, check, std::chrono::seconds(20), std::chrono::seconds(20));
            count = CommandExecutorService::countFrom(rows);
        } catch (...) {
            qCDebug(lcEnrolment).noquote() << "[Provision] could not check the upload:"
                                           << maskedAddresses(exceptionText(std::current_exception()));
        }
        if (!self) co_return false;
        if (!count || *count == 0)
            throw AppException(
                QStringLiteral("The router did not confirm the setup script, so the setup did not start and "
                               "its network was not changed. Try again."));
        setStatus(QStringLiteral("Executing script. Connection will drop shortly as IPs change..."));
        // From here the router may hold the new password, whatever the run answers.
        setupAdminPassword_ = adminPassword;
        try {
            const QStringList run{QStringLiteral("/system/script/run"),
                                  QStringLiteral("=number=quillmeade_basic_setup")};
            co_await within(channel, run, CommandExecutorService::kDefaultDeadline, std::chrono::seconds(4));
        } catch (...) {
            if (!basic_setup_detail::isExpectedDisconnect(std::current_exception())) throw;
            qCDebug(lcEnrolment).noquote() << "Expected disconnect during script execution:"
                                           << redactSecrets(exceptionText(std::current_exception()), known);
        }
        if (!self) co_return false;
        co_return finish(true);
    } catch (...) {
        if (!self) co_return false;
        error_ = basic_setup_detail::setupErrorText(std::current_exception(), known);
        co_return finish(false);
    }
}

} // namespace qm
