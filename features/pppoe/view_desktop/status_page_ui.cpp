#include "features/pppoe/view_desktop/status_page_ui.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/scripts/status_page_rules.h"
#include "core/services/printing/status_sticker_pdf.h"
#include "core/utils/download_folder.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/text/plain_label.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

namespace status_page_ui_detail {
namespace {

const AppLocalizations& l10n() { return AppLocalizations::current(); }

const char* titleKey(StatusPageDialogKind kind) {
    switch (kind) {
    case StatusPageDialogKind::turnOn: return "statusPageTurnOnTitle";
    case StatusPageDialogKind::editContact: return "statusPageEditContactTitle";
    case StatusPageDialogKind::turnOff: return "statusPageTurnOffTitle";
    }
    return "statusPageTurnOnTitle";
}

const char* confirmKey(StatusPageDialogKind kind) {
    switch (kind) {
    case StatusPageDialogKind::turnOn: return "statusPageTurnOn";
    case StatusPageDialogKind::editContact: return "statusPageSave";
    case StatusPageDialogKind::turnOff: return "statusPageTurnOff";
    }
    return "statusPageTurnOn";
}

} // namespace
} // namespace status_page_ui_detail

StatusPageDialog::StatusPageDialog(StatusPageDialogKind kind, QString gateway, std::optional<QString> contact,
                                   int width, QWidget* parent)
    : QDialog(parent), kind_(kind) {
    using namespace status_page_ui_detail;
    setObjectName(QStringLiteral("statusPageDialog"));
    frameDialog(this);
    const QString title = l10n().text(titleKey(kind));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(DesktopTheme::spaceS);
    auto* heading = plainLabel(title, QStringLiteral("statusPageTitle"), PlainLabelLook{.wrap = true, .parent = this});
    DesktopTheme::style(heading, DesktopTheme::Type::dialogTitle);
    layout->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("statusPageScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    body->setFixedWidth(width);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(DesktopTheme::noMargins);
    column->setSpacing(DesktopTheme::spaceNone);
    if (kind == StatusPageDialogKind::turnOn) {
        column->addWidget(plainLabel(l10n().format("statusPageTurnOnBody", {gateway}),
                                     QStringLiteral("statusPageExplanation"),
                                     PlainLabelLook{.wrap = true, .parent = body}));
        column->addSpacing(DesktopTheme::spaceMPlus);
    }
    if (kind == StatusPageDialogKind::turnOff)
        column->addWidget(plainLabel(l10n().text("statusPageTurnOffBody"), QStringLiteral("statusPageExplanation"),
                                     PlainLabelLook{.wrap = true, .parent = body}));
    if (asks()) {
        column->addWidget(plainLabel(l10n().text("statusPageContactLabel"), QStringLiteral("statusPageContactLabel"),
                                     PlainLabelLook{.wrap = true, .parent = body}));
        contact_ = new QLineEdit(contact.value_or(QString()), body);
        contact_->setObjectName(QStringLiteral("statusPageContact"));
        contact_->setMaxLength(120);
        column->addWidget(contact_);
        auto* help = plainLabel(l10n().text("statusPageContactHelp"), QStringLiteral("statusPageContactHelp"),
                                PlainLabelLook{.wrap = true, .parent = body});
        help->setMaximumHeight(help->fontMetrics().lineSpacing() * 4);
        DesktopTheme::setTone(help, DesktopTheme::Tone::muted);
        column->addWidget(help);
        error_ = plainLabel(l10n().text("statusPageContactMissing"), QStringLiteral("statusPageContactError"),
                            PlainLabelLook{.wrap = true, .parent = body});
        DesktopTheme::setTone(error_, DesktopTheme::Tone::error);
        error_->hide();
        column->addWidget(error_);
        connect(contact_, &QLineEdit::textChanged, this, [this] {
            if (missing_) missing_ = false;
            showMissing();
        });
        connect(contact_, &QLineEdit::returnPressed, this, &StatusPageDialog::confirm);
    }
    scroll->setWidget(body);
    // The dialog is as wide as its body: its lines wrap, never scroll sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(width + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    layout->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(l10n().text("statusPageCancel"), this);
    cancel->setObjectName(QStringLiteral("statusPageCancel"));
    cancel->setProperty("kind", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton(l10n().text(confirmKey(kind)), this);
    ok->setObjectName(QStringLiteral("statusPageConfirm"));
    ok->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &StatusPageDialog::confirm);
    if (contact_) contact_->setFocus();
}

void StatusPageDialog::showMissing() {
    if (error_) error_->setVisible(missing_ && contact_->text().trimmed().isEmpty());
}

void StatusPageDialog::confirm() {
    if (kind_ == StatusPageDialogKind::turnOff) {
        answer_.clear();
        accept();
        return;
    }
    const QString text = contact_->text().trimmed();
    if (!text.isEmpty()) {
        answer_ = text;
        accept();
        return;
    }
    missing_ = true;
    showMissing();
}

QCoro::Task<std::optional<QString>> showStatusPageDialog(QWidget* context, QString gateway,
                                                         std::optional<QString> contact, StatusPageDialogKind kind,
                                                         int width) {
    auto* dialog = new StatusPageDialog(kind, std::move(gateway), std::move(contact), width, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QString answer;
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, &answer] { answer = dialog->answer(); });
    const int result = co_await openDialogAndWait(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return answer;
}

QCoro::Task<QString> writeStatusSticker(QString gateway, QString folder, bool sheet) {
    const QString url = statusPageUrl(gateway);
    const QString english = AppLocalizations::lookup(QStringLiteral("en")).text("statusStickerCaption");
    const QString myanmar = AppLocalizations::lookup(QStringLiteral("my")).text("statusStickerCaption");
    const QByteArray line = co_await StatusSticker::lineImage(myanmar);
    const QByteArray pdf = co_await StatusSticker::build(url, english, line, sheet, url);
    const QString path = co_await StatusSticker::save(pdf, folder, sheet);
    co_return path;
}

QString statusStickerFolder(const QString& pdfFolder) {
    return pdfFolder.trimmed().isEmpty() ? voucherDownloadsFolder() : pdfFolder;
}

QString statusStickerFolder(const VoucherCardSettings* cards) {
    return statusStickerFolder(cards ? cards->pdfFolder() : QString());
}

} // namespace qm
