/*
 * Builds the question shown before a port changes its role, together with the cable warning box
 * used in its desktop form. One builder serves both shells: the PortRoleChange inside the question
 * supplies the texts, while the shell decides on the cable warning, the NAT line and how the
 * buttons look. The dialog is returned unopened, and its accepted or rejected result is the
 * answer; the change itself is left to the caller.
 */
#include "features/settings/widgets/role_change_dialog.h"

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

namespace {

// Wrapping lets a long translation make the dialog taller instead of wider.
QLabel* line(const QString& text, const QString& key = QString()) {
    return plainLabel(text, key, PlainLabelLook{.wrap = true});
}

} // namespace

DesktopCableWarning::DesktopCableWarning(const QString& port, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lanCableWarning"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("cable"), 20, DesktopTheme::warning);
    auto* text = line(AppLocalizations::current().format("lanCableWarning", {port}));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    // Qt style sheets write the :: of a namespaced class as --, so this selector matches
    // qm::DesktopCableWarning and leaves the labels inside without a box of their own.
    DesktopTheme::setSheet(this, DesktopTheme::boxSheet(QStringLiteral("qm--DesktopCableWarning"),
                                                        DesktopTheme::warningContainer, DesktopTheme::warning));
    // A QWidget subclass does not paint a style sheet's background and border by itself; without
    // this attribute the box would stay invisible.
    setAttribute(Qt::WA_StyledBackground);
}

QDialog* makeRoleChangeDialog(QWidget* parent, const RoleChangeQuestion& question, RoleChangeShell shell) {
    const AppLocalizations& l = AppLocalizations::current();
    const PortRoleChange& change = question.change;
    const bool desktop = shell == RoleChangeShell::desktop;
    auto* dialog = new QDialog(parent);
    // The dialog deletes itself once it is answered or closed, so a pointer kept beyond that has
    // to be guarded, for example by a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("roleChangeDialog"));
    dialog->setWindowTitle(change.title(l));
    auto* column = new QVBoxLayout(dialog);
    column->setSpacing(DesktopTheme::spaceM);
    auto* title = line(change.title(l));
    DesktopTheme::style(title, DesktopTheme::Type::dialogTitle);
    column->addWidget(title);
    auto* transition = line(change.transition(l), QStringLiteral("roleChangeTransition"));
    DesktopTheme::style(transition, DesktopTheme::Type::label);
    column->addWidget(transition);
    if (const std::optional<QString> warning = change.warning(l))
        column->addWidget(line(*warning, QStringLiteral("roleChangeWarning")));
    if (question.rentLeaving) {
        auto* goes = line(l.text("lanRentGoes"), QStringLiteral("roleChangeRentGoes"));
        DesktopTheme::style(goes, DesktopTheme::Type::label, DesktopTheme::Tone::error);
        column->addWidget(goes);
    }
    // On the desktop this line is left out even when natUncovered is set.
    if (question.natUncovered && !desktop) {
        auto* nat = line(l.text("rpNat"), QStringLiteral("roleChangeRentNat"));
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
        // Enter confirms, unless another auto-default button such as Cancel has the focus.
        confirm->setDefault(true);
        if (change.fromFree())
            DesktopTheme::setSheet(confirm, DesktopTheme::boxSheet(QStringLiteral("QPushButton"), DesktopTheme::error,
                                                                   std::nullopt, DesktopTheme::radiusS, 0,
                                                                   QStringLiteral("color: white;")));
    } else {
        // Outside the desktop shell both buttons are of the text kind, so a change from free
        // colours the confirm label instead of filling the button.
        cancel->setProperty("kind", QStringLiteral("text"));
        confirm->setProperty("kind", QStringLiteral("text"));
        if (change.fromFree()) DesktopTheme::setTextColour(confirm, DesktopTheme::error);
    }
    // The button roles decide which signal fires: AcceptRole leads to accept() and RejectRole to
    // reject(). Escape also ends in reject(), so it counts as Cancel.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    if (!desktop) frameDialog(dialog);
    return dialog;
}

} // namespace qm
