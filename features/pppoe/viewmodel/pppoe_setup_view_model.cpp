#include "features/pppoe/viewmodel/pppoe_setup_view_model.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/ppp_menus.h"
#include "core/routeros/menus/pppoe_setup_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/plans/plan_name.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "features/pppoe/pppoe_log.h"
#include "features/pppoe/viewmodel/pppoe_router_reads.h"

#include <QPointer>

#include <chrono>

namespace qm {

struct PppoeSetupViewModel::Run : pppoe_reads::SharedRun {};

namespace pppoe_setup_detail {
namespace {

using namespace std::chrono_literals;
using Channel = std::shared_ptr<CommandExecutorService>;

const QString kVlanPppoe = QStringLiteral("vlan_pppoe");
const QString kClockManual = QStringLiteral("quillmeade_clock_manual");
constexpr auto kRemoveWait = 10s;
constexpr auto kScriptWait = 45s;
constexpr auto kEnforcementWait = 60s;

QString policyWord() { return QStringLiteral("=policy=") + QString::fromLatin1(kRouterScriptPolicy); }

void debugLine(const QString& text) { qCDebug(lcPppoe).noquote() << QStringLiteral("[PppoeSetup] ") + text; }

[[noreturn]] void noRouter() {
    throw AppException(QStringLiteral("Exception: ") + pppoe_reads::kNoRouter, FailureKind::unavailable);
}

Channel needChannel(Channel channel) {
    if (!channel) noRouter();
    return channel;
}

QString print(const MenuSentences& menu) { return menu.command(QStringLiteral("print")); }

bool anyNamed(const RouterRows& rows, const QString& name) {
    for (const RouterRow& r : rows)
        if (rowText(r, QStringLiteral("name")) == name) return true;
    return false;
}

// The words naming the first row, or none.
std::optional<QString> rowWord(const RouterRows& rows, const QString& name) {
    if (rows.isEmpty()) return std::nullopt;
    const QString id = rowText(rows.first(), QStringLiteral(".id"));
    return id.isEmpty() ? QStringLiteral("=numbers=") + name : QStringLiteral("=.id=") + id;
}

// Split at ",", trimmed, empty parts dropped, each name once in first-seen order.
QStringList untaggedNames(const QString& text) {
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !out.contains(name)) out << name;
    }
    return out;
}

// Runs `words` with `deadline`; a passed deadline becomes a time-out with `text`.
QCoro::Task<> runWithin(Channel channel, QStringList words, std::chrono::milliseconds deadline, QString text) {
    std::exception_ptr failure;
    try {
        co_await channel->execute(words, deadline);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (failureKindOf(failure) == FailureKind::timeout) throw TimeoutException(text);
    std::rethrow_exception(failure);
}

} // namespace
} // namespace pppoe_setup_detail

QString PortStatus::roleLabel() const {
    switch (pvid) {
    case 10: return QStringLiteral("Hotspot");
    case 20: return QStringLiteral("PPPoE");
    case 30: return QStringLiteral("Management");
    default: break;
    }
    return QStringLiteral("VLAN ") + QString::number(pvid);
}

PppoeSetupViewModel::PppoeSetupViewModel(PppoeSetupDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
    if (!deps_.ntpServers) deps_.ntpServers = [] { return EnrolmentSettings::current().routerNtpServers; };
}

PppoeSetupViewModel::~PppoeSetupViewModel() = default;

PppoeSetupViewModel::Channel PppoeSetupViewModel::channel() const { return deps_.channel ? deps_.channel() : nullptr; }

bool PppoeSetupViewModel::statusPageOn() const {
    const auto router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    return router && router->statusPage;
}

std::optional<QString> PppoeSetupViewModel::statusPageContact() const {
    const auto router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    return router ? router->statusPageContact : std::nullopt;
}

void PppoeSetupViewModel::setStep(const QString& text) {
    step_ = text;
    pppoe_setup_detail::debugLine(text);
    notify();
}

QString PppoeSetupViewModel::noticeScript() {
    return QStringLiteral("/ip proxy set enabled=yes port=8081;\n"
                          "\n"
                          "# Access rows carry the action alone: some builds refuse comment and\n"
                          "# redirect-to on them, and any unknown property, as parse errors that\n"
                          "# on-error cannot catch. Nothing is read that may not exist.\n"
                          "# A deny row is added whenever there is none, even beside the status\n"
                          "# page's allow row: without it the proxy forwards every request.\n"
                          ":if ([:len [/ip proxy access find action=deny]] = 0) do={\n"
                          "    /ip proxy access add action=deny;\n"
                          "}\n"
                          ":log warning \"Quillmeade PPPoE: notice page ready\";\n");
}

QCoro::Task<> PppoeSetupViewModel::refresh(bool force) {
    co_await pppoe_reads::sharedRefresh(this, &PppoeSetupViewModel::refreshing_, force,
                                        [this] { return refreshBody(); });
}

QCoro::Task<> PppoeSetupViewModel::refreshBody() {
    using namespace pppoe_setup_detail;
    QPointer<PppoeSetupViewModel> self(this);
    const Channel ch = channel();
    if (!ch) {
        busy_ = false;
        notify();
        co_return;
    }
    busy_ = true;
    error_.reset();
    notify();
    std::exception_ptr failure;
    try {
        const QStringList vlanWords{QStringLiteral("=.proplist=name,vlan-id")};
        const RouterRows vlans = co_await pppoe_reads::countedRead(ch, print(VlanInterfaces::sentences()), vlanWords);
        if (!self) co_return;
        vlanLayout_ = anyNamed(vlans, kVlanPppoe);
        if (!vlanLayout_) {
            serverRunning_ = enforcementOk_ = suspensionProfile_ = clockSynced_ = false;
            clockNote_.reset();
            routerDate_.reset();
            ports_.clear();
        } else {
            const QStringList serverWords{QStringLiteral("=.proplist=.id,service-name,interface,disabled")};
            const RouterRows servers =
                co_await pppoe_reads::countedRead(ch, print(PppoeServers::sentences()), serverWords);
            if (!self) co_return;
            serverRunning_ = false;
            for (const RouterRow& r : servers)
                if (rowText(r, QStringLiteral("interface")) == kVlanPppoe &&
                    rowText(r, QStringLiteral("disabled")) != QLatin1String("true"))
                    serverRunning_ = true;

            const QStringList profileWords{QStringLiteral("=.proplist=name")};
            const RouterRows profiles =
                co_await pppoe_reads::countedRead(ch, print(PppProfiles::sentences()), profileWords);
            if (!self) co_return;
            suspensionProfile_ = anyNamed(profiles, QStringLiteral("QM-EXPIRED"));

            const QStringList schedulerWords{QStringLiteral("=.proplist=name,interval")};
            const RouterRows schedulers =
                co_await pppoe_reads::countedRead(ch, print(Scheduler::sentences()), schedulerWords);
            if (!self) co_return;
            bool found = false;
            bool everyMinute = false;
            const qint64 minute = parseRouterOsDuration(QStringLiteral("00:01:00"));
            for (const RouterRow& r : schedulers) {
                if (rowText(r, QStringLiteral("name")) != kEnforcementName) continue;
                found = true;
                everyMinute = parseRouterOsDuration(rowText(r, QStringLiteral("interval"))) == minute;
            }
            const QString version = co_await enforcementScriptVersion();
            if (!self) co_return;
            enforcementOk_ = version == kEnforcementVersion && found && everyMinute;
            if (serverRunning_ && !enforcementOk_) {
                const bool repaired = co_await repairEnforcement();
                if (!self) co_return;
                enforcementOk_ = repaired;
            }
            co_await checkClock();
            if (!self) co_return;
            co_await refreshPorts();
            if (!self) co_return;
            co_await readGateway();
            if (!self) co_return;
            co_await readNoticePage();
            if (!self) co_return;
        }
    } catch (...) {
        // A read that stops the refresh: its text is shown, the fields read so far stay.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        error_ = QStringLiteral("Could not read PPPoE state: ") + failureText(failure);
        debugLine(*error_);
    }
    busy_ = false;
    step_.reset();
    notify();
}

QCoro::Task<QString> PppoeSetupViewModel::enforcementScriptVersion() {
    std::optional<QString> version;
    try {
        const QStringList words{QLatin1Char('?') + QStringLiteral("name=") + kEnforcementName,
                                QStringLiteral("=.proplist=name,comment")};
        const RouterRows rows =
            co_await pppoe_reads::countedRead(channel(), pppoe_setup_detail::print(Scripts::sentences()), words);
        version = rows.isEmpty() ? QString() : rowText(rows.first(), QStringLiteral("comment"));
    } catch (...) {
        // A router that cannot be read is taken as current: nothing is reinstalled.
        pppoe_setup_detail::debugLine(QStringLiteral("could not read the enforcement version: ") +
                                      failureText(std::current_exception()));
    }
    co_return version.value_or(kEnforcementVersion);
}

QCoro::Task<> PppoeSetupViewModel::installEnforcement(bool enable) {
    using namespace pppoe_setup_detail;
    const QStringList findWords{QLatin1Char('?') + QStringLiteral("name=") + kEnforcementName,
                                QStringLiteral("=.proplist=.id,name")};
    const RouterRows scripts = co_await pppoe_reads::countedRead(channel(), print(Scripts::sentences()), findWords);
    const RouterRows schedulers =
        co_await pppoe_reads::countedRead(channel(), print(Scheduler::sentences()), findWords);
    const Channel ch = needChannel(channel());
    const std::optional<QString> scriptRow = rowWord(scripts, kEnforcementName);
    const std::optional<QString> schedulerRow = rowWord(schedulers, kEnforcementName);

    QStringList script;
    if (scriptRow)
        script << Scripts::sentences().command(QStringLiteral("set")) << *scriptRow;
    else
        script << Scripts::sentences().command(QStringLiteral("add")) << QStringLiteral("=name=") + kEnforcementName;
    script << QStringLiteral("=source=") + pppoeEnforcementScript() << QStringLiteral("=comment=") + kEnforcementVersion
           << policyWord();
    co_await ch->execute(script);

    QStringList scheduler;
    if (schedulerRow)
        scheduler << Scheduler::sentences().command(QStringLiteral("set")) << *schedulerRow;
    else
        scheduler << Scheduler::sentences().command(QStringLiteral("add"))
                  << QStringLiteral("=name=") + kEnforcementName;
    scheduler << QStringLiteral("=interval=00:01:00")
              << QStringLiteral("=on-event=/system script run ") + kEnforcementName << policyWord();
    if (schedulerRow && enable) scheduler << QStringLiteral("=disabled=no");
    co_await ch->execute(scheduler);
}

QCoro::Task<bool> PppoeSetupViewModel::repairEnforcement() {
    QPointer<PppoeSetupViewModel> self(this);
    pppoe_setup_detail::debugLine(QStringLiteral("enforcement incomplete, installing ") + kEnforcementVersion);
    try {
        co_await installEnforcement(false);
    } catch (...) {
        // The refresh goes on; the page shows the enforcement as not in place.
        pppoe_setup_detail::debugLine(QStringLiteral("could not install enforcement: ") +
                                      failureText(std::current_exception()));
        co_return false;
    }
    if (self) enforcementReplaced_ = true;
    co_return true;
}

QCoro::Task<> PppoeSetupViewModel::removeNamed(QString name) {
    const Channel ch = channel();
    if (!ch) co_return;
    try {
        const QStringList words{Scripts::sentences().command(QStringLiteral("remove")),
                                QStringLiteral("=numbers=") + name};
        co_await ch->execute(words, pppoe_setup_detail::kRemoveWait);
    } catch (...) {
        // Most often there was nothing to remove.
    }
}

QCoro::Task<> PppoeSetupViewModel::runScript(QString name, QString source) {
    using namespace pppoe_setup_detail;
    co_await removeNamed(name);
    const Channel ch = needChannel(channel());
    const QStringList add{Scripts::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name,
                          QStringLiteral("=source=") + source, policyWord()};
    co_await ch->execute(add);
    std::exception_ptr failure;
    try {
        const QStringList run{Scripts::sentences().command(QStringLiteral("run")), QStringLiteral("=number=") + name};
        const QString late =
            QStringLiteral("script \"") + name + QStringLiteral("\" did not report completion within 45s");
        co_await runWithin(ch, run, kScriptWait, late);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await removeNamed(name);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> PppoeSetupViewModel::enablePppoe() {
    using namespace pppoe_setup_detail;
    QPointer<PppoeSetupViewModel> self(this);
    if (!vlanLayout_) {
        error_ =
            QStringLiteral("This router is not on the VLAN layout yet. Run Diagnose → Network Layout → Migrate first.");
        notify();
        co_return false;
    }
    busy_ = true;
    error_.reset();
    notify();
    std::exception_ptr failure;
    try {
        setStep(QStringLiteral("Creating pools, addresses and the PPPoE server..."));
        co_await runScript(kBootstrapName, buildPppoeBootstrapScript());
        if (!self) co_return false;
        setStep(QStringLiteral("Installing the enforcement schedule..."));
        co_await installEnforcement(true);
        if (!self) co_return false;
    } catch (...) {
        // Nothing is undone: pressing Enable again completes a partial set-up.
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        error_ = QStringLiteral("Enable failed: ") + failureText(failure);
        busy_ = false;
        notify();
        co_return false;
    }
    setStep(QStringLiteral("Setting up the suspension notice page..."));
    co_await setUpNotice();
    if (!self) co_return false;
    co_await refresh(true);
    if (!self) co_return false;
    co_return serverRunning_;
}

QCoro::Task<> PppoeSetupViewModel::setUpNotice() {
    QPointer<PppoeSetupViewModel> self(this);
    try {
        co_await runScript(kNoticeName, noticeScript());
        const Channel ch = pppoe_setup_detail::needChannel(channel());
        if (!deps_.statusPage.ensureDenyAllLast)
            throw AppException(QStringLiteral("Exception: the status page service is not available"),
                               FailureKind::unavailable);
        co_await deps_.statusPage.ensureDenyAllLast(ch);
        if (!self) co_return;
        noticeReady_ = true;
    } catch (...) {
        // A router without the web proxy loses only the explanation page.
        if (!self) co_return;
        noticeReady_ = false;
        noticeWarning_ = QStringLiteral(
            "This RouterOS build does not support the suspension notice page. PPPoE and suspension work normally — "
            "a suspended customer gets no connection, they just do not get an explanation page.");
        pppoe_setup_detail::debugLine(QStringLiteral("notice page skipped: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<bool> PppoeSetupViewModel::runEnforcementNow() {
    using namespace pppoe_setup_detail;
    QPointer<PppoeSetupViewModel> self(this);
    std::exception_ptr failure;
    try {
        const QString version = co_await enforcementScriptVersion();
        if (!self) co_return false;
        if (version != kEnforcementVersion) {
            co_await installEnforcement(false);
            if (!self) co_return false;
            enforcementOk_ = true;
            notify();
        }
        const Channel ch = needChannel(channel());
        const QStringList run{Scripts::sentences().command(QStringLiteral("run")),
                              QStringLiteral("=number=") + kEnforcementName};
        const QString late = QStringLiteral("the enforcement script did not report completion within 60s");
        co_await runWithin(ch, run, kEnforcementWait, late);
    } catch (...) {
        // The run's end goes to the page.
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (!failure) co_return true;
    error_ = QStringLiteral("Could not run the enforcement script: ") + failureText(failure);
    notify();
    co_return false;
}

QCoro::Task<> PppoeSetupViewModel::refreshPorts() {
    const QStringList words{QStringLiteral("=.proplist=.id,interface,bridge,pvid")};
    const RouterRows rows =
        co_await pppoe_reads::countedRead(channel(), pppoe_setup_detail::print(BridgePorts::sentences()), words);
    QList<PortStatus> ports;
    for (const RouterRow& r : rows) {
        PortStatus p;
        p.id = rowText(r, QStringLiteral(".id"));
        p.interface = rowText(r, QStringLiteral("interface"));
        bool ok = false;
        const int pvid = rowText(r, QStringLiteral("pvid")).toInt(&ok);
        p.pvid = ok ? pvid : 1;
        if (!p.interface.isEmpty()) ports << p;
    }
    ports_ = ports;
}

QCoro::Task<> PppoeSetupViewModel::setUntagged(int vlanId, QString interface, bool add) {
    using namespace pppoe_setup_detail;
    const QStringList words{QStringLiteral("?vlan-ids=") + QString::number(vlanId),
                            QStringLiteral("=.proplist=.id,untagged")};
    const RouterRows rows = co_await pppoe_reads::countedRead(channel(), print(BridgeVlans::sentences()), words);
    if (rows.isEmpty()) {
        if (!add) co_return;
        throw AppException(QStringLiteral("Exception: No bridge VLAN row for VLAN ") + QString::number(vlanId) +
                               QStringLiteral(". The VLAN layout looks incomplete — re-run the migration."),
                           FailureKind::notFound);
    }
    QStringList names = untaggedNames(rowText(rows.first(), QStringLiteral("untagged")));
    if (add) {
        if (!names.contains(interface)) names << interface;
    } else {
        names.removeAll(interface);
    }
    const Channel ch = needChannel(channel());
    const QStringList set = BridgeVlans::sentences().setWords(
        rowText(rows.first(), QStringLiteral(".id")), {{QStringLiteral("untagged"), names.join(QLatin1Char(','))}});
    co_await ch->execute(set);
}

QCoro::Task<bool> PppoeSetupViewModel::setPortRole(PortStatus port, bool toPppoe) {
    using namespace pppoe_setup_detail;
    QPointer<PppoeSetupViewModel> self(this);
    busy_ = true;
    error_.reset();
    notify();
    std::exception_ptr failure;
    try {
        setStep(QStringLiteral("Moving ") + port.interface + QStringLiteral(" to ") +
                (toPppoe ? QStringLiteral("PPPoE") : QStringLiteral("hotspot")) + QStringLiteral("..."));
        const Channel ch = needChannel(channel());
        const QStringList set = BridgePorts::sentences().setWords(
            port.id, {{QStringLiteral("pvid"), toPppoe ? QStringLiteral("20") : QStringLiteral("10")}});
        co_await ch->execute(set);
        if (!self) co_return false;
        co_await setUntagged(toPppoe ? 10 : 20, port.interface, false);
        if (!self) co_return false;
        co_await setUntagged(toPppoe ? 20 : 10, port.interface, true);
        if (!self) co_return false;
        setStep(QStringLiteral("Re-reading ports..."));
        co_await refreshPorts();
        if (!self) co_return false;
    } catch (...) {
        // Nothing is undone: the page shows how far it came.
        failure = std::current_exception();
    }
    if (!self) co_return false;
    busy_ = false;
    if (failure) {
        error_ = QStringLiteral("Could not change the role of ") + port.interface + QStringLiteral(": ") +
                 failureText(failure);
    } else {
        step_.reset();
    }
    notify();
    co_return !failure;
}

QCoro::Task<std::optional<bool>> PppoeSetupViewModel::clockSetByHand() {
    try {
        const Channel ch = pppoe_setup_detail::needChannel(channel());
        const QStringList words = Scripts::sentences().countWords(
            MenuQuery{}.where(QStringLiteral("name"), pppoe_setup_detail::kClockManual));
        const RouterRows rows = co_await ch->execute(words);
        const auto count = CommandExecutorService::countFrom(rows);
        co_return std::optional<bool>(count > 0);
    } catch (...) {
        // Unknown: NTP is then left as it is.
        pppoe_setup_detail::debugLine(QStringLiteral("set-by-hand note not readable: ") +
                                      failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<> PppoeSetupViewModel::checkClock() {
    using namespace pppoe_setup_detail;
    QPointer<PppoeSetupViewModel> self(this);
    clockSynced_ = false;
    clockNote_.reset();
    routerDate_.reset();
    try {
        const Channel ch = needChannel(channel());
        const QStringList clockWords{print(SystemClockMenu::sentences())};
        const RouterRows clock = co_await ch->execute(clockWords);
        if (!self) co_return;
        const QString date = clock.isEmpty() ? QString() : rowText(clock.first(), QStringLiteral("date"));
        if (!date.isEmpty()) routerDate_ = date;
        const QStringList ntpWords{print(NtpClient::sentences())};
        RouterRows ntp = co_await ch->execute(ntpWords);
        if (!self) co_return;
        std::optional<bool> ntpOn;
        if (!ntp.isEmpty() && ntp.first().contains(QStringLiteral("enabled"))) {
            const QString enabled = rowText(ntp.first(), QStringLiteral("enabled"));
            ntpOn = enabled == QLatin1String("true") || enabled == QLatin1String("yes");
        }
        std::optional<bool> byHand;
        if (ntpOn == false && serverRunning_) {
            byHand = co_await clockSetByHand();
            if (!self) co_return;
        }
        if (ntpOn == false && serverRunning_ && byHand == false) {
            debugLine(QStringLiteral("NTP is off - enabling it, billing depends on the clock"));
            const QStringList set = NtpClient::sentences().words(
                QStringLiteral("set"), {{QStringLiteral("enabled"), QStringLiteral("yes")},
                                        {QStringLiteral("servers"), deps_.ntpServers().join(QLatin1Char(','))}});
            co_await ch->execute(set);
            if (!self) co_return;
            clockNote_ = QStringLiteral("NTP was off - switched on");
            ntp = co_await ch->execute(ntpWords);
            if (!self) co_return;
        } else if (ntpOn == false) {
            clockNote_ = byHand == true ? QStringLiteral("NTP is off - the clock was set by hand on Router Clock")
                                        : QStringLiteral("NTP is off");
        } else if (!ntpOn) {
            clockNote_ = QStringLiteral("NTP state unavailable");
        }
        const QString status = ntp.isEmpty() ? QString() : rowText(ntp.first(), QStringLiteral("status"));
        clockSynced_ = status.contains(QLatin1String("synchronized"));
        if (clockSynced_)
            clockNote_ = routerDate_;
        else if (!clockNote_)
            clockNote_ = QStringLiteral("not synchronised yet (") + status + QLatin1Char(')');
        else
            clockNote_ = *clockNote_ + QStringLiteral(", not synchronised yet");
    } catch (...) {
        // The refresh goes on without the clock.
        if (!self) co_return;
        clockNote_ = QStringLiteral("could not be read");
        debugLine(QStringLiteral("clock check failed: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<> PppoeSetupViewModel::readGateway() {
    QPointer<PppoeSetupViewModel> self(this);
    try {
        const QStringList words{QStringLiteral("?interface=") + pppoe_setup_detail::kVlanPppoe};
        const RouterRows rows =
            co_await pppoe_reads::countedRead(channel(), pppoe_setup_detail::print(IpAddresses::sentences()), words);
        if (!self) co_return;
        QList<QVariantMap> addresses;
        for (const RouterRow& r : rows) addresses << r.toMap();
        const auto network = statusPageNetworkFrom(addresses, std::nullopt);
        gatewayAddress_ = network ? std::optional<QString>(network->gateway) : std::nullopt;
    } catch (...) {
        // The gateway stays as it was.
        pppoe_setup_detail::debugLine(QStringLiteral("PPPoE address not read: ") +
                                      failureText(std::current_exception()));
    }
}

QCoro::Task<> PppoeSetupViewModel::readNoticePage() {
    if (!serverRunning_) co_return;
    QPointer<PppoeSetupViewModel> self(this);
    try {
        const Channel ch = pppoe_setup_detail::needChannel(channel());
        if (!deps_.statusPage.isolirNotice)
            throw AppException(QStringLiteral("Exception: the status page service is not available"),
                               FailureKind::unavailable);
        const IsolirNoticeState state = co_await deps_.statusPage.isolirNotice(ch);
        if (!self) co_return;
        noticeReady_ = state == IsolirNoticeState::ready;
        noticeNoProxy_ = state == IsolirNoticeState::noProxy;
        noticeWarning_.reset();
    } catch (...) {
        // The notice fields keep their values.
        pppoe_setup_detail::debugLine(QStringLiteral("notice page not read: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<bool> PppoeSetupViewModel::setStatusPage(bool on, std::optional<QString> contact) {
    QPointer<PppoeSetupViewModel> self(this);
    const auto router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    if (!router || statusPageBusy_) co_return false;
    if (on && !serverRunning_) {
        statusPageError_ = QStringLiteral("Enable PPPoE first.");
        notify();
        co_return false;
    }
    statusPageBusy_ = true;
    statusPageError_.reset();
    statusPageStoreFailed_ = false;
    notify();
    const Channel ch = channel();
    if (!ch) {
        statusPageBusy_ = false;
        notify();
        pppoe_setup_detail::noRouter();
    }
    bool ok = true;
    try {
        if (on) {
            if (!deps_.statusPage.write)
                throw AppException(QStringLiteral("Exception: the status page service is not available"),
                                   FailureKind::unavailable);
            const StatusPageNetwork network = co_await deps_.statusPage.write(ch);
            if (self) gatewayAddress_ = network.gateway;
        } else {
            if (!deps_.statusPage.remove)
                throw AppException(QStringLiteral("Exception: the status page service is not available"),
                                   FailureKind::unavailable);
            co_await deps_.statusPage.remove(ch);
        }
    } catch (...) {
        // The switch's end is the page's to show.
        ok = false;
        if (self) statusPageError_ = failureText(std::current_exception());
        qCDebug(lcPppoe).noquote() << QStringLiteral("[StatusPage] router: ") + failureText(std::current_exception());
    }
    if (!self) co_return false;
    if (ok) {
        try {
            if (!deps_.recordStatusPage)
                throw AppException(QStringLiteral("Exception: the router record cannot be written"),
                                   FailureKind::unavailable);
            co_await deps_.recordStatusPage(router->id, on ? contact : std::nullopt, on);
        } catch (...) {
            // The router took it; only the record is behind.
            ok = false;
            if (self) {
                statusPageStoreFailed_ = true;
                statusPageError_ = failureText(std::current_exception());
            }
            qCDebug(lcPppoe).noquote() << QStringLiteral("[StatusPage] store: ") +
                                              failureText(std::current_exception());
        }
        if (!self) co_return false;
    }
    statusPageBusy_ = false;
    notify();
    co_return ok;
}

QCoro::Task<bool> PppoeSetupViewModel::saveStatusPageContact(QString contact) {
    QPointer<PppoeSetupViewModel> self(this);
    const auto router = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    if (!router || statusPageBusy_) co_return false;
    statusPageBusy_ = true;
    statusPageError_.reset();
    notify();
    bool ok = true;
    try {
        if (!deps_.recordStatusPage)
            throw AppException(QStringLiteral("Exception: the router record cannot be written"),
                               FailureKind::unavailable);
        co_await deps_.recordStatusPage(router->id, contact, statusPageOn());
    } catch (...) {
        // Shown beside the contact field.
        ok = false;
        if (self) statusPageError_ = failureText(std::current_exception());
    }
    if (!self) co_return false;
    statusPageBusy_ = false;
    notify();
    co_return ok;
}

} // namespace qm
