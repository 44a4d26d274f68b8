#pragma once

// The selected router's PPPoE plans: its PPP profiles, the terms in their
// comments and how many subscribers each has. App-wide; the lists are of the
// router they were read from and a write goes to that router only, through the
// handle they were read with. A switch to another router empties them and reads
// the new one. Every write first needs "pppoe.manage".

#include "core/services/membership/shop_permission.h"
#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/pppoe/model/pppoe_records.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace qm {

class SelectedRouter;

struct PppoePlanDeps {
    // A handle on the selected router at the call (none while no router is selected).
    std::function<std::optional<BoundRouter>()> bind;
    // Its switched() resets the lists and reads the new router.
    SelectedRouter* selection = nullptr;
    // The signed-in member's standing; nothing is written without "pppoe.manage".
    std::function<bool(ShopPermission)> can;
    // The two resolvers a new plan hands out, joined by "," (the enrolment setting when unset).
    std::function<QString()> dnsServers;
};

class PppoePlanViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxDataLimitMb = 16'777'216;
    static inline const QString kPool = QStringLiteral("qm_pppoe_pool");

    explicit PppoePlanViewModel(PppoePlanDeps deps, QObject* parent = nullptr);
    ~PppoePlanViewModel() override;

    // Every profile as last read, by name ignoring case.
    const QList<PppoePlan>& plans() const { return plans_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& gatewayAddress() const { return gatewayAddress_; }
    const QHash<QString, int>& subscriberCounts() const { return subscriberCounts_; }
    // The router the lists were read from ("" before the first read and after a switch).
    QString loadedRouter() const { return loaded_ ? loaded_->id() : QString(); }

    // Without "QM-EXPIRED" and "default-encryption"; "default" first.
    QList<PppoePlan> visiblePlans() const;
    // The managed plans that are not the suspension profile.
    QList<PppoePlan> sellable() const;

    // Completes when the read ends; never fails. Without `force` a read in
    // flight is joined.
    QCoro::Task<> refresh(bool force = false);
    // The selected router's channel is in place: lists emptied by a switch are read now.
    void routerReady();
    // Each answers whether the router took it; a refusal or failure is error().
    QCoro::Task<bool> create(QString name, QString download, QString upload, qint64 price,
                             std::optional<BillingCycle> cycle, qint64 dataLimitMb);
    // `plan` as the form was opened on it: refused when the router holds another by now.
    QCoro::Task<bool> update(PppoePlan plan, QString download, QString upload, qint64 price,
                             std::optional<BillingCycle> cycle, qint64 dataLimitMb);
    QCoro::Task<bool> remove(PppoePlan plan);

    // The first problem of the plan form, or none.
    static std::optional<QString> validate(const std::optional<BillingCycle>& cycle, qint64 dataLimitMb,
                                           const QString& download, const QString& name, qint64 price,
                                           const QString& upload);
    static std::optional<QString> nameError(const QString& name);
    static std::optional<QString> speedError(const QString& speed, const QString& label);
    static std::optional<QString> cycleError(const std::optional<BillingCycle>& cycle);
    // "upload/download", an empty side taking the other's value; "" for no limit.
    static QString rateLimit(const QString& download, const QString& upload);

signals:
    void changed();

public:
    struct Run;

private:
    QCoro::Task<> reload();
    // The selection moved: the lists of the old router go, the new one is read.
    void routerSwitched();
    // The handle the plan's router was read with, else the refusal's text.
    std::variant<BoundRouter, QString> writerFor(const QString& routerId) const;
    // Busy, the write, then a forced refresh; false on a failure (read again
    // first with `rereadOnFailure`, its text kept).
    QCoro::Task<bool> guarded(std::function<QCoro::Task<Outcome<void>>()> write, bool rereadOnFailure = false);
    bool refuse(const QString& text);

    PppoePlanDeps deps_;
    QList<PppoePlan> plans_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> gatewayAddress_;
    QHash<QString, int> subscriberCounts_;
    std::shared_ptr<Run> running_;
    // The handle the lists were read with, and the names of the routers read.
    std::optional<BoundRouter> loaded_;
    QHash<QString, QString> routerNames_;
    // The router last read, kept over a switch.
    QString lastRouter_;
    quint64 switches_ = 0;
    // Emptied by a switch and not read since.
    bool awaitingRouter_ = false;
};

} // namespace qm
