/*
 * Builds a modal dialog around a written PDF sheet: a header with its path, a two-page stack and a
 * footer. The constructor loads the preview module, fills the stack with the module's view and a
 * notice, and then has the file shown, so success or failure is settled before the dialog is first
 * seen. Both kinds of failure, no module or no readable pages, end in one routine that turns the
 * stack to the notice. Printing is left to the callback the caller hands in.
 */
#include "features/create/view_desktop/voucher_sheet_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/open/open_in_system.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "features/create/create_log.h"
#include "features/create/pdf/sheet_pdf_abi.h"
#include "features/create/view_desktop/sheet_pdf_module.h"
#include "features/create/widgets/create_form_parts.h"
#include "l10n/app_localizations.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qm {

namespace voucher_sheet_detail {
namespace {

// The label has no parent yet; the layout it is added to hands it to the dialog or the notice.
QLabel* pdfIcon(int size) {
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("picture_as_pdf"), size, DesktopTheme::error, QStyle::SP_FileIcon);
    return icon;
}

} // namespace
} // namespace voucher_sheet_detail

// Building the URL from a local path keeps special characters as part of the name: in "a#1.pdf"
// the # does not start a fragment.
bool openInSystemViewer(const QString& path) { return openWithSystem(QUrl::fromLocalFile(path)); }

VoucherSheetDialog::VoucherSheetDialog(QString path, std::function<void()> onPrint, QWidget* parent, QString modulePath)
    : QDialog(parent), path_(std::move(path)) {
    using namespace voucher_sheet_detail;
    const auto& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("cvSheetDialog"));
    setModal(true);
    setWindowTitle(l10n.text("cvVoucherSheet"));
    resize(820, 720);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, DesktopTheme::surface);
    setPalette(pal);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXxl, DesktopTheme::spaceXxl, DesktopTheme::spaceXxl,
                            DesktopTheme::spaceXxl);

    auto* header = new QHBoxLayout;
    header->addWidget(pdfIcon(28), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(DesktopTheme::spaceXxs);
    auto* title = plainLabel(l10n.text("cvVoucherSheet"), QString(), PlainLabelLook{.wrap = true});
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    titles->addWidget(title);
    auto* saved = plainLabel(l10n.format("cvSavedTo", {path_}), QString(), PlainLabelLook{.wrap = true});
    saved->setObjectName(QStringLiteral("cvSheetPath"));
    // Turns off the wrap asked for above, so the path stays on one line.
    saved->setWordWrap(false);
    saved->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::setTextColour(saved, DesktopTheme::secondaryText);
    titles->addWidget(saved);
    header->addLayout(titles, 1);
    auto* cross = new QToolButton;
    cross->setObjectName(QStringLiteral("cvSheetCross"));
    cross->setAutoRaise(true);
    cross->setIcon(AppIcons::icon(QStringLiteral("close"), DesktopTheme::text, QStyle::SP_TitleBarCloseButton));
    cross->setToolTip(l10n.text("cvClose"));
    // The cross and Close both accept, while Escape takes QDialog's reject, so the dialog's result
    // says nothing about printing.
    connect(cross, &QToolButton::clicked, this, &QDialog::accept);
    header->addWidget(cross, 0, Qt::AlignTop);
    col->addLayout(header);

    body_ = new QStackedWidget;
    if (modulePath.isEmpty()) modulePath = sheet_pdf_module::defaultPath();
    const Outcome<const QmSheetPdfApi*> api = sheet_pdf_module::load(modulePath);
    QString missing;
    if (api) {
        api_ = api.value();
        // Made without a parent; the stack takes ownership when the view is added below.
        view_ = api_->makeView(nullptr);
        view_->setObjectName(QStringLiteral("cvSheetView"));
        // The view paints around the pages in its palette's dark role.
        QPalette viewPal = view_->palette();
        viewPal.setColor(QPalette::Dark, DesktopTheme::outline);
        view_->setPalette(viewPal);
        body_->addWidget(view_);
    } else {
        missing = api.failure().text;
        // An empty page holds index 0, so the notice is at index 1 with or without the module.
        body_->addWidget(new QWidget);
    }

    auto* notice = new QWidget;
    notice->setObjectName(QStringLiteral("cvSheetNotice"));
    auto* noticeCol = new QVBoxLayout(notice);
    noticeCol->addStretch(1);
    noticeCol->addWidget(pdfIcon(56), 0, Qt::AlignHCenter);
    auto* noticeText = plainLabel(l10n.text("cvSheetNotShown"), QString(), PlainLabelLook{.wrap = true});
    noticeText->setObjectName(QStringLiteral("cvSheetNoticeText"));
    noticeText->setAlignment(Qt::AlignCenter);
    noticeCol->addWidget(noticeText);
    // Why there is no preview at all, in the words of the module's loader.
    reason_ = plainLabel(missing, QString(), PlainLabelLook{.wrap = true});
    reason_->setObjectName(QStringLiteral("cvSheetNoticeReason"));
    reason_->setAlignment(Qt::AlignCenter);
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DesktopTheme::setTextColour(reason_, DesktopTheme::secondaryText);
    // Shown only when the module did not load. For a file that cannot be shown the notice keeps
    // its general text, and the cause goes to the log.
    reason_->setVisible(!missing.isEmpty());
    noticeCol->addWidget(reason_);
    noticeCol->addStretch(1);
    body_->addWidget(notice);
    col->addWidget(body_, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* close = new QPushButton(l10n.text("cvClose"));
    close->setObjectName(QStringLiteral("cvSheetClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* print = new QPushButton(l10n.text("cvPrint"));
    print->setObjectName(QStringLiteral("cvSheetPrint"));
    print->setIcon(AppIcons::icon(QStringLiteral("print"), DesktopTheme::onAccent, QStyle::SP_DialogSaveButton));
    // Enter presses Print unless another auto-default button, such as Close, has the focus.
    print->setDefault(true);
    DesktopTheme::apply(print, DesktopTheme::Role::printButton, {.name = QStringLiteral("cvSheetPrint")});
    // The dialog stays open: the viewer prints.
    connect(print, &QPushButton::clicked, this, [onPrint = std::move(onPrint)] {
        if (onPrint) onPrint();
    });
    footer->addWidget(close);
    footer->addWidget(print);
    col->addLayout(footer);

    // Must come last: it reads the reason label and switches between the two stack pages made
    // above.
    load();
}

VoucherSheetDialog::~VoucherSheetDialog() = default;

void VoucherSheetDialog::load() {
    // Without the module there is no view either, so the call below must not be reached. The
    // loader's words are taken back from the label.
    if (!api_) {
        markFailed(reason_->text());
        return;
    }
    QString why;
    pages_ = api_->showFile(view_, path_, &why);
    // A count below 1 means failure: 3 shows the view and is kept as the page count, while 0 or -1
    // leads to the notice.
    if (pages_ < 1) {
        markFailed(why);
        return;
    }
    body_->setCurrentIndex(0);
    qCDebug(lcCreate) << "voucher sheet shown:" << pages_ << "page(s)";
}

void VoucherSheetDialog::markFailed(const QString& why) {
    // The first failure stands; nothing clears the flag again, so a dialog that failed stays on
    // its notice.
    if (failed_) return;
    failed_ = true;
    pages_ = 0;
    body_->setCurrentIndex(1);
    qCWarning(lcCreate).noquote() << "voucher sheet not shown:" << why;
}

} // namespace qm
