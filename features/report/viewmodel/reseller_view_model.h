#pragma once

// The app-wide list of the selected router's resellers, with one add, edit
// or delete at a time (each reloads the list when it stored something).

#include "core/services/sales/reseller.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace qm {

class ResellerViewModel final : public QObject {
    Q_OBJECT
public:
    // `routerId` gives the selected router's id, "" when none.
    ResellerViewModel(ResellerService& service, std::function<QString()> routerId, QObject* parent = nullptr);
    ~ResellerViewModel() override;

    const QList<Reseller>& resellers() const { return resellers_; }
    bool loading() const { return loading_; }
    bool busy() const { return busy_; }

    QCoro::Task<> load();
    QCoro::Task<bool> addReseller(Reseller reseller);
    QCoro::Task<bool> updateReseller(Reseller reseller);
    QCoro::Task<bool> deleteReseller(QString resellerId);

signals:
    void changed();

private:
    enum class Write { add, update, remove };
    QCoro::Task<bool> write(Write kind, Reseller reseller);

    ResellerService& service_;
    std::function<QString()> routerId_;
    QList<Reseller> resellers_;
    QString listRouterId_; // the router `resellers_` was read from
    bool loading_ = false;
    bool busy_ = false;
    quint64 loadGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qm
