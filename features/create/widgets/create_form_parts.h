#pragma once

// The widgets and texts the narrow create-voucher screen and the desktop
// panel share: plain labels, the code fields (password type, letter case,
// look-alike switch and their notes) and the refusal texts of a batch.

#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/vouchers/model/voucher_card_spec.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QObject;
class QWidget;

namespace qm {

class AppLocalizations;

// A word-wrapped label that shows its text as plain text.
QLabel* createPlainLabel(const QString& text, QWidget* parent = nullptr);
// The same in a colour.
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

// Takes a removed plan line's widget off the screen and deletes it later.
void dropPlanLineWidget(QWidget* line);

} // namespace qm
