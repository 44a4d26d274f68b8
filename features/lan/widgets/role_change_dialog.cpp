#include "features/lan/widgets/role_change_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

DesktopCableWarning::DesktopCableWarning(const QString& port, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lanCableWarning"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("cable"), 20, DesktopTheme::warning);
    auto* text = plainLabel(AppLocalizations::current().format("lanCableWarning", {port}), QString(),
                            PlainLabelLook{.wrap = true});
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    DesktopTheme::apply(this, DesktopTheme::Role::cableWarning);
    setAttribute(Qt::WA_StyledBackground);
}

QDialog* makeRoleChangeDialog(QWidget* parent, const RoleChangeQuestion& question, RoleChangeShell shell) {
    const AppLocalizations& l = AppLocalizations::current();
    const PortRoleChange& change = question.change;
    const bool desktop = shell == RoleChangeShell::desktop;
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("roleChangeDialog"));
    dialog->setWindowTitle(change.title(l));
    auto* column = new QVBoxLayout(dialog);
    column->setSpacing(DesktopTheme::spaceM);
    auto* title = plainLabel(change.title(l), QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    column->addWidget(title);
    auto* transition =
        plainLabel(change.transition(l), QStringLiteral("roleChangeTransition"), PlainLabelLook{.wrap = true});
    DesktopTheme::style(transition, DesktopTheme::Type::label);
    column->addWidget(transition);
    if (const std::optional<QString> warning = change.warning(l))
        column->addWidget(plainLabel(*warning, QStringLiteral("roleChangeWarning"), PlainLabelLook{.wrap = true}));
    if (question.rentLeaving) {
        auto* goes =
            plainLabel(l.text("lanRentGoes"), QStringLiteral("roleChangeRentGoes"), PlainLabelLook{.wrap = true});
        DesktopTheme::style(goes, DesktopTheme::Type::label, DesktopTheme::Tone::error);
        column->addWidget(goes);
    }
    if (question.natUncovered && !desktop) {
        auto* nat = plainLabel(l.text("rpNat"), QStringLiteral("roleChangeRentNat"), PlainLabelLook{.wrap = true});
        DesktopTheme::setTone(nat, DesktopTheme::Tone::warning);
        column->addWidget(nat);
    }
    if (desktop) column->addWidget(new DesktopCableWarning(change.port()));
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(l.text("lanCancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("roleChangeCancel"));
    QPushButton* confirm = buttons->addButton(change.confirmLabel(l), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("roleChangeConfirm"));
    confirm->setProperty("destructive", change.fromFree());
    if (desktop) {
        confirm->setDefault(true);
        if (change.fromFree()) DesktopTheme::apply(confirm, DesktopTheme::Role::dangerButton);
    } else {
        cancel->setProperty("kind", QStringLiteral("text"));
        confirm->setProperty("kind", QStringLiteral("text"));
        if (change.fromFree()) DesktopTheme::setTextColour(confirm, DesktopTheme::error);
    }
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    if (!desktop) frameDialog(dialog);
    return dialog;
}

} // namespace qm
