/*
 * Prefers the known version and otherwise makes one read of its own. start() passes its guards,
 * marks the read as running and detaches a coroutine that writes into the shared OwnRead, from
 * which routerOsValue() takes its text. A known version found later wins over the own read.
 */
#include "features/router/viewmodel/router_os_version_row_state.h"

#include "core/utils/async.h"
#include "features/router/viewmodel/router_view_model.h"
#include "l10n/app_localizations.h"

namespace qm {
namespace router_os_version_row_detail {
namespace {

QCoro::Task<> readOnce(QPointer<RouterViewModel> vm, QString id, std::shared_ptr<RouterOsVersionRowState::OwnRead> own,
                       QPointer<QObject> alive, std::function<void()> rebuild) {
    // Stays unset when the view model is already gone, so the row falls back to "not read" instead
    // of staying at "reading".
    std::optional<QString> version;
    if (vm) version = co_await vm->readRouterOsVersion(id);
    // The coroutine shares ownership of own, so this write is valid even after the row state is
    // destroyed.
    own->read = version;
    own->reading = false;
    if (alive && rebuild) rebuild();
}

} // namespace
} // namespace router_os_version_row_detail

RouterOsVersionRowState::RouterOsVersionRowState(RouterViewModel* vm, QString routerId, std::optional<QString> stored)
    : vm_(vm), hadVm_(vm != nullptr), id_(std::move(routerId)), stored_(std::move(stored)) {}

std::optional<QString> RouterOsVersionRowState::known() const {
    if (!vm_) return std::nullopt;
    return vm_->knownRouterOsVersion(id_, stored_);
}

bool RouterOsVersionRowState::routerOsKnown() const {
    return known().has_value() || (own_->read && !own_->read->isEmpty());
}

QString RouterOsVersionRowState::routerOsValue(const AppLocalizations& l10n) const {
    if (const auto k = known()) return *k;
    if (own_->read && !own_->read->isEmpty()) return *own_->read;
    if (own_->reading) return l10n.text("routerOsReading");
    return l10n.text("routerOsNotRead");
}

void RouterOsVersionRowState::start(QObject* alive, std::function<void()> rebuild) {
    if (own_->started) return;
    // Set ahead of the guards: a call they turn back also counts as the one start.
    own_->started = true;
    if (!hadVm_ || !vm_ || known()) return;
    const auto& selected = vm_->selectedRouter();
    if (!selected || selected->id.isEmpty() || selected->id != id_ || !vm_->channel()) return;
    own_->reading = true;
    detach(router_os_version_row_detail::readOnce(vm_, id_, own_, QPointer<QObject>(alive), std::move(rebuild)),
           QStringLiteral("RouterOS"));
}

} // namespace qm
