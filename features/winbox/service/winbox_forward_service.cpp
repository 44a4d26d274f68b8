/*
 * Holds one entry per router id and leads each from connecting to connected or failed. Opening
 * reads the relay key, signs in to the relay, probes the router's port through it and then has the
 * session serve a local port. That work is suspended many times, so after each wait it checks that
 * its entry is still the one in the table. Closing, disposing or a lost relay ends an entry
 * through the same teardown.
 */
#include "features/winbox/service/winbox_forward_service.h"

#include "core/services/ssh/ssh_session.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/winbox/winbox_log.h"

#include <QPointer>

namespace qm {

// Shared, because a suspended open() keeps using its entry after close() has taken it out of the
// table. The pointer's identity also tells one attempt from a later one for the same router.
struct WinboxForwardService::Entry {
    WinboxForward view;
    std::unique_ptr<SshSession> client;
    // The relay session while it connects and signs in.
    std::shared_ptr<SshOpening> opening;
};

QString ForwardFailure::text() const {
    return (leg == ForwardLeg::router ? QStringLiteral("ROUTER: ") : QStringLiteral("CLOUD: ")) + error;
}

WinboxForwardService::WinboxForwardService(WinboxForwardDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

WinboxForwardService::~WinboxForwardService() { dispose(); }

Clock& WinboxForwardService::clock() const { return deps_.clock ? *deps_.clock : Clock::system(); }

void WinboxForwardService::notify() {
    if (!disposed_) emit changed();
}

const WinboxForward* WinboxForwardService::forwardFor(const QString& routerId) const {
    const auto it = forwards_.find(routerId);
    return it == forwards_.end() ? nullptr : &(*it)->view;
}

int WinboxForwardService::openConnections(const QString& routerId) const {
    const auto it = forwards_.find(routerId);
    return it == forwards_.end() || !(*it)->client ? 0 : (*it)->client->openForwards();
}

// Ends a login still under way as well as a finished session. Status and failure stay as they
// were; the caller sets them.
void WinboxForwardService::teardown(Entry& entry) {
    if (entry.opening) entry.opening->cancel();
    entry.opening.reset();
    if (entry.client) entry.client->close();
    entry.client.reset();
    entry.view.localPort.reset();
}

QCoro::Task<> WinboxForwardService::open(QString routerId, QString tunnelIp) {
    if (disposed_) co_return;
    if (const auto it = forwards_.find(routerId); it != forwards_.end()) {
        const ForwardStatus s = (*it)->view.status;
        if (s == ForwardStatus::connecting || s == ForwardStatus::connected) co_return;
        teardown(**it);
    }
    QPointer<WinboxForwardService> self(this);
    auto entry = std::make_shared<Entry>();
    entry->view.tunnelIp = tunnelIp;
    entry->view.status = ForwardStatus::connecting;
    forwards_.insert(routerId, entry);
    notify();
    // The pointer is tested first, since disposed_ must not be read from a destroyed service. If
    // the user closes and opens again during a wait, the table holds a new entry, so the older
    // attempt stops without touching it.
    const auto current = [&] { return self && !disposed_ && forwards_.value(routerId) == entry; };
    std::optional<ForwardFailure> failure;
    try {
        // The key is read from the credential store at each open and kept nowhere.
        QString key;
        try {
            key = co_await SshThemeTransport::relayKey(deps_.relay);
        } catch (...) {
            throw ForwardFailure{ForwardLeg::cloud, failureText(std::current_exception())};
        }
        if (!current()) co_return;
        std::unique_ptr<SshSession> relay;
        entry->opening = std::make_shared<SshOpening>();
        try {
            relay = co_await SshThemeTransport::openRelay(deps_.relay, key, kLoginWait, entry->opening);
        } catch (...) {
            entry->opening.reset();
            throw ForwardFailure{ForwardLeg::cloud, failureText(std::current_exception())};
        }
        entry->opening.reset();
        // The session is not in the entry yet, so the teardown that overtook this attempt could
        // not close it.
        if (!current()) {
            relay->close();
            co_return;
        }
        entry->client = std::move(relay);
        const RouterEndpoint at = deps_.relay.endpoints ? deps_.relay.endpoints(tunnelIp) : RouterEndpoint{tunnelIp};
        QString last;
        bool reached = false;
        // With three probes and a 700 ms step, the pauses are 700 ms and 1400 ms, and none follows
        // the last probe.
        for (int attempt = 1; attempt <= kProbes && !reached; ++attempt) {
            if (!current()) co_return;
            SshSession* client = entry->client.get();
            try {
                co_await withDeadline(clock(), kChannelWait, client->probeForward(at.host, deps_.winboxPort),
                                      QStringLiteral("WinBox channel"));
                reached = true;
            } catch (...) {
                last = failureText(std::current_exception());
            }
            // The pause stands outside the handler because C++ allows no co_await inside a catch
            // block.
            if (!reached && attempt < kProbes) {
                co_await delay(clock(), kRetryStep * attempt);
            }
        }
        if (!current()) co_return;
        if (!reached) throw ForwardFailure{ForwardLeg::router, last.isEmpty() ? QStringLiteral("unreachable") : last};
        SshShellHooks ended;
        ended.context = this;
        // Weak, so the callback does not keep alive the entry that owns the session it is handed
        // to.
        const std::weak_ptr<Entry> weak = entry;
        ended.ended = [this, weak] {
            if (auto e = weak.lock()) relayEnded(e);
        };
        quint16 port = 0;
        try {
            port = co_await entry->client->serveForwards(at.host, deps_.winboxPort, deps_.preferredPort, ended);
        } catch (...) {
            throw ForwardFailure{ForwardLeg::cloud, failureText(std::current_exception())};
        }
        if (!current()) co_return;
        entry->view.localPort = port;
        entry->view.status = ForwardStatus::connected;
        qCDebug(lcWinbox) << "[WinBox] forward of" << routerId << "on 127.0.0.1:" << port;
        notify();
        co_return;
    } catch (const ForwardFailure& f) {
        failure = f;
    } catch (...) {
        failure = ForwardFailure{ForwardLeg::cloud, failureText(std::current_exception())};
    }
    if (!self || disposed_) co_return;
    // Runs before the table is checked, so an attempt that was closed or replaced still ends its
    // own session but reports no failure.
    teardown(*entry);
    if (forwards_.value(routerId) != entry) co_return;
    entry->view.status = ForwardStatus::failed;
    entry->view.failure = failure;
    qCDebug(lcWinbox) << "[WinBox] forward of" << routerId << "failed:" << failure->text();
    notify();
}

// The entry stays in the table as failed, so its reason can be shown until the next open()
// replaces it.
void WinboxForwardService::relayEnded(std::shared_ptr<Entry> entry) {
    if (disposed_ || entry->view.status != ForwardStatus::connected) return;
    // A relay session that ends, with an error or not, ends the forward.
    teardown(*entry);
    entry->view.status = ForwardStatus::failed;
    entry->view.failure = ForwardFailure{ForwardLeg::cloud, QStringLiteral("The relay closed the connection.")};
    notify();
}

// Erased before the teardown, so a pending open() finds itself outdated and ends quietly.
QCoro::Task<> WinboxForwardService::close(QString routerId) {
    const auto it = forwards_.find(routerId);
    if (it == forwards_.end()) co_return;
    std::shared_ptr<Entry> entry = *it;
    forwards_.erase(it);
    teardown(*entry);
    notify();
}

// The flag goes up first, which silences notify() and stops each pending open() at its next check.
void WinboxForwardService::dispose() {
    if (disposed_) return;
    disposed_ = true;
    const auto all = forwards_.values();
    forwards_.clear();
    for (const auto& e : all) teardown(*e);
}

} // namespace qm
