#include "features/report/viewmodel/reseller_view_model.h"

#include "core/services/router/router_channel.h"
#include "core/utils/async.h"
#include "l10n/app_localizations.h"

namespace qm {

ResellerViewModel::ResellerViewModel(ResellerService& service, std::function<QString()> routerId,
                                     SelectedRouter* selection, QObject* parent)
    : QObject(parent), service_(service), routerId_(std::move(routerId)) {
    // The list of the router left behind, and a read of it still running, are not the new router's.
    onRouterSwitched(selection, this, [this] {
        ++loadGeneration_;
        resellers_.clear();
        listRouterId_.clear();
        loading_ = false;
        emit changed();
        detach(load(), QStringLiteral("ResellerViewModel"));
    });
}

ResellerViewModel::~ResellerViewModel() { *alive_ = false; }

QCoro::Task<> ResellerViewModel::load() {
    const std::shared_ptr<bool> alive = alive_;
    const QString routerId = routerId_ ? routerId_() : QString();
    // The newest load wins, whichever finishes first; one without a router too.
    const quint64 generation = ++loadGeneration_;
    if (routerId.isEmpty()) {
        resellers_.clear();
        listRouterId_.clear();
        loading_ = false;
        emit changed();
        co_return;
    }
    loading_ = true;
    emit changed();
    QList<Reseller> list = co_await service_.fetchAll(routerId);
    if (!*alive || generation != loadGeneration_) co_return;
    resellers_ = std::move(list);
    listRouterId_ = routerId;
    loading_ = false;
    emit changed();
}

QCoro::Task<bool> ResellerViewModel::addReseller(Reseller reseller, QString routerId) {
    return write(Write::add, std::move(reseller), std::move(routerId));
}

QCoro::Task<bool> ResellerViewModel::updateReseller(Reseller reseller, QString routerId,
                                                    std::optional<Reseller> opened) {
    return write(Write::update, std::move(reseller), std::move(routerId), std::move(opened));
}

QCoro::Task<bool> ResellerViewModel::deleteReseller(QString resellerId, QString routerId) {
    Reseller r;
    r.id = std::move(resellerId);
    return write(Write::remove, std::move(r), std::move(routerId));
}

QCoro::Task<bool> ResellerViewModel::write(Write kind, Reseller reseller, QString given,
                                           std::optional<Reseller> opened) {
    const std::shared_ptr<bool> alive = alive_;
    const QString selected = routerId_ ? routerId_() : QString();
    // A listed reseller is changed on the router the list was read from.
    const QString routerId = !given.isEmpty() ? given : kind == Write::add ? selected : listRouterId_;
    if (selected.isEmpty() || routerId.isEmpty() || busy_) co_return false;
    busy_ = true;
    refusal_.reset();
    emit changed();
    bool ok = false;
    ResellerEdit edit = ResellerEdit::saved;
    switch (kind) {
    case Write::add: ok = co_await service_.add(routerId, reseller); break;
    case Write::update:
        if (opened) {
            edit = co_await service_.edit(routerId, reseller, *opened);
            ok = edit == ResellerEdit::saved;
        } else {
            ok = co_await service_.update(routerId, reseller);
        }
        break;
    case Write::remove: ok = co_await service_.remove(routerId, reseller.id); break;
    }
    if (!*alive) co_return ok;
    if (edit == ResellerEdit::changedElsewhere)
        refusal_ = AppLocalizations::current().text("resellersChangedElsewhere");
    if (edit == ResellerEdit::removedElsewhere)
        refusal_ = AppLocalizations::current().text("resellersRemovedElsewhere");
    // A refused edit shows the list as it now is.
    if (refusal_) co_await load();
    if (!*alive) co_return ok;
    if (ok) co_await load();
    if (!*alive) co_return ok;
    busy_ = false;
    emit changed();
    co_return ok;
}

} // namespace qm
