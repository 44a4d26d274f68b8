#pragma once

// The widgets and texts the narrow create-voucher screen and the desktop
// panel share: plain labels, the code fields (password type, letter case,
// look-alike switch and their notes) and the refusal texts of a batch.

#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/vouchers/api/voucher_card_spec.h"

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QHBoxLayout;
class QPushButton;
class QComboBox;
class QLabel;
class QObject;
class QWidget;

namespace qm {

class AppLocalizations;
class PlanChoice;
class PosPrintQueue;

// A word-wrapped plain label in a colour.
QLabel* createTintedLabel(const QString& text, const QColor& colour, QWidget* parent = nullptr);

// The code fields: changes go to the view model; the look-alike switch only while `quiet` says no.
class CreateCodeFields {
public:
    CreateCodeFields(QObject* owner, CreateVoucherViewModel* vm, std::function<bool()> quiet);

    // Shows the view model's choices: the letter case only for letters, the switch only for a
    // chosen type other than numbers, the mixed-case note with the switch on mixed-case letters.
    void refresh(const CreateVoucherViewModel& vm) const;

    QComboBox* passwordType = nullptr;
    QComboBox* letterCase = nullptr;
    QCheckBox* avoid = nullptr;
    QLabel* avoidSub = nullptr;
    QLabel* mixedNote = nullptr;
    // The letter case with its label, as the screen lays it out.
    QWidget* letterCaseRow = nullptr;
};

// "… will print as empty boxes." naming the card's texts that the sheet font cannot draw; empty when none.
QString unprintableCardText(const AppLocalizations& l10n, const QString& plan, const QString& shopName,
                            const VoucherCardSpec& design);

// What both create screens are given.
struct CreateViewDeps {
    CreateVoucherViewModel* vm = nullptr;
    PlanChoice* plans = nullptr;
    // The print queue that prints the POS batches the screen hands over.
    PosPrintQueue* printer = nullptr;
    // The router's resellers.
    std::function<QCoro::Task<QList<BatchReseller>>()> loadResellers;
    // The member's allowance (none: no limit), uid and display name.
    std::function<std::optional<qint64>()> allowance;
    std::function<QString()> memberUid;
    std::function<QString()> memberName;
    std::function<QString()> shopName;
    // The stored router's id, for the plans the member may sell.
    std::function<QString()> routerId;
    // The member's own allowance, read-only.
    std::function<QCoro::Task<>(QWidget*)> openOwnCredit;
};

// Calls `refresh` on every change of the create view model and of the plans.
void followCreateModels(QObject* view, const CreateViewDeps& deps, const std::function<void()>& refresh);
// Fills what both screens fill alike: the first line's plan, the server, the shop, the creator and `reseller`.
void signCreateForm(CreateForm& form, const CreateViewDeps& deps, const std::optional<BatchReseller>& reseller);

// The "cvAddPlan" button and the "cvTotalCodes" count in a row.
struct CreateAddPlanLine {
    QHBoxLayout* row = nullptr;
    QPushButton* add = nullptr;
    QLabel* total = nullptr;
};
CreateAddPlanLine createAddPlanLine(const AppLocalizations& l10n);
// "cvReseller": the reseller box; `activated` gets the chosen entry's index.
QComboBox* createResellerBox(QObject* context, const std::function<void(int)>& activated);

// Takes a removed plan line's widget off the screen and deletes it later.
void dropPlanLineWidget(QWidget* line);

} // namespace qm
