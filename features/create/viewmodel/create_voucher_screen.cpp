#include "features/create/viewmodel/create_voucher_screen.h"

#include "core/scripts/plans/plan_name.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/utils/async.h"
#include "features/plans/viewmodel/profile_view_model.h"
#include "features/vouchers/service/voucher_card_settings.h"

#include <QTimer>

namespace qm {

std::optional<qint64> createFieldNumber(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QStringList creatablePlansOf(const ProfileViewModel& plans, const std::function<QString()>& routerId) {
    const auto& state = plans.state();
    QList<PlanPickerProfile> profiles;
    for (const auto& p : state.profiles) profiles.push_back({p.displayName, p.fullName});
    return creatablePlanNamesOn(routerId ? routerId() : planAccessRouterId(), profiles, state.profileNames);
}

std::optional<QString> planFullNameOf(const ProfileViewModel& plans, const QString& plan) {
    for (const auto& p : plans.state().profiles)
        if (p.displayName == plan) return p.fullName;
    return std::nullopt;
}

qint64 filledPlansCost(const ProfileViewModel& plans, const QList<FilledPlan>& lines) {
    qint64 cost = 0;
    for (const auto& line : lines) {
        if (!line.plan) continue;
        const auto full = planFullNameOf(plans, *line.plan);
        if (!full) continue;
        cost += batchCost(line.count, planPriceOf(*full).value_or(0));
    }
    return cost;
}

bool createCreditBlocks(const CreateVoucherViewModel& vm, std::optional<qint64> allowance, qint64 cost) {
    return allowance && vm.saleTracking() && *allowance < cost;
}

QString resellerHintFor(const BatchReseller& reseller, const QList<qint64>& counts) {
    qint64 total = 0;
    for (qint64 n : counts)
        if (n > 0) total += n;
    if (total < 1) return reseller.summary();
    if (reseller.discount == BatchReseller::Discount::freeCount) {
        const qint64 group = reseller.buy + reseller.free;
        qint64 free = 0;
        if (group >= 1)
            for (qint64 n : counts)
                if (n > 0) free += (n / group) * reseller.free;
        return QStringLiteral("%1 of %2 vouchers free for %3").arg(free).arg(total).arg(reseller.name);
    }
    return QStringLiteral("%1% off for %2").arg(QString::number(reseller.percentage), reseller.name);
}

std::optional<BatchReseller> resellerAtEntry(const QList<BatchReseller>& resellers, int entry) {
    if (entry < 1 || entry - 1 >= resellers.size()) return std::nullopt;
    return resellers.at(entry - 1);
}

std::optional<QString> shownServerOf(const ProfileViewModel& plans) {
    const auto& state = plans.state();
    if (!state.selectedServer) return std::nullopt;
    if (state.servers.contains(*state.selectedServer)) return state.selectedServer;
    if (state.servers.isEmpty()) return std::nullopt;
    return state.servers.first();
}

std::optional<QString> shownPlanOf(const ProfileViewModel& plans, const QStringList& creatable) {
    const auto& selected = plans.state().selectedName;
    if (selected && creatable.contains(*selected)) return selected;
    if (creatable.isEmpty()) return std::nullopt;
    return creatable.first();
}

std::optional<QString> followServer(QObject* context, ProfileViewModel* plans) {
    const auto shown = shownServerOf(*plans);
    if (shown && plans->state().selectedServer != shown) {
        const QString first = *shown;
        QPointer<ProfileViewModel> model(plans);
        QTimer::singleShot(0, context, [model, first] {
            if (model && model->state().selectedServer != first) model->selectServer(first);
        });
    }
    return shown;
}

std::optional<QString> followPlan(QObject* context, ProfileViewModel* plans, const QStringList& creatable) {
    const auto shown = shownPlanOf(*plans, creatable);
    const auto& selected = plans->state().selectedName;
    if (shown && selected && selected != shown) {
        const QString first = *shown;
        QPointer<ProfileViewModel> model(plans);
        QTimer::singleShot(0, context, [model, first] {
            if (model && model->state().selectedName != first)
                detach(model->selectProfile(first), QStringLiteral("cvPlan"));
        });
    }
    return shown;
}

QCoro::Task<> openCreateScreen(CreateScreenOpening steps) {
    const QPointer<QObject> screen = steps.screen;
    steps.vm->reset();
    detach(steps.vm->refreshSaleTracking(), QStringLiteral("openCreateScreen"));
    if (auto* cards = steps.vm->cards()) {
        co_await cards->restorePdfSettings();
        if (!screen) co_return;
        if (steps.restored) steps.restored();
        if (cards->pendingLogoError()) {
            cards->clearPendingLogoError();
            if (steps.logoUnreadable) steps.logoUnreadable();
        }
    }
    co_await steps.plans->loadProfilesAndServers();
    if (!screen) co_return;
    if (steps.loaded) {
        co_await steps.loaded();
        if (!screen) co_return;
    }
    const QStringList plans = steps.creatable();
    if (!plans.isEmpty() && !steps.plans->state().selectedName) {
        co_await steps.plans->selectProfile(plans.first());
        if (!screen) co_return;
    }
    const auto& servers = steps.plans->state().servers;
    if (servers.contains(QStringLiteral("all")))
        steps.plans->selectServer(QStringLiteral("all"));
    else if (!servers.isEmpty() && !steps.plans->state().selectedServer)
        steps.plans->selectServer(servers.first());
}

QList<UsbPlanBatch> printQueueBatches(CreateVoucherViewModel* vm, const ProfileViewModel& plans,
                                      const QList<CreatedVoucherBatch>& batches) {
    QPointer<CreateVoucherViewModel> model(vm);
    QList<UsbPlanBatch> queued;
    for (const auto& b : batches) {
        auto reader = [model, b]() -> QCoro::Task<QList<UnusedUser>> {
            if (!model) co_return QList<UnusedUser>{};
            auto users = co_await model->batchUsers(b);
            co_return users;
        };
        queued.push_back({reader, b.plan, planFullNameOf(plans, b.plan), int(b.codes.size())});
    }
    return queued;
}

} // namespace qm
