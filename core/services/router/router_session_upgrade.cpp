// The upgrade hold and entry-check stamps of the routers, and the RouterOS
// version of the selected router.
#include "core/services/router/router_session.h"

#include "core/routeros/command_executor_service.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/stored_router.h"
#include "core/services/upgrade/upgrade_log.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "platform/cloud/cloud.h"

#include <QPointer>

#include <coroutine>
#include <vector>

namespace qm {

// One RouterOS version read, shared by everyone who asks while it runs.
struct RouterVersionRead {
    bool done = false;
    std::optional<QString> version;
    std::vector<std::coroutine_handle<>> waiters;
};

namespace router_upgrade_records_detail {
namespace {

constexpr std::chrono::milliseconds kFlagsBound{5'000};
constexpr std::chrono::milliseconds kHoldWriteBound{15'000};
constexpr std::chrono::milliseconds kVersionDeadline{5'000};
constexpr std::chrono::milliseconds kVersionBound{6'000};

RouterModel withHold(const RouterModel& r, const std::optional<UpgradeHold>& hold) {
    RouterModel::Changes c;
    if (hold)
        c.upgradeHold = hold;
    else
        c.clearUpgradeHold = true;
    return r.copyWith(c);
}

// Holds a raw pointer only; the read is kept alive by the awaiting frame.
struct VersionReadAwaiter {
    RouterVersionRead* read;
    bool await_ready() const noexcept { return read->done; }
    void await_suspend(std::coroutine_handle<> h) { read->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<std::optional<QString>> awaitVersion(std::shared_ptr<RouterVersionRead> read) {
    co_await VersionReadAwaiter{read.get()};
    std::optional<QString> out = read->version;
    co_return out;
}

QString versionOf(const RouterRows& rows) {
    if (rows.isEmpty()) return {};
    return rowText(rows.first(), QStringLiteral("version")).trimmed();
}

} // namespace
} // namespace router_upgrade_records_detail

namespace rur = router_upgrade_records_detail;

std::optional<QString> RouterSession::appVersion() const {
    if (!seams_.appVersion) return std::nullopt;
    std::optional<QString> v = seams_.appVersion();
    if (v && v->isEmpty()) return std::nullopt;
    return v;
}

QString RouterSession::uid() const {
    try {
        if (seams_.userId) return seams_.userId();
        if (!cloud::Cloud::hasInstance()) return {};
        const auto user = cloud::Cloud::instance().accounts().currentUser();
        return user ? user->uid : QString();
    } catch (...) {
        return {};
    }
}

void RouterSession::rememberOn(const QString& routerId, const std::function<RouterModel(RouterModel)>& change,
                               bool quietly) {
    ++listChanges_;
    for (RouterModel& r : routers_) {
        if (r.id == routerId) {
            r = change(r);
            break;
        }
    }
    if (selectedRouter_ && selectedRouter_->id == routerId) {
        selectedRouter_ = change(*selectedRouter_);
        auto copy = seams_.deviceCopy;
        const RouterModel stored = *selectedRouter_;
        [](std::shared_ptr<RouterDeviceCopy> to, RouterModel record, bool quiet) -> QCoro::Task<> {
            try {
                co_await to->store(std::move(record));
            } catch (...) {
                if (!quiet)
                    qCDebug(lcUpgrade).noquote()
                        << "[Router] the device copy was not stored: " + exceptionText(std::current_exception());
            }
        }(copy, stored, quietly);
    }
    if (!quietly) notify();
}

void RouterSession::forgetEntryCheck(const QString& routerId) {
    notedEntryChecks_.remove(routerId);
    detach(SharedPrefsService::clearEntryChecked(routerId), QStringLiteral("ENTRY CHECK"));
}

QCoro::Task<std::optional<UpgradeHold>> RouterSession::refreshUpgradeHold() {
    if (!selectedRouter_) co_return std::nullopt;
    QPointer<RouterSession> self(this);
    const QString id = selectedRouter_->id;
    const std::optional<UpgradeHold> known = selectedRouter_->upgradeHold;
    std::optional<RouterFlags> flags;
    std::exception_ptr failure;
    try {
        flags = co_await withDeadline(clock_, rur::kFlagsBound, repository_.readRouterFlags(id),
                                      QStringLiteral("router flags"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !flags) {
        qCDebug(lcUpgrade).noquote() << "[Undo] flags not read: " + exceptionText(failure);
        co_return known;
    }
    if (!self) co_return flags->hold;
    const RouterModel* record = selectedRouter_ && selectedRouter_->id == id ? &*selectedRouter_ : nullptr;
    std::optional<UpgradeHold> hold = flags->hold;
    // A hold written while offline is not in the cloud yet: keep it.
    if (!hold && pendingHolds_.contains(id) && record) hold = record->upgradeHold;
    if (record &&
        (hold.has_value() != record->upgradeHold.has_value() || flags->lockoutEnabled != record->lockoutEnabled)) {
        const bool lockout = flags->lockoutEnabled;
        rememberOn(
            id,
            [hold, lockout](RouterModel r) {
                RouterModel::Changes c;
                c.lockoutEnabled = lockout;
                return rur::withHold(r, hold).copyWith(c);
            },
            false);
    }
    record = selectedRouter_ && selectedRouter_->id == id ? &*selectedRouter_ : nullptr;
    const auto cached = repository_.statusPageCache().constFind(id);
    if (record && cached != repository_.statusPageCache().constEnd() &&
        (cached->on != record->statusPage || cached->contact != record->statusPageContact)) {
        const StatusPageFlags page = *cached;
        rememberOn(
            id,
            [page](RouterModel r) {
                RouterModel::Changes c;
                c.statusPage = page.on;
                if (page.contact) c.statusPageContact = page.contact;
                RouterModel out = r.copyWith(c);
                if (!page.contact) out.statusPageContact.reset();
                return out;
            },
            false);
    }
    co_return hold;
}

QCoro::Task<> RouterSession::setUpgradeHold(std::optional<UpgradeHold> hold) {
    if (!selectedRouter_) co_return;
    QPointer<RouterSession> self(this);
    const QString id = selectedRouter_->id;
    if (hold) forgetEntryCheck(id);
    rememberOn(
        id,
        [hold](RouterModel r) {
            RouterModel::Changes c;
            if (hold) c.clearEntryChecked = true;
            return rur::withHold(r, hold).copyWith(c);
        },
        false);
    if (!hold) pendingHolds_.remove(id);

    // The write goes on after a time-out; when it lands the hold is no longer pending.
    auto write = [](QPointer<RouterSession> vm, QString routerId, QCoro::Task<> update) -> QCoro::Task<> {
        co_await std::move(update);
        if (vm) vm->pendingHolds_.remove(routerId);
    };
    std::exception_ptr failure;
    try {
        co_await withDeadline(clock_, rur::kHoldWriteBound, write(self, id, repository_.updateUpgradeHold(id, hold)),
                              QStringLiteral("upgrade hold"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && hold) pendingHolds_.insert(id);
        std::rethrow_exception(failure);
    }
}

void RouterSession::noteEntryChecked(const QString& routerId, bool mayWrite) {
    try {
        const std::optional<QString> version = appVersion();
        if (routerId.isEmpty() || !version) return;
        detach(SharedPrefsService::setEntryChecked(routerId, *version), QStringLiteral("ENTRY CHECK"));
        if (!mayWrite) return;
        std::optional<RouterModel> record;
        if (selectedRouter_ && selectedRouter_->id == routerId) {
            record = selectedRouter_;
        } else {
            for (const RouterModel& r : routers_)
                if (r.id == routerId) {
                    record = r;
                    break;
                }
        }
        if (record && record->entryChecked && record->entryChecked->app == *version) return;
        if (notedEntryChecks_.value(routerId) == *version) return;
        notedEntryChecks_.insert(routerId, *version);
        const QString by = uid();
        const EntryChecked stamp{*version, clock_.now(), by};
        rememberOn(
            routerId,
            [stamp](RouterModel r) {
                RouterModel::Changes c;
                c.entryChecked = stamp;
                return r.copyWith(c);
            },
            true);
        writeInBackground(repository_.updateEntryChecked(routerId, *version, by),
                          QStringLiteral("entry check ") + *version + QStringLiteral(" for ") + routerId);
    } catch (...) {
        qCDebug(lcUpgrade).noquote() << "[Router] could not note the entry check: " +
                                            exceptionText(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> RouterSession::readRouterOsVersion(QString routerId) {
    if (!selectedRouter_ || selectedRouter_->id.isEmpty() || selectedRouter_->id != routerId || !executor_)
        co_return std::nullopt;
    if (const auto pending = versionReads_.value(routerId)) {
        std::optional<QString> shared = co_await rur::awaitVersion(pending);
        co_return shared;
    }
    auto read = std::make_shared<RouterVersionRead>();
    versionReads_.insert(routerId, read);
    QPointer<RouterSession> self(this);
    std::shared_ptr<CommandExecutorService> channel = executor_;
    std::optional<QString> version;
    try {
        const QStringList words{QStringLiteral("/system/resource/print"), QStringLiteral("=.proplist=version")};
        const RouterRows rows =
            co_await withDeadline(clock_, rur::kVersionBound, channel->execute(words, rur::kVersionDeadline),
                                  QStringLiteral("RouterOS version"));
        const QString found = rur::versionOf(rows);
        if (!found.isEmpty()) version = found;
    } catch (...) {
        qCDebug(lcUpgrade).noquote() << "[Router] RouterOS version read failed: " +
                                            exceptionText(std::current_exception());
    }
    if (self) {
        if (version) noteRouterOsVersion(*version, routerId);
        if (versionReads_.value(routerId) == read) versionReads_.remove(routerId);
    }
    read->version = version;
    read->done = true;
    auto waiters = std::move(read->waiters);
    read->waiters.clear();
    for (auto h : waiters) h.resume();
    co_return version;
}

std::optional<QString> RouterSession::knownRouterOsVersion(const QString& routerId,
                                                           const std::optional<QString>& stored) const {
    if (const auto seen = seenOsVersions_.constFind(routerId); seen != seenOsVersions_.constEnd()) return *seen;
    const QString trimmed = stored.value_or(QString()).trimmed();
    if (!trimmed.isEmpty()) return trimmed;
    if (selectedRouter_ && selectedRouter_->id == routerId && selectedRouter_->routerOsVersion) {
        const QString recorded = selectedRouter_->routerOsVersion->trimmed();
        if (!recorded.isEmpty()) return recorded;
    }
    return std::nullopt;
}

} // namespace qm
