#include "features/report/viewmodel/reseller_view_model.h"

namespace qm {

ResellerViewModel::ResellerViewModel(ResellerService& service, std::function<QString()> routerId, QObject* parent)
    : QObject(parent), service_(service), routerId_(std::move(routerId)) {}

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

QCoro::Task<bool> ResellerViewModel::addReseller(Reseller reseller) { return write(Write::add, std::move(reseller)); }

QCoro::Task<bool> ResellerViewModel::updateReseller(Reseller reseller) {
    return write(Write::update, std::move(reseller));
}

QCoro::Task<bool> ResellerViewModel::deleteReseller(QString resellerId) {
    Reseller r;
    r.id = std::move(resellerId);
    return write(Write::remove, std::move(r));
}

QCoro::Task<bool> ResellerViewModel::write(Write kind, Reseller reseller) {
    const std::shared_ptr<bool> alive = alive_;
    const QString selected = routerId_ ? routerId_() : QString();
    // A listed reseller is changed on the router the list was read from.
    const QString routerId = kind == Write::add ? selected : listRouterId_;
    if (selected.isEmpty() || routerId.isEmpty() || busy_) co_return false;
    busy_ = true;
    emit changed();
    bool ok = false;
    switch (kind) {
    case Write::add: ok = co_await service_.add(routerId, reseller); break;
    case Write::update: ok = co_await service_.update(routerId, reseller); break;
    case Write::remove: ok = co_await service_.remove(routerId, reseller.id); break;
    }
    if (!*alive) co_return ok;
    if (ok) co_await load();
    if (!*alive) co_return ok;
    busy_ = false;
    emit changed();
    co_return ok;
}

} // namespace qm
