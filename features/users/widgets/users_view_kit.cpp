#include "features/users/widgets/users_view_kit.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "features/vouchers/api/voucher_widgets.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

QString usersText(const char* key) { return AppLocalizations::current().text(key); }

QString usersText(const char* key, std::initializer_list<QString> args) {
    return AppLocalizations::current().format(key, args);
}

QToolButton* usersToolButton(const QString& name, const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    b->setIcon(AppIcons::icon(icon, DesktopTheme::text));
    b->setIconSize(QSize(20, 20));
    return b;
}

QWidget* usersBar(const QString& name, const QString& text, bool error, QPushButton** button, const QString& buttonText,
                  QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(name);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, error ? DesktopTheme::errorContainer : DesktopTheme::warningContainer);
    bar->setPalette(pal);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceXsPlus, DesktopTheme::spaceM,
                            DesktopTheme::spaceXsPlus);
    auto* label = voucherLabel(text, bar, true);
    label->setObjectName(name + QStringLiteral("Text"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColour(label, error ? DesktopTheme::error : DesktopTheme::text);
    row->addWidget(label, 1);
    if (button) {
        *button = voucherButton(buttonText, ButtonLook::outlined, bar);
        (*button)->setObjectName(name + QStringLiteral("Button"));
        row->addWidget(*button);
    }
    return bar;
}

QCoro::Task<bool> askPlain(QWidget* parent, QString name, QString title, QString body, QString confirm, QString note) {
    // A plain question's note is grey.
    DestructiveConfirm spec{name,    title, body, usersText("activeCancel"),
                            confirm, 380,   note, DesktopTheme::secondaryText};
    QDialog* dialog = makeDestructiveConfirm(parent, spec);
    if (auto* b = dialog->findChild<QPushButton*>(name + QStringLiteral("Confirm")))
        setButtonLook(b, ButtonLook::filled);
    const int result = co_await openDialogAndWait(dialog);
    co_return result == QDialog::Accepted;
}

} // namespace qm
