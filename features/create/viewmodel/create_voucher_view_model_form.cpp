// The form side of voucher creation: the create action of both screens, their
// opening steps, and the plan, cost and reseller reads of what is filled in.
#include "features/create/viewmodel/create_voucher_view_model.h"

#include "core/scripts/plans/plan_name.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/utils/async.h"
#include "core/utils/whole_number.h"
#include "core/vouchers/voucher_code_texts.h"
#include "core/vouchers/voucher_outcome_texts.h"
#include "features/plans/api/plan_choice.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "l10n/app_localizations.h"

#include <QLocale>
#include <QTimer>

namespace qm {

namespace create_form_detail {
namespace {

QString amount(qint64 value) {
    QLocale locale(AppLocalizations::current().localeName());
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(value);
}

// The narrow screen puts its own "Error: " before the view model's text; the desktop panel shows it as it stands.
QString errorFor(const AppLocalizations& l10n, CreateScreen screen, const QString& error) {
    if (screen == CreateScreen::desktop) return error;
    return l10n.format("cvErrorText", {error});
}

} // namespace
} // namespace create_form_detail

QString creditShortfallText(const AppLocalizations& l10n, const CreditShortfall& shortfall) {
    using create_form_detail::amount;
    return l10n.format("cvShortfall", {amount(shortfall.cost), amount(shortfall.balance)});
}

std::optional<QString> batchRefusalText(const AppLocalizations& l10n, const CreateVoucherViewModel& vm) {
    if (const auto& s = vm.creditShortfall()) return creditShortfallText(l10n, *s);
    if (const auto& k = vm.keyspaceError()) return voucherKeyspaceMessage(l10n, *k);
    return planAccessErrorText(l10n, vm.blockedPlan());
}

std::optional<QString> plansRefusalText(const AppLocalizations& l10n, const CreateVoucherViewModel& vm) {
    if (const auto blocked = planAccessErrorText(l10n, vm.blockedPlan())) return blocked;
    if (const auto& problem = vm.planRowsProblem()) return planRowsProblemText(l10n, *problem);
    if (const auto& s = vm.creditShortfall()) return creditShortfallText(l10n, *s);
    return std::nullopt;
}

QString batchStoppedText(const AppLocalizations& l10n, const BatchSwitchStop& stop) {
    return l10n.format("cvBatchStopped",
                       {stop.router.name(), stop.batchId, QString::number(stop.written), QString::number(stop.count)});
}

QCoro::Task<CreateOutcome> CreateVoucherViewModel::submit(CreateForm form) {
    using create_form_detail::errorFor;
    QPointer<CreateVoucherViewModel> self(this);
    if (busy_) {
        // The running batch keeps its plans' router and its outcome.
        CreateOutcome waiting;
        waiting.message = QStringLiteral("Please wait...");
        co_return waiting;
    }
    formRouter_ = form.plansRouter;
    const auto& l10n = AppLocalizations::current();
    const bool narrow = form.screen == CreateScreen::narrow;
    const QString output = form.output;
    CreateOutcome out;
    out.shopName = form.shopName;
    out.creatorName = form.creatorName.isEmpty() ? QStringLiteral("Admin") : form.creatorName;
    if (output == kOutputPos && form.printerChosen && !*form.printerChosen) {
        out.message = l10n.text("cvChoosePrinter");
        co_return out;
    }
    if (output_ != output) selectOption(output);
    if (form.count < 1 || form.codeLength < 1 || !form.plan || !form.server) {
        out.message = l10n.text("cvFillAll");
        co_return out;
    }
    const QString shop = form.shopName;
    const QString creator = out.creatorName;

    if (form.morePlans.isEmpty()) {
        const qint64 count = form.count;
        co_await generateVouchers(int(form.codeLength), *form.plan, form.fullPlanName, *form.server, shop, creator,
                                  count, form.reseller);
        if (!self) co_return out;
        const QString n = QString::number(count);
        if (const auto refusal = batchRefusalText(l10n, *this)) {
            out.message = *refusal;
        } else if (switchStop_) {
            out.message = *switchStop_;
        } else if (heldBatch_) {
            out.message = l10n.format("cvBatchHeld", {*heldBatch_});
        } else if (error_) {
            out.message = errorFor(l10n, form.screen, *error_);
            out.offerHistory = narrow && output == kOutputPdf;
        } else if (narrow) {
            out.success = true;
            out.message = lastLanded_ < count        ? l10n.format("cvCreatedPart", {QString::number(lastLanded_), n})
                          : output == kOutputVirtual ? l10n.format("cvAddedVirtual", {n})
                                                     : l10n.format("cvAdded", {n});
            if (output == kOutputPos && lastBatch_) out.print = {*lastBatch_};
            out.done = true;
        } else if (output != kOutputPos) {
            out.success = true;
            out.message = lastLanded_ < count ? l10n.format("cvCreatedPart", {QString::number(lastLanded_), n})
                                              : l10n.format("cvCreated", {n});
            if (output == kOutputPdf && lastPdfPath_) out.sheet = *lastPdfPath_;
            out.done = true;
        } else if (lastBatch_) {
            out.print = {*lastBatch_};
            out.done = true;
        } else {
            out.success = true;
            out.message = l10n.format("cvCreated", {n});
            out.done = true;
        }
        co_return out;
    }

    QList<VoucherPlanRow> rows{{*form.plan, form.fullPlanName, form.count}};
    qint64 total = form.count;
    for (const auto& r : form.morePlans) {
        rows.push_back(r);
        total += r.count;
    }
    co_await generateForPlans(int(form.codeLength), form.reseller, rows, *form.server, shop, creator);
    if (!self) co_return out;
    out.perPlan = true;
    // What the plans' batches made on the router; a plan that landed short makes it less than asked.
    qint64 made = 0;
    for (const CreatedVoucherBatch& b : createdBatches_) made += b.codes.size();
    const QString createdText =
        made < total ? l10n.format("cvCreatedPart", {QString::number(made), QString::number(total)}) : QString();
    const bool pdf = output == kOutputPdf;
    const bool pos = output == kOutputPos && !createdBatches_.isEmpty();
    if (narrow) {
        std::optional<QString> failure = plansRefusalText(l10n, *this);
        if (!failure) {
            if (rowFailure_)
                failure = planRowFailureText(l10n, *rowFailure_, pdf);
            else if (error_)
                failure = errorFor(l10n, form.screen, *error_);
        }
        if (pos) {
            // Created POS batches go on to the print queue whatever failed after them.
            out.message = failure;
            out.print = createdBatches_;
            out.done = true;
        } else if (!failure) {
            out.success = true;
            out.message = output == kOutputVirtual ? createdPlansText(l10n, createdBatches_)
                          : !createdText.isEmpty() ? createdText
                                                   : l10n.format("cvAdded", {QString::number(total)});
            out.done = true;
        } else {
            out.message = failure;
            out.offerHistory = rowFailure_.has_value() && pdf;
        }
        co_return out;
    }
    if (const auto refusal = plansRefusalText(l10n, *this)) {
        out.message = *refusal;
        co_return out;
    }
    if (rowFailure_) {
        out.message = planRowFailureText(l10n, *rowFailure_, pdf);
        // The failed line's message stays in place of the print run's.
        out.tellPrinted = false;
    } else if (error_) {
        out.message = *error_;
        co_return out;
    } else if (output == kOutputVirtual) {
        out.message = createdPlansText(l10n, createdBatches_);
    } else if (pdf) {
        out.message = createdText.isEmpty() ? l10n.format("cvCreated", {QString::number(total)}) : createdText;
    }
    out.success = !rowFailure_;
    out.done = true;
    if (pos)
        out.print = createdBatches_;
    else if (lastPdfPath_)
        out.sheet = *lastPdfPath_;
    co_return out;
}

std::optional<qint64> createFieldNumber(const QString& text) { return trimmedWholeNumber<qint64>(text); }

QStringList creatablePlansOf(const PlanChoice& plans, const QString& routerId,
                             const std::function<bool(QString, QString)>& allowsProfile) {
    const auto& state = plans.state();
    QList<PlanPickerProfile> profiles;
    for (const auto& p : state.profiles) profiles.push_back({p.displayName, p.fullName});
    return creatablePlanNamesBy(
        [&](const QString& profile) { return !allowsProfile || allowsProfile(routerId, profile); }, profiles,
        state.profileNames);
}

QStringList CreateVoucherViewModel::creatablePlans(const PlanChoice& plans,
                                                   const std::function<QString()>& routerId) const {
    const QString id = routerId ? routerId() : services().routerId ? services().routerId() : QString();
    return creatablePlansOf(plans, id, service_->seams().allowsProfile);
}

std::optional<QString> planFullNameOf(const PlanChoice& plans, const QString& plan) {
    for (const auto& p : plans.state().profiles)
        if (p.displayName == plan) return p.fullName;
    return std::nullopt;
}

qint64 filledPlansCost(const PlanChoice& plans, const QList<FilledPlan>& lines) {
    qint64 cost = 0;
    for (const auto& line : lines) {
        if (!line.plan) continue;
        const auto full = planFullNameOf(plans, *line.plan);
        if (!full) continue;
        cost += batchCost(line.count, planPriceOf(*full).value_or(0));
    }
    return cost;
}

bool CreateVoucherViewModel::creditBlocks(std::optional<qint64> allowance, qint64 cost) const {
    return allowance && saleTracking_ && *allowance < cost;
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

std::optional<QString> shownServerOf(const PlanChoice& plans) {
    const auto& state = plans.state();
    if (!state.selectedServer) return std::nullopt;
    if (state.servers.contains(*state.selectedServer)) return state.selectedServer;
    if (state.servers.isEmpty()) return std::nullopt;
    return state.servers.first();
}

std::optional<QString> shownPlanOf(const PlanChoice& plans, const QStringList& creatable) {
    const auto& selected = plans.state().selectedName;
    if (selected && creatable.contains(*selected)) return selected;
    if (creatable.isEmpty()) return std::nullopt;
    return creatable.first();
}

std::optional<QString> followServer(QObject* context, PlanChoice* plans) {
    const auto shown = shownServerOf(*plans);
    if (shown && plans->state().selectedServer != shown) {
        const QString first = *shown;
        QPointer<PlanChoice> model(plans);
        QTimer::singleShot(0, context, [model, first] {
            if (model && model->state().selectedServer != first) model->selectServer(first);
        });
    }
    return shown;
}

std::optional<QString> followPlan(QObject* context, PlanChoice* plans, const QStringList& creatable) {
    const auto shown = shownPlanOf(*plans, creatable);
    const auto& selected = plans->state().selectedName;
    if (shown && selected && selected != shown) {
        const QString first = *shown;
        QPointer<PlanChoice> model(plans);
        QTimer::singleShot(0, context, [model, first] {
            if (model && model->state().selectedName != first)
                detach(model->selectProfile(first), QStringLiteral("cvPlan"));
        });
    }
    return shown;
}

QCoro::Task<> CreateVoucherViewModel::openScreen(CreateScreenOpening steps) {
    const QPointer<QObject> screen = steps.screen;
    reset();
    detach(refreshSaleTracking(), QStringLiteral("openCreateScreen"));
    if (auto* cards = this->cards()) {
        co_await cards->restorePdfSettings();
        if (!screen) co_return;
        if (steps.restored) steps.restored();
        if (cards->takePdfLogoError()) {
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

QList<UsbPlanBatch> CreateVoucherViewModel::printQueueBatches(const PlanChoice& plans,
                                                              const QList<CreatedVoucherBatch>& batches) {
    QPointer<CreateVoucherViewModel> model(this);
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
