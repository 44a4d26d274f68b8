#pragma once

// The selected router's PPPoE plans: its PPP profiles, the terms in their
// comments and how many subscribers each has. App-wide; it takes the router's
// channel afresh at every call. Every write first needs "pppoe.manage".

#include "core/services/membership/shop_permission.h"
#include "features/pppoe/model/pppoe_records.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class CommandExecutorService;

struct PppoePlanDeps {
    // The selected router's channel at the call (none while no router is selected).
    std::function<std::shared_ptr<CommandExecutorService>()> channel;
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

    // Without "QM-EXPIRED" and "default-encryption"; "default" first.
    QList<PppoePlan> visiblePlans() const;
    // The managed plans that are not the suspension profile.
    QList<PppoePlan> sellable() const;

    // Completes when the read ends; never fails. Without `force` a read in
    // flight is joined.
    QCoro::Task<> refresh(bool force = false);
    // Each answers whether the router took it; a refusal or failure is error().
    QCoro::Task<bool> create(QString name, QString download, QString upload, qint64 price,
                             std::optional<BillingCycle> cycle, qint64 dataLimitMb);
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
    // Permission, then the write, then a forced refresh; false on a refusal or failure.
    QCoro::Task<bool> guarded(QStringList words);
    bool refuse(const QString& text);

    PppoePlanDeps deps_;
    QList<PppoePlan> plans_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> gatewayAddress_;
    QHash<QString, int> subscriberCounts_;
    std::shared_ptr<Run> running_;
};

} // namespace qm
