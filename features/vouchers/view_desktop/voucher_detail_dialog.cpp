/*
 * Shows one voucher in a modal dialog: its code with a copy button, a grid of label and value
 * lines, and a state area below them. The constructor builds the fixed parts once and then calls
 * rebuild, which fills the grid and picks the state page from what the model holds for the
 * voucher's name. Each change signal of the model runs rebuild again, so a finished or failed read
 * reaches the screen that way. The name is the key for every question put to the model.
 */
#include "features/vouchers/view_desktop/voucher_detail_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/utils/async.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/icons/app_icons.h"
#include "features/vouchers/model/voucher_detail_rows.h"
#include "features/vouchers/api/voucher_widgets.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

// Builds the widgets but starts no read; until one is under way or has failed, the note page
// shows. The model is held by reference and must outlive the dialog.
VoucherDetailDialog::VoucherDetailDialog(BucketVoucher row, VoucherBucketViewModel& model, QWidget* parent)
    : QDialog(parent), row_(std::move(row)), model_(model) {
    const auto& l = AppLocalizations::current();
    setObjectName(QStringLiteral("voucherDetailDialog"));
    // Closing deletes the dialog, so it must live on the heap and a pointer to it must not be used
    // after accept.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    frameDialog(this);
    setWindowTitle(row_.name);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceM);

    auto* titleRow = new QHBoxLayout;
    auto* title = voucherLabel(row_.name, this);
    title->setObjectName(QStringLiteral("voucherDetailCode"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setPixelSize(title, 18, true);
    titleRow->addWidget(title, 1);
    auto* copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("voucherDetailCopy"));
    copy->setIcon(
        AppIcons::icon(QStringLiteral("content_copy"), DesktopTheme::text, QStyle::SP_FileDialogContentsView));
    copy->setToolTip(l.text("voucherListCopied"));
    copy->setAutoRaise(true);
    const QString code = row_.name;
    connect(copy, &QToolButton::clicked, this, [code] { QApplication::clipboard()->setText(code); });
    titleRow->addWidget(copy);
    col->addLayout(titleRow);

    linesBox_ = new QWidget(this);
    // With 460 pixels in all and at least 150 for the labels, the values get at most 310 less the
    // column spacing; longer ones need the wrapping that rebuild asks for.
    linesBox_->setFixedWidth(460);
    lines_ = new QGridLayout(linesBox_);
    lines_->setContentsMargins(DesktopTheme::noMargins);
    lines_->setHorizontalSpacing(DesktopTheme::spaceM);
    lines_->setVerticalSpacing(DesktopTheme::spaceXsPlus);
    lines_->setColumnMinimumWidth(0, 150);
    lines_->setColumnStretch(1, 1);
    col->addWidget(linesBox_);

    // Holds three pages of which one shows at a time; rebuild alone chooses it.
    state_ = new QStackedWidget(this);
    state_->setFixedWidth(460);
    reading_ = new QWidget(state_);
    reading_->setObjectName(QStringLiteral("voucherDetailReading"));
    auto* readRow = new QHBoxLayout(reading_);
    readRow->setContentsMargins(DesktopTheme::noMargins);
    readRow->addWidget(new ProgressRing(16, reading_));
    readRow->addWidget(voucherLabel(l.text("voucherListDetailReading"), reading_), 1);
    state_->addWidget(reading_);
    failed_ = new QWidget(state_);
    failed_->setObjectName(QStringLiteral("voucherDetailFailed"));
    auto* failCol = new QVBoxLayout(failed_);
    failCol->setContentsMargins(DesktopTheme::noMargins);
    failedText_ = voucherLabel(QString(), failed_, true);
    failedText_->setObjectName(QStringLiteral("voucherDetailError"));
    setTextColour(failedText_, StatusPalette::red);
    failCol->addWidget(failedText_);
    auto* again = voucherButton(l.text("voucherListTryAgain"), ButtonLook::outlined, failed_);
    again->setObjectName(QStringLiteral("voucherDetailTryAgain"));
    // Forgets the voucher's detail before asking for it again. The handler switches no page
    // itself: that waits for the model's change signal.
    connect(again, &QPushButton::clicked, this, [this] {
        model_.forgetDetail(row_.name);
        detach(model_.loadDetail(row_.name), QStringLiteral("Vouchers"));
    });
    failCol->addWidget(again, 0, Qt::AlignLeft);
    state_->addWidget(failed_);
    note_ = voucherLabel(l.text("voucherListDetailNote"), state_, true);
    note_->setObjectName(QStringLiteral("voucherDetailNote"));
    setPixelSize(note_, 11);
    setTextColour(note_, StatusPalette::lightText);
    state_->addWidget(note_);
    col->addWidget(state_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = voucherButton(l.text("voucherListClose"), ButtonLook::text, this);
    close->setObjectName(QStringLiteral("voucherDetailClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    col->addLayout(buttons);

    // The signal covers the whole model, not just this voucher, so rebuild must bear being run at
    // any time and any number of times.
    connect(&model_, &VoucherBucketViewModel::changed, this, &VoucherDetailDialog::rebuild);
    rebuild();
}

// Replaces all lines rather than updating them, since their number can differ once the detail is
// there.
void VoucherDetailDialog::rebuild() {
    const auto& l = AppLocalizations::current();
    // takeAt hands over the layout item, which is deleted here, while its label goes later through
    // the event loop.
    while (QLayoutItem* item = lines_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto lines = voucherDetailRows(l, row_, model_.detailFor(row_.name));
    int r = 0;
    for (const VoucherDetailLine& line : lines) {
        auto* label = voucherLabel(line.label, linesBox_);
        setPixelSize(label, 12);
        setTextColour(label, DesktopTheme::secondaryText);
        auto* value = voucherLabel(line.value, linesBox_, true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setPixelSize(value, 13);
        lines_->addWidget(label, r, 0, Qt::AlignTop);
        lines_->addWidget(value, r, 1);
        ++r;
    }
    // Loading is tested first, so a retry shows the ring even if an earlier error is still held.
    if (model_.isDetailLoading(row_.name)) {
        state_->setCurrentWidget(reading_);
    } else if (const auto error = model_.detailErrorFor(row_.name)) {
        // The not-found sentinel gets its own wording; any other error text is put into the
        // general failure message.
        failedText_->setText(*error == VoucherBucketViewModel::kNotFound
                                 ? l.text("voucherListDetailNotFound")
                                 : l.format("voucherListDetailFailed", {*error}));
        state_->setCurrentWidget(failed_);
    } else {
        state_->setCurrentWidget(note_);
    }
    // Fits the height to the new number of lines.
    adjustSize();
}

// Reads the texts back from the labels on screen, not from the model, in row order.
QList<QPair<QString, QString>> VoucherDetailDialog::shownLines() const {
    QList<QPair<QString, QString>> out;
    for (int r = 0; r < lines_->rowCount(); ++r) {
        auto* a = lines_->itemAtPosition(r, 0);
        auto* b = lines_->itemAtPosition(r, 1);
        // A grid's row count does not shrink when items are taken out: after going from five lines
        // to three, rows 3 and 4 are still counted but empty, and are skipped here.
        if (!a || !b) continue;
        auto* la = qobject_cast<QLabel*>(a->widget());
        auto* lb = qobject_cast<QLabel*>(b->widget());
        if (la && lb) out.append({la->text(), lb->text()});
    }
    return out;
}

} // namespace qm
