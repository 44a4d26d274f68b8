#include "features/settings/view_desktop/settings_dialogs.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/flags.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/text/wrapping_text.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace {

QLabel* settingsDialogTitleLabel(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("settingsDialogTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() + 2);
    title->setFont(f);
    return title;
}

QPushButton* settingsLanguageButton(const QString& name, const QString& code, QWidget* parent) {
    auto* b = new QPushButton(languageFlag(code), name, parent);
    b->setIconSize(QSize(27, 18));
    b->setObjectName(QStringLiteral("settingsLanguage_") + code);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty("kind", QStringLiteral("text"));
    DesktopTheme::apply(b, DesktopTheme::Role::menuButton);
    return b;
}

} // namespace

QDialog* openSaleConfirmDialog(QWidget* parent, bool enable, std::function<void(bool confirmed)> done) {
    const auto& l10n = AppLocalizations::current();
    auto* dialog = new QDialog(parent);
    frameDialog(dialog);
    dialog->setObjectName(QStringLiteral("settingsSaleConfirmDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = l10n.text(enable ? "settingsEnableSaleTitle" : "settingsDisableSaleTitle");
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(settingsDialogTitleLabel(title, dialog));
    auto* text = new WrappingLabel(l10n.text(enable ? "settingsEnableSaleText" : "settingsDisableSaleText"), dialog);
    text->setObjectName(QStringLiteral("settingsDialogText"));
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(l10n.text("cancel"), dialog);
    cancel->setObjectName(QStringLiteral("settingsCancelButton"));
    auto* confirm = new QPushButton(l10n.text(enable ? "settingsEnable" : "settingsDisable"), dialog);
    confirm->setObjectName(QStringLiteral("settingsConfirmButton"));
    confirm->setProperty("kind", enable ? QStringLiteral("success") : QStringLiteral("danger"));
    cancel->setProperty("kind", QStringLiteral("secondary"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done)](int result) {
        if (done) done(result == QDialog::Accepted);
    });
    dialog->open();
    return dialog;
}

QDialog* openLanguageDialog(QWidget* parent, std::function<void(const QString& code)> choose) {
    const auto& l10n = AppLocalizations::current();
    auto* dialog = new QDialog(parent);
    frameDialog(dialog);
    dialog->setObjectName(QStringLiteral("settingsLanguageDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = l10n.text("settingsChooseLanguage");
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(settingsDialogTitleLabel(title, dialog));
    auto* english = settingsLanguageButton(l10n.text("settingsEnglish"), QStringLiteral("en"), dialog);
    auto* divider = new QFrame(dialog);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("settingsLanguageDivider"));
    auto* myanmar = settingsLanguageButton(l10n.text("settingsMyanmar"), QStringLiteral("my"), dialog);
    layout->addWidget(english);
    layout->addWidget(divider);
    layout->addWidget(myanmar);
    auto pick = [dialog, choose = std::move(choose)](const QString& code) {
        if (choose) choose(code);
        dialog->accept();
    };
    QObject::connect(english, &QPushButton::clicked, dialog, [pick] { pick(QStringLiteral("en")); });
    QObject::connect(myanmar, &QPushButton::clicked, dialog, [pick] { pick(QStringLiteral("my")); });
    dialog->open();
    return dialog;
}

} // namespace qm
