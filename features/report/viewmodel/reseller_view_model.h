#pragma once

// The app-wide list of the selected router's resellers, with one add, edit
// or delete at a time (each reloads the list when it stored something).

#include "core/services/sales/reseller.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class SelectedRouter;

class ResellerViewModel final : public QObject {
    Q_OBJECT
public:
    // `routerId` gives the selected router's id, "" when none. A switch of
    // `selection`, when given, drops the list held and reads the new router's.
    ResellerViewModel(ResellerService& service, std::function<QString()> routerId, SelectedRouter* selection = nullptr,
                      QObject* parent = nullptr);
    ~ResellerViewModel() override;

    const QList<Reseller>& resellers() const { return resellers_; }
    bool loading() const { return loading_; }
    bool busy() const { return busy_; }

    // The router the list was read from, "" while none is held.
    const QString& listRouterId() const { return listRouterId_; }

    QCoro::Task<> load();
    // Each writes to `routerId` when given (the router of the list a dialog
    // was opened over); else an add to the selected router, an edit or a
    // delete to the router of the list.
    QCoro::Task<bool> addReseller(Reseller reseller, QString routerId = {});
    // With `opened` (the reseller as the dialog showed it), a reseller changed
    // or removed since on another device is refused: false, with refusal().
    QCoro::Task<bool> updateReseller(Reseller reseller, QString routerId = {},
                                     std::optional<Reseller> opened = std::nullopt);
    QCoro::Task<bool> deleteReseller(QString resellerId, QString routerId = {});
    // Why the last write was refused, when another device's change refused it.
    const std::optional<QString>& refusal() const { return refusal_; }

signals:
    void changed();

private:
    enum class Write { add, update, remove };
    QCoro::Task<bool> write(Write kind, Reseller reseller, QString routerId, std::optional<Reseller> opened = {});

    ResellerService& service_;
    std::function<QString()> routerId_;
    QList<Reseller> resellers_;
    QString listRouterId_; // the router `resellers_` was read from
    std::optional<QString> refusal_;
    bool loading_ = false;
    bool busy_ = false;
    quint64 loadGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qm
