/*
 * Keeps one on/off flag per router in that router's cloud record, and checks whether the router's
 * tunnel is ready. load() shares a running read among its callers and reuses a recent answer;
 * runRead() applies an answer only if its router is still selected and no write has begun
 * meanwhile. setEnabled() shows the new value at once and then settles on what the cloud is known
 * to hold. loadedFor_, loading_ and loadFailed_ together tell whether the shown value is known.
 * The two subclasses supply the field name, and the sale one also wires hooks for plans and router
 * upgrades.
 */
#include "features/settings/api/router_flag_view_model.h"

#include "core/services/router/bound_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "features/router/api/router_view_model_faces.h"
#include "platform/cloud/document_store.h"
#include "features/settings/settings_log.h"

#include <QCoroSignal>
#include <QPointer>

namespace qm {

const QString RouterFlagViewModel::kRoutersCollection = QStringLiteral("routers");
const QString RouterFlagViewModel::kRouterGoneText =
    QStringLiteral("This router's cloud record no longer exists, so the setting was not saved.");
const QString TrafficTrackingViewModel::kField = QStringLiteral("traffic_tracking_enabled");
const QString SaleTrackingViewModel::kField = QStringLiteral("sale_tracking_enabled");

namespace router_flag_detail {
namespace {

QString flagDocPath(const QString& routerId) {
    return RouterFlagViewModel::kRoutersCollection + QLatin1Char('/') + routerId;
}

// The faces' tunnel check of the selected router; never ready without one.
RouterFlagViewModel::TunnelEndCheck tunnelCheckOf(RouterTunnelCheck* tunnel) {
    return [tunnel]() -> QCoro::Task<QStringList> {
        // The single finding makes the list non-empty, which checkRemoteReady() takes as not
        // ready.
        if (!tunnel)
            return []() -> QCoro::Task<QStringList> { co_return QStringList{QStringLiteral("no router selected")}; }();
        return tunnel->checkWireGuard();
    };
}

} // namespace
} // namespace router_flag_detail

// Stores plain pointers into the faces, so these must outlive the view models built from the
// result.
RouterFlagFaces RouterFlagFaces::of(RouterViewModelFaces& faces) {
    RouterFlagFaces out;
    out.selection = &faces.selection();
    out.tunnel = &faces;
    out.plans = &faces;
    out.records = &faces.session();
    return out;
}

RouterFlagViewModel::RouterFlagViewModel(RouterFlagFaces router, QString fieldName, QString tag,
                                         cloud::DocumentStore& store, Clock& clock, QObject* parent)
    : TrackingFlag(parent), router_(std::move(router)), fieldName_(std::move(fieldName)), tag_(std::move(tag)),
      clock_(clock) {
    // The hooks capture the store's address and a copy of the field name instead of the view
    // model, so a read or write under way does not depend on it. The store has to outlive them.
    cloud::DocumentStore* s = &store;
    const QString field = fieldName_;
    readFlag = [s, field](QString routerId) { return readFromCloud(s, field, std::move(routerId)); };
    readBackFlag = [s, field](QString routerId) {
        return readFromCloud(s, field, std::move(routerId), cloud::Source::Server);
    };
    writeFlag = [s, field](QString routerId, bool value) { return writeToCloud(s, field, std::move(routerId), value); };
    tunnelCheck = router_flag_detail::tunnelCheckOf(router_.tunnel);
    // Set before connecting, so a change signal that leaves the same router selected starts no
    // load. The constructor itself reads nothing.
    seenRouterId_ = routerId();
    subscription_ = connect(router_.selection, &SelectedRouter::changed, this, [this] { onRouterChanged(); });
}

// The read itself is not cancelled. runRead() shares ownership of the done object, finds the view
// model gone when the read ends, and touches no member.
RouterFlagViewModel::~RouterFlagViewModel() {
    disconnect(subscription_);
    // Loads waiting on a read end with the view model.
    if (pendingLoad_) pendingLoad_->finish();
}

std::optional<QString> RouterFlagViewModel::routerId() const { return router_.selection->selectedId(); }

// Tells a flag that is off from one that is not known, as enabled_ is false in both cases. An
// answer for router A does not count once B is selected.
bool RouterFlagViewModel::known() const {
    const auto id = routerId();
    return id && !loading_ && !loadFailed_ && loadedFor_ == id;
}

void RouterFlagViewModel::dispose() {
    disposed_ = true;
    disconnect(subscription_);
}

// The signal can arrive without a change of id, so each part compares ids first. A tunnel answer
// for another router is dropped at once, and the flag is read again only for a newly seen id.
void RouterFlagViewModel::onRouterChanged() {
    const auto id = routerId();
    if (id != remoteCheckedFor_) {
        remoteReady_.reset();
        remoteCheckedFor_.reset();
    }
    if (id != seenRouterId_) {
        seenRouterId_ = id;
        detach(load(), tag_);
    }
}

// Without force, a call joins the running read of the same router or returns on an answer younger
// than kCacheFor. With force it starts a read of its own, which takes the place of the pending
// one.
QCoro::Task<> RouterFlagViewModel::load(bool force) {
    const auto id = routerId();
    if (!id) {
        enabled_ = false;
        loadedFor_.reset();
        notify();
        co_return;
    }
    std::shared_ptr<detail::FlagReadDone> done;
    if (!force && pendingLoad_ && pendingFor_ == id) {
        done = pendingLoad_;
    } else if (!force && loadedFor_ == id && loadedAt_) {
        // A wall clock set back counts as stale rather than as fresh.
        const qint64 age = loadedAt_->msecsTo(clock_.now());
        // If the flag was read at 10:00 and the clock now says 09:59, the age is -60,000 ms and
        // the flag is read again.
        if (age >= 0 && age < kCacheFor.count()) co_return;
    }
    if (!done) {
        done = std::make_shared<detail::FlagReadDone>();
        // Set before runRead() starts, because a QCoro task runs at once up to its first
        // suspension and may compare or clear these members before detach() returns.
        pendingLoad_ = done;
        pendingFor_ = id;
        detach(runRead(*id, done), tag_);
    }
    // A read that ended without suspending has already sent its signal, and waiting for it now
    // would not end.
    if (!done->done()) co_await qCoro(done.get(), &detail::FlagReadDone::finished);
}

QCoro::Task<> RouterFlagViewModel::runRead(QString id, std::shared_ptr<detail::FlagReadDone> done) {
    QPointer<RouterFlagViewModel> self(this);
    loading_ = true;
    notify();
    // A local copy keeps the callable and its captures alive through the await, even if the hook
    // is replaced or the view model destroyed.
    ReadFlag reader = readFlag;
    // If this is 3 and setEnabled() raises the counter to 4 during the read, the answer is
    // dropped, as it may be older than the value being written.
    const quint64 writesBefore = writesBegun_;
    std::optional<bool> value;
    QString failure;
    try {
        value = co_await reader(id);
    } catch (...) {
        // The read's failure becomes the flag's error below.
        failure = failureText(std::current_exception());
    }
    if (!self) {
        done->finish();
        co_return;
    }
    // A write begun meanwhile holds the newer value, so this read's answer is not shown.
    const bool current = routerId() == id && writesBegun_ == writesBefore;
    if (!value) {
        qCDebug(lcSettings).noquote() << tag_ + QStringLiteral(": load failed: ") + failure;
        if (current) {
            // Shown as off, but with loadFailed_ set and loadedFor_ empty known() is false and the
            // next load() reads again.
            enabled_ = false;
            loadFailed_ = true;
            loadedFor_.reset();
        }
    } else if (current) {
        enabled_ = *value;
        loadFailed_ = false;
        loadedFor_ = id;
        loadedAt_ = clock_.now();
    }
    // A forced read or one for another router may have taken this place; its entry must stay for
    // the callers joining it.
    if (pendingLoad_ == done) {
        pendingLoad_.reset();
        pendingFor_.reset();
    }
    // A later read of the selected router may still be running.
    loading_ = pendingLoad_ != nullptr;
    notify();
    // Comes last, so that callers waking in load() find the flag, its error state and loading_
    // already settled.
    done->finish();
}

QCoro::Task<> RouterFlagViewModel::setEnabled(bool value) {
    const auto selected = routerId();
    // A call made while a write is running is dropped without an error; it is not queued.
    if (!selected || saving_) co_return;
    const QString id = *selected;
    QPointer<RouterFlagViewModel> self(this);
    saving_ = true;
    // Counted before the write starts, so reads already under way do not put the old value back on
    // screen.
    ++writesBegun_;
    writeError_.reset();
    const bool old = enabled_;
    enabled_ = value;
    notify();
    WriteFlag writer = writeFlag;
    std::optional<QString> failure;
    try {
        co_await writer(id, value);
    } catch (...) {
        // The write's failure becomes the flag's error below.
        failure = failureText(std::current_exception());
    }
    if (!self) co_return;
    std::optional<bool> stored;
    if (failure && routerId() == id) {
        qCDebug(lcSettings).noquote() << tag_ + QStringLiteral(": setEnabled failed: ") + *failure;
        // A reply lost or late may hide a write that landed: the flag shows what the cloud holds now.
        ReadFlag reader = readBackFlag ? readBackFlag : readFlag;
        try {
            stored = co_await reader(id);
        } catch (...) {
            // Not known whether it landed: the old value stays, with the write's error.
            qCDebug(lcSettings).noquote() << tag_ + QStringLiteral(": read after a failed write failed: ") +
                                                 failureText(std::current_exception());
        }
        if (!self) co_return;
        // Turning the flag on, a failed write followed by a read of on counts as saved and drops
        // the error. A read of off keeps the error and shows off.
        if (stored == value) failure.reset();
    } else if (failure) {
        qCDebug(lcSettings).noquote() << tag_ + QStringLiteral(": setEnabled failed: ") + *failure;
    }
    // Compared afresh, since another router may have been selected during the write or the read
    // after it. The error is kept in either case, but the shown value is then left alone.
    const bool current = routerId() == id;
    if (failure) {
        writeError_ = failure;
        if (current) enabled_ = stored.value_or(old);
        if (current && stored) {
            loadedFor_ = id;
            loadedAt_ = clock_.now();
            loadFailed_ = false;
        }
    } else if (current) {
        enabled_ = value;
        loadedFor_ = id;
        loadedAt_ = clock_.now();
        loadFailed_ = false;
    }
    saving_ = false;
    notify();
}

// Ties a question to the router it was asked about: the id is compared later in setEnabledOn(),
// and the name serves its refusal text.
std::optional<RouterFlagViewModel::FlagRouter> RouterFlagViewModel::flagRouter() const {
    const auto& selected = router_.selection->selectedRouter();
    if (!selected) return std::nullopt;
    return FlagRouter{selected->id, selected->shownName()};
}

QCoro::Task<> RouterFlagViewModel::setEnabledOn(FlagRouter router, bool value) {
    if (routerId() == router.id) {
        // The qualified name runs this class's own setEnabled(), even where a subclass overrides
        // it.
        co_await RouterFlagViewModel::setEnabled(value);
        co_return;
    }
    writeError_ = routerSwitchedText(router.name);
    notify();
}

QCoro::Task<> RouterFlagViewModel::checkRemoteReady() {
    const auto id = routerId();
    if (!id) {
        remoteReady_ = false;
        remoteCheckedFor_.reset();
        notify();
        co_return;
    }
    // The second caller returns at once without waiting for the running check, so remoteReady_ may
    // still be empty then.
    if (checkingRemote_) co_return;
    QPointer<RouterFlagViewModel> self(this);
    checkingRemote_ = true;
    // Empty means not known, which differs from false, so an earlier answer is not shown during
    // the check.
    remoteReady_.reset();
    notify();
    TunnelEndCheck check = tunnelCheck ? tunnelCheck : router_flag_detail::tunnelCheckOf(router_.tunnel);
    bool ready = false;
    try {
        const QStringList findings = co_await check();
        ready = findings.isEmpty();
    } catch (...) {
        // A failed check leaves the remote switch not ready.
        if (self)
            qCDebug(lcSettings).noquote()
                << tag_ + QStringLiteral(": tunnel check failed: ") + failureText(std::current_exception());
    }
    if (!self) co_return;
    checkingRemote_ = false;
    if (routerId() == id) {
        remoteReady_ = ready;
        remoteCheckedFor_ = id;
    } else {
        // The answer belongs to a router that is no longer selected.
        remoteReady_.reset();
        remoteCheckedFor_.reset();
    }
    notify();
}

// The field and id are taken by value, because the coroutine uses them after its caller's
// variables may be gone. A missing record, a missing field or a value that is not a bool reads as
// off; the text "true" or the number 1 does not turn the flag on.
QCoro::Task<bool> RouterFlagViewModel::readFromCloud(cloud::DocumentStore* store, QString field, QString routerId,
                                                     cloud::Source source) {
    const cloud::DocumentSnapshot snap = co_await store->get(router_flag_detail::flagDocPath(routerId), source);
    if (!snap.exists) co_return false;
    const QVariant v = snap.value(field);
    co_return v.typeId() == QMetaType::Bool&& v.toBool();
}

// Failures leave as exceptions, which setEnabled() turns into the error text. Only the not-found
// code is replaced; other cloud errors pass on unchanged.
QCoro::Task<> RouterFlagViewModel::writeToCloud(cloud::DocumentStore* store, QString field, QString routerId,
                                                bool value) {
    QVariantMap fields;
    fields.insert(field, value);
    try {
        // An update fails on a missing document instead of creating it.
        co_await store->update(router_flag_detail::flagDocPath(routerId), fields);
    } catch (const cloud::CloudException& e) {
        // A missing document means the router is gone, which has its own text.
        if (e.code() == cloud::codes::kNotFound) throw AppException(kRouterGoneText);
        throw;
    }
}

TrafficTrackingViewModel::TrafficTrackingViewModel(RouterFlagFaces router, cloud::DocumentStore& store, Clock& clock,
                                                   QObject* parent)
    : RouterFlagViewModel(std::move(router), kField, QStringLiteral("TrafficTrackingViewModel"), store, clock, parent) {
}

SaleTrackingViewModel::SaleTrackingViewModel(RouterFlagFaces router, cloud::DocumentStore& store, Clock& clock,
                                             QObject* parent)
    : RouterFlagViewModel(router, kField, QStringLiteral("SaleTrackingViewModel"), store, clock, parent),
      switchClock_(clock) {
    // Set only when the face exists, so without plans or records these hooks keep their defaults.
    // The router argument was copied to the base, not moved, because it is still read here.
    if (PlanSaleForm* plans = router.plans)
        rewritePlans = [plans](bool salePush) { return plans->applySalePushForm(salePush); };
    if (RouterUpgradeRecords* records = router.records) {
        readHold = [records] { return records->refreshUpgradeHold(); };
        putHold = [records](std::optional<UpgradeHold> hold) { return records->setUpgradeHold(std::move(hold)); };
    }
    useWriting(UpgradeWriting());
}

// Both hooks are built from the same writing and must be replaced together, so that the busy check
// looks at the upgrade that runUpgrade would start. The constructor calls this with a default one.
void SaleTrackingViewModel::useWriting(UpgradeWriting writing) {
    runUpgrade = sale_tracking_switch::upgradeIn(faces().fullUpgrade, writing);
    upgradeBusy = sale_tracking_switch::upgradeRunning(writing);
}

QCoro::Task<std::optional<bool>> SaleTrackingViewModel::saleTrackingFlag() {
    if (disposed()) co_return std::nullopt;
    co_return co_await knownFlag();
}

// Gives no value, rather than off, when no router is selected, the router changed during the load
// or the read failed. A recent answer is reused, as load() is not forced.
QCoro::Task<std::optional<bool>> SaleTrackingViewModel::knownFlag() {
    const auto id = routerId();
    if (!id) co_return std::nullopt;
    QPointer<SaleTrackingViewModel> self(this);
    co_await load();
    // The pointer is tested first, because the other two checks call members of a view model that
    // may have been destroyed during the load.
    if (!self || routerId() != id || !known()) co_return std::nullopt;
    co_return std::optional<bool>(enabled());
}

} // namespace qm
