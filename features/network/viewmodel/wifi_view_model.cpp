#include "features/network/viewmodel/wifi_view_model.h"

#include "core/routeros/lost_reply.h"
#include "core/routeros/router_yes.h"
#include "core/utils/async.h"
#include "core/utils/redact.h"
#include "core/services/router/selected_router.h"
#include "core/utils/text_guards.h"
#include "features/network/service/wifi_service.h"
#include "l10n/app_localizations.h"

#include <QPointer>

namespace qm {

namespace wifi_view_model_detail {
namespace {

QString noRouter() { return QStringLiteral("No router selected."); }

// "Stopped: ..." and, when some sentences took, what they did on that router.
QString stoppedText(const BoundRouter& router, const QString& did, const QStringList& done) {
    QString text = router.switchedText();
    if (!done.isEmpty())
        text +=
            QLatin1Char(' ') + did + QStringLiteral(" there: ") + done.join(QStringLiteral(", ")) + QLatin1Char('.');
    return text;
}

} // namespace
} // namespace wifi_view_model_detail

namespace wvd = wifi_view_model_detail;

WifiViewModel::WifiViewModel(SelectedRouter& router, QObject* parent) : QObject(parent), router_(router) {
    connect(&router_, &SelectedRouter::switched, this, [this] { onSwitched(); });
    // The new router's channel opens after the switch.
    connect(&router_, &SelectedRouter::changed, this, [this] {
        if (reloadPending_ && router_.bind()) {
            reloadPending_ = false;
            loading_ = false;
            detach(refresh(), QStringLiteral("WIFI"));
        }
    });
}

WifiViewModel::~WifiViewModel() = default;

bool WifiViewModel::isYes(const QString& value) { return qm::isYes(value); }

QString WifiViewModel::knownKeyFor(const QList<WifiRadio>& radios) const {
    for (const WifiRadio& r : radios) {
        const QString key = keys_.value(r.keyHolder);
        if (!key.isEmpty()) return key;
    }
    return {};
}

WifiOpened WifiViewModel::openedFor(const QList<WifiRadio>& radios) const {
    WifiOpened out{radios, {}};
    for (const WifiRadio& r : radios)
        if (keys_.contains(r.keyHolder)) out.keys.insert(r.keyHolder, keys_.value(r.keyHolder));
    return out;
}

QStringList WifiViewModel::secrets() const {
    QStringList out = keys_.values();
    if (!sending_.isEmpty()) out << sending_;
    return out;
}

void WifiViewModel::onSwitched() {
    ++generation_;
    stack_ = WifiStack::none;
    radios_.clear();
    keys_.clear();
    readable_ = false;
    securityRead_ = false;
    note_.reset();
    error_.reset();
    readRouter_.reset();
    // A read of the router left behind is dropped; the new router is read once its channel is open.
    loading_ = false;
    reloadPending_ = router_.selectedId().has_value() && !router_.bind();
    if (reloadPending_)
        loading_ = true;
    else if (router_.selectedId())
        detach(refresh(), QStringLiteral("WIFI"));
    emit changed();
}

std::optional<QString> WifiViewModel::foreignRadios(const QList<WifiRadio>& radios, const QString& routerId) const {
    for (const WifiRadio& r : radios)
        if (!r.routerId.isEmpty() && r.routerId != routerId)
            return routerSwitchedText(routerNames_.value(r.routerId, r.routerId));
    return std::nullopt;
}

bool WifiViewModel::readShows(const QList<WifiRadio>& asked, const QString& routerId, quint64 since,
                              const std::function<bool(const WifiRadio&)>& holds) const {
    if (lastRead_ <= since || readRouter_ != routerId) return false;
    for (const WifiRadio& a : asked) {
        const auto it = std::find_if(radios_.cbegin(), radios_.cend(),
                                     [&a](const WifiRadio& r) { return r.id == a.id && r.name == a.name; });
        if (it == radios_.cend() || !holds(*it)) return false;
    }
    return true;
}

QCoro::Task<> WifiViewModel::refresh() {
    if (loading_) co_return;
    QPointer<WifiViewModel> self(this);
    const quint64 generation = generation_;
    loading_ = true;
    error_.reset();
    emit changed();
    const std::optional<BoundRouter> handle = router_.bind();
    if (!handle) {
        error_ = wvd::noRouter();
        stack_ = WifiStack::none;
        radios_.clear();
    } else {
        radios_.clear();
        keys_.clear();
        readable_ = false;
        securityRead_ = false;
        note_.reset();
        const quint64 begun = ++readsBegun_;
        const Outcome<WifiRead> read = co_await readWifi(*handle, secrets());
        // A read of the router left behind shows nothing.
        if (!self || generation != generation_) co_return;
        if (read) {
            lastRead_ = begun;
            stack_ = read.value().stack;
            note_ = read.value().note;
            radios_ = read.value().radios;
            keys_ = read.value().keys;
            readable_ = read.value().readable;
            securityRead_ = read.value().securityRead;
        } else {
            error_ = QStringLiteral("Could not read the wireless settings: ") + read.failure().text;
            radios_.clear();
            keys_.clear();
            readable_ = false;
            securityRead_ = false;
        }
        readRouter_ = handle->id();
        routerNames_.insert(handle->id(), handle->name());
    }
    loading_ = false;
    emit changed();
}

QCoro::Task<std::optional<QString>> WifiViewModel::saveMany(QList<WifiRadio> radios, bool clear, QString ssid,
                                                            std::optional<QString> password,
                                                            std::optional<WifiOpened> opened) {
    if (busy_) co_return QStringLiteral("Please wait...");
    if (radios.isEmpty()) co_return QStringLiteral("Nothing to change.");
    const std::optional<BoundRouter> handle = router_.bind();
    if (!handle) co_return wvd::noRouter();
    const QString name = ssid.trimmed();
    if (name.isEmpty()) co_return QStringLiteral("The network name cannot be empty.");
    if (name.size() > 32) co_return QStringLiteral("A network name can be at most 32 characters.");
    if (password && password->isEmpty()) password.reset();
    if (password && (password->size() < 8 || password->size() > 63))
        co_return QStringLiteral("A Wi-Fi password must be between 8 and 63 characters.");
    if (const std::optional<QString> c = password ? firstOutsidePrintableAscii(*password) : std::nullopt)
        co_return QStringLiteral("A Wi-Fi password can hold only English letters, numbers, symbols and spaces (8 to "
                                 "63 of them); \"") +
            *c + QStringLiteral("\" cannot be used.");
    if (clear) password.reset();

    if (const std::optional<QString> refused = foreignRadios(opened ? opened->radios : radios, handle->id()))
        co_return refused;
    QPointer<WifiViewModel> self(this);
    busy_ = true;
    error_.reset();
    sending_ = password.value_or(QString());
    emit changed();
    if (stack_ == WifiStack::none) {
        busy_ = false;
        sending_.clear();
        emit changed();
        co_await refresh();
        co_return QStringLiteral("This router has no wireless interfaces.");
    }
    // The stack is the last read's: it must be this router's.
    if (readRouter_ != handle->id()) {
        busy_ = false;
        sending_.clear();
        emit changed();
        co_return QStringLiteral("Please wait...");
    }
    // What the card was filled from; the radios given and the passwords known now when the caller does not say.
    if (!opened) opened = openedFor(radios);
    const WifiWrite written =
        co_await saveWifiNames(*handle, stack_, *opened, clear, name, password, secrets() + opened->keys.values());
    if (!self) co_return std::nullopt;
    std::optional<QString> refused;
    if (written.refused) {
        const char* key = *written.refused == WifiRefusal::nameChanged       ? "wifiNameChangedElsewhere"
                          : *written.refused == WifiRefusal::passwordChanged ? "wifiPasswordChangedElsewhere"
                                                                             : "wifiRadioGoneElsewhere";
        refused = AppLocalizations::current().text(key);
    } else if (written.failure)
        refused = written.failure->kind == FailureKind::routerSwitched
                      ? wvd::stoppedText(*handle, QStringLiteral("Already changed"), written.done)
                      : QStringLiteral("The router refused the change: ") + written.failure->text;
    busy_ = false;
    sending_.clear();
    emit changed();
    const quint64 since = readsBegun_;
    co_await refresh();
    if (!self) co_return refused;
    // A reply lost after the sentence left: the read tells whether the router holds the whole change.
    if (refused && written.failure && writeMayHaveLanded(*written.failure) &&
        readShows(opened->radios, handle->id(), since, [&](const WifiRadio& r) {
            if (written.renamed.contains(r.id) && r.ssid != name) return false;
            if (!written.keyWritten) return true;
            // Without the security read every radio shows open.
            if (clear) return securityRead_ && !r.secured;
            return !password || (r.secured && keys_.value(r.keyHolder) == *password);
        }))
        refused.reset();
    co_return refused;
}

QCoro::Task<std::optional<QString>> WifiViewModel::setEnabled(QList<WifiRadio> radios, bool on) {
    if (busy_) co_return QStringLiteral("Please wait...");
    const std::optional<BoundRouter> handle = router_.bind();
    if (!handle) co_return wvd::noRouter();
    QList<WifiRadio> kept;
    for (const WifiRadio& r : radios)
        if (r.disabled == on) kept.append(r);
    if (kept.isEmpty()) co_return std::nullopt;
    if (const std::optional<QString> refused = foreignRadios(kept, handle->id())) co_return refused;
    // The stack is the last read's: it must be this router's.
    if (readRouter_ != handle->id()) co_return QStringLiteral("Please wait...");
    QPointer<WifiViewModel> self(this);
    busy_ = true;
    error_.reset();
    emit changed();
    const WifiWrite written = co_await switchWifiRadios(*handle, stack_, kept, on, secrets());
    if (!self) co_return std::nullopt;
    std::optional<QString> refused;
    if (written.failure)
        refused =
            written.failure->kind == FailureKind::routerSwitched
                ? wvd::stoppedText(*handle,
                                   on ? QStringLiteral("Already switched on") : QStringLiteral("Already switched off"),
                                   written.done)
                : QStringLiteral("The router refused the change: ") + written.failure->text;
    busy_ = false;
    emit changed();
    const quint64 since = readsBegun_;
    co_await refresh();
    if (!self) co_return refused;
    // A reply lost after the sentence left: the read tells whether every radio is switched.
    if (refused && writeMayHaveLanded(*written.failure) &&
        readShows(kept, handle->id(), since, [on](const WifiRadio& r) { return r.disabled != on; }))
        refused.reset();
    co_return refused;
}

} // namespace qm
