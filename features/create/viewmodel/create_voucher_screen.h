#pragma once

// What the narrow create-voucher screen and the desktop panel share: the
// plans they offer, the cost and reseller hint of what is filled in, the
// opening steps, the selections that follow the router's lists, and the
// hand-over of created batches to the POS print queue.

#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qm {

class ProfileViewModel;

// The whole number in a field; none when it holds anything else.
std::optional<qint64> createFieldNumber(const QString& text);

// The plans the member may create vouchers for on the router (`routerId` unset: the stored one).
QStringList creatablePlansOf(const ProfileViewModel& plans, const std::function<QString()>& routerId);

// The router profile's full name of a plan's display name.
std::optional<QString> planFullNameOf(const ProfileViewModel& plans, const QString& plan);

// One filled-in plan line: the plan (none when unset) and its count.
struct FilledPlan {
    std::optional<QString> plan;
    qint64 count = 0;
};

// What the lines cost: each line's count at its plan's price (0 without a known profile).
qint64 filledPlansCost(const ProfileViewModel& plans, const QList<FilledPlan>& lines);

// Whether the member's allowance (none: no limit) is below the cost while sales are tracked.
bool createCreditBlocks(const CreateVoucherViewModel& vm, std::optional<qint64> allowance, qint64 cost);

// The reseller hint for the counts filled in (those above 0 count): the free vouchers or the
// percentage for the reseller, or the reseller's terms when nothing is filled in.
QString resellerHintFor(const BatchReseller& reseller, const QList<qint64>& counts);

// The reseller of a reseller list entry; entry 0 is "no reseller".
std::optional<BatchReseller> resellerAtEntry(const QList<BatchReseller>& resellers, int entry);

// The server shown: the selected one when listed, else the first; none without a selection.
std::optional<QString> shownServerOf(const ProfileViewModel& plans);
// The plan shown: the selected one when creatable, else the first creatable.
std::optional<QString> shownPlanOf(const ProfileViewModel& plans, const QStringList& creatable);

// The server shown (as shownServerOf); a selection no longer listed moves to the shown server after the frame (while
// `context` lives).
std::optional<QString> followServer(QObject* context, ProfileViewModel* plans);

// The plan shown (as shownPlanOf); a selection that is not creatable moves to the shown plan after the frame (while
// `context` lives).
std::optional<QString> followPlan(QObject* context, ProfileViewModel* plans, const QStringList& creatable);

// The opening steps of a screen; they stop when `screen` is gone.
struct CreateScreenOpening {
    QPointer<QObject> screen;
    CreateVoucherViewModel* vm = nullptr;
    ProfileViewModel* plans = nullptr;
    std::function<QStringList()> creatable;
    std::function<void()> logoUnreadable;  // told once when the stored logo could not be read
    std::function<void()> restored;        // after the card settings were restored
    std::function<QCoro::Task<>()> loaded; // after the plans and servers were loaded
};

// The view model reset and its sale tracking read, the card settings restored, the plans and servers
// loaded, then the first creatable plan when none is selected and the server "all" when listed (else the
// first when none is selected).
QCoro::Task<> openCreateScreen(CreateScreenOpening steps);

// The created batches as the print queue takes them, each read back from the router by its marker.
QList<UsbPlanBatch> printQueueBatches(CreateVoucherViewModel* vm, const ProfileViewModel& plans,
                                      const QList<CreatedVoucherBatch>& batches);

} // namespace qm
