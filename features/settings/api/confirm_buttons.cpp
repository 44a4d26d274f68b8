/*
 * Builds the button row of a yes-or-no dialog, whose answer comes back as the dialog's own
 * accepted or rejected result.
 */
#include "features/settings/api/confirm_buttons.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

void addNoYesButtons(QDialog* dialog, QVBoxLayout* col, const QString& noText, const QString& noName,
                     const QString& yesText, const QString& yesName, const QColor& yesColour) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* no = new QPushButton(noText);
    no->setObjectName(noName);
    auto* yes = new QPushButton(yesText);
    yes->setObjectName(yesName);
    DesktopTheme::apply(yes, DesktopTheme::Role::confirmFill, {.colour = yesColour});
    buttons->addWidget(no);
    buttons->addWidget(yes);
    // The buttons are made without a parent; they get one, and with it an owner, through this
    // layout once `col` belongs to a widget.
    col->addLayout(buttons);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
}

} // namespace qm
