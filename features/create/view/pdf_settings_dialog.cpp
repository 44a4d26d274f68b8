#include "features/create/view/pdf_settings_dialog.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/utils/download_folder.h"
#include "core/utils/whole_number.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/create/create_log.h"
#include "features/create/widgets/create_form_parts.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "features/slip/api/pos_slip_spec.h"
#include "features/vouchers/api/voucher_printable_text.h"
#include "features/vouchers/api/voucher_sheet_geometry.h"
#include "features/vouchers/api/card_sheet_pdf.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "features/vouchers/api/voucher_card_preview.h"
#include "l10n/app_localizations.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {

namespace pdf_settings_detail {
namespace {

QWidget* labelled(const QString& text, QWidget* field) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXxs);
    col->addWidget(plainLabel(text, QString(), PlainLabelLook{.colour = DesktopTheme::secondaryText}));
    col->addWidget(field);
    return w;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    DesktopTheme::setTextColour(line, DesktopTheme::outline);
    return line;
}

constexpr int kBoxWidth = 280;
constexpr int kGap = 2;
constexpr int kMaxCells = 400;

} // namespace
} // namespace pdf_settings_detail

QString pdfSampleCode(const QString& codeLengthText) {
    return PosSlipSpec::sampleCodeOfLength(trimmedWholeNumber<int>(codeLengthText).value_or(6));
}

QString defaultPdfFileName(const QDateTime& openedAt, const QStringList& plans) {
    const QString stamp = openedAt.toString(QStringLiteral("dd.MM.yyyy_HH'hr'mm'min'"));
    return defaultPdfBaseName(stamp, plans) + QStringLiteral(".pdf");
}

const QStringList& PdfSettingsDialog::paperSizes() {
    static const QStringList sizes{QStringLiteral("A3"), QStringLiteral("A4"), QStringLiteral("A5"),
                                   QStringLiteral("Letter"), QStringLiteral("Legal")};
    return sizes;
}

PdfSettingsDialog::PdfSettingsDialog(PdfSettingsInputs inputs, QWidget* parent)
    : QDialog(parent), in_(std::move(inputs)) {
    using namespace pdf_settings_detail;
    const auto& l10n = AppLocalizations::current();
    setObjectName(QStringLiteral("pdfSettingsDialog"));
    setModal(true);
    setWindowTitle(l10n.text("cvPdfLayout"));
    VoucherCardSettings* cards = in_.vm ? in_.vm->cards() : nullptr;
    const int columns = cards ? cards->columns() : 4;
    const int rows = cards ? cards->rows() : 11;
    paper_ = cards ? cards->pageType() : QStringLiteral("A4");
    if (cards) design_ = cards->design();
    previewColumns_ = columns;
    previewRows_ = rows;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceNone);
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("pdfSettingsClose"));
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    bar->addWidget(close);
    auto* title = new QLabel(l10n.text("cvPdfLayout"));
    title->setTextFormat(Qt::PlainText);
    DesktopTheme::apply(title, DesktopTheme::Role::boldTitle);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceS, DesktopTheme::spaceL, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceSPlus);

    paperBox_ = new QComboBox;
    paperBox_->setObjectName(QStringLiteral("pdfPaper"));
    paperBox_->addItems(paperSizes());
    // A size not on the list (kept from an older store) is shown and kept.
    if (paperBox_->findText(paper_) < 0) paperBox_->addItem(paper_);
    paperBox_->setCurrentText(paper_);
    connect(paperBox_, &QComboBox::activated, this, [this](int i) {
        paper_ = paperBox_->itemText(i);
        rebuildPreview();
    });
    col->addWidget(labelled(l10n.text("cvDocSize"), paperBox_));

    auto* grid = new QHBoxLayout;
    columns_ = new QLineEdit(QString::number(columns));
    columns_->setObjectName(QStringLiteral("pdfColumns"));
    columns_->setInputMethodHints(Qt::ImhDigitsOnly);
    rows_ = new QLineEdit(QString::number(rows));
    rows_->setObjectName(QStringLiteral("pdfRows"));
    rows_->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(columns_, &QLineEdit::textChanged, this, [this](const QString& t) {
        previewColumns_ = trimmedWholeNumber<int>(t).value_or(1);
        rebuildPreview();
    });
    connect(rows_, &QLineEdit::textChanged, this, [this](const QString& t) {
        previewRows_ = trimmedWholeNumber<int>(t).value_or(1);
        rebuildPreview();
    });
    grid->addWidget(labelled(l10n.text("cvColumns"), columns_));
    grid->addWidget(labelled(l10n.text("cvRows"), rows_));
    col->addLayout(grid);

    heading_ = new QLabel;
    heading_->setObjectName(QStringLiteral("pdfPreviewHeading"));
    heading_->setTextFormat(Qt::PlainText);
    col->addWidget(heading_);
    sheet_ = new QFrame;
    sheet_->setObjectName(QStringLiteral("pdfSheetPreview"));
    DesktopTheme::apply(sheet_, DesktopTheme::Role::pdfSheet, {.name = QStringLiteral("pdfSheetPreview")});
    grid_ = new QGridLayout(sheet_);
    grid_->setContentsMargins(DesktopTheme::noMargins);
    grid_->setSpacing(kGap);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    col->addWidget(sheet_, 0, Qt::AlignHCenter);
    col->addWidget(divider());

    auto* customize = new QPushButton(l10n.text("cvCustomize"));
    customize->setObjectName(QStringLiteral("customizeVoucherButton"));
    connect(customize, &QPushButton::clicked, this,
            [this] { detach(openDesigner(), QStringLiteral("customizeVoucherButton")); });
    col->addWidget(customize);
    warning_ = new QWidget;
    warning_->setObjectName(QStringLiteral("pdfUnprintable"));
    auto* warnRow = new QHBoxLayout(warning_);
    warnRow->setContentsMargins(DesktopTheme::noMargins);
    auto* icon = new QLabel;
    AppIcons::show(icon, QStringLiteral("warning"), 18, DesktopTheme::warning, QStyle::SP_MessageBoxWarning);
    warnRow->addWidget(icon, 0, Qt::AlignTop);
    warningText_ = new WrappingLabel;
    warningText_->setTextFormat(Qt::PlainText);
    DesktopTheme::setTextColour(warningText_, DesktopTheme::warning);
    warnRow->addWidget(warningText_, 1);
    col->addWidget(warning_);
    col->addWidget(divider());

    const QString storedName = in_.vm ? in_.vm->pdfFileName() : QString();
    fileName_ = new QLineEdit(storedName.isEmpty() ? defaultPdfFileName(in_.openedAt, in_.plans) : storedName);
    fileName_->setObjectName(QStringLiteral("pdfFileName"));
    col->addWidget(labelled(l10n.text("cvFileName"), fileName_));
    const QString storedFolder = cards ? cards->pdfFolder() : QString();
    folder_ = new QLineEdit(storedFolder.isEmpty() ? voucherDownloadsFolder() : storedFolder);
    folder_->setObjectName(QStringLiteral("pdfFolder"));
    folder_->setReadOnly(true);
    auto* pick = new QToolButton;
    pick->setObjectName(QStringLiteral("pdfSelectFolder"));
    pick->setIcon(AppIcons::icon(QStringLiteral("folder_open"), DesktopTheme::text, QStyle::SP_DirOpenIcon));
    pick->setToolTip(l10n.text("cvSelectFolder"));
    connect(pick, &QToolButton::clicked, this, [this] {
        const QString chosen = in_.pickFolder ? in_.pickFolder(this, folder_->text())
                                              : QFileDialog::getExistingDirectory(this, QString(), folder_->text());
        if (!chosen.isEmpty()) folder_->setText(chosen);
    });
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(pick);
    auto* folderBox = new QWidget;
    folderRow->setContentsMargins(DesktopTheme::noMargins);
    folderBox->setLayout(folderRow);
    col->addWidget(labelled(l10n.text("cvFolder"), folderBox));

    auto* generate = new QPushButton(l10n.text("cvGeneratePdf"));
    generate->setObjectName(QStringLiteral("pdfGenerate"));
    generate->setDefault(true);
    connect(generate, &QPushButton::clicked, this, [this] { this->generate(); });
    col->addWidget(generate);
    col->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    rebuildPreview();
}

QString PdfSettingsDialog::firstPlan() const { return in_.plans.isEmpty() ? QString() : in_.plans.first(); }

QString PdfSettingsDialog::heading() const { return heading_->text(); }

QString PdfSettingsDialog::unprintableText() const { return warning_->isHidden() ? QString() : warningText_->text(); }

QSize PdfSettingsDialog::previewBox() const { return sheet_->size(); }

void PdfSettingsDialog::rebuildPreview() {
    using namespace pdf_settings_detail;
    heading_->setText(
        QStringLiteral("Live Outcome Preview (%1 - %2 x %3)").arg(paper_).arg(previewColumns_).arg(previewRows_));
    const auto page = VoucherSheetGeometry::pageSize(paper_);
    const double ratio = page.width > 0 ? page.height / page.width : std::sqrt(2.0);
    const int boxHeight = int(std::lround(kBoxWidth * ratio));
    sheet_->setFixedSize(kBoxWidth, boxHeight);
    while (QLayoutItem* item = grid_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const int c = std::max(1, previewColumns_);
    const int r = std::max(1, previewRows_);
    double aspect = (1000.0 / c) / ((ratio * 1000.0) / r);
    if (!(aspect > 0.1) || std::isnan(aspect)) aspect = 2;
    const int gridColumns = std::max(1, previewColumns_);
    const int cellWidth = std::max(1, (kBoxWidth - kGap * (gridColumns - 1)) / gridColumns);
    const int cellHeight = std::max(1, int(std::lround(cellWidth / aspect)));
    const qint64 asked = qint64(previewColumns_) * qint64(previewRows_);
    cells_ = int(std::clamp<qint64>(asked, 0, kMaxCells));
    cards_ = 0;
    const auto cell = VoucherSheetGeometry::cellSize(previewColumns_, paper_, previewRows_);
    const QString code = pdfSampleCode(in_.codeLengthText);
    VoucherCardSettings* cards = in_.vm ? in_.vm->cards() : nullptr;
    for (int i = 0; i < cells_; ++i) {
        QWidget* w = nullptr;
        if (i < in_.totalCodes) {
            VoucherCardPreview::Inputs card;
            card.spec = design_;
            card.code = code;
            card.shopDisplayName = in_.shopName;
            card.planName = firstPlan();
            card.cardWidth = cell.width;
            card.cardHeight = cell.height;
            if (design_.showLogo() && cards) card.logoBytes = cards->logoBytes();
            auto* preview = new VoucherCardPreview(card, sheet_);
            preview->setObjectName(QStringLiteral("pdfCard"));
            w = preview;
            ++cards_;
        } else {
            auto* empty = new QFrame(sheet_);
            empty->setObjectName(QStringLiteral("pdfEmptyCell"));
            DesktopTheme::apply(empty, DesktopTheme::Role::pdfEmptyCell, {.name = QStringLiteral("pdfEmptyCell")});
            w = empty;
        }
        w->setFixedSize(cellWidth, cellHeight);
        grid_->addWidget(w, i / gridColumns, i % gridColumns);
    }
    refreshWarning();
}

void PdfSettingsDialog::refreshWarning() {
    const QString text = unprintableCardText(AppLocalizations::current(), firstPlan(), in_.shopName, design_);
    warning_->setVisible(!text.isEmpty());
    warningText_->setText(text);
}

void PdfSettingsDialog::generate() {
    using namespace pdf_settings_detail;
    if (in_.vm) {
        in_.vm->updatePdfLayout(trimmedWholeNumber<int>(columns_->text()).value_or(4),
                                trimmedWholeNumber<int>(rows_->text()).value_or(11), paper_);
        in_.vm->updatePdfFileDetails(folder_->text(), fileName_->text());
        in_.vm->updatePdfElements(design_);
    }
    generated_ = true;
    accept();
}

QCoro::Task<bool> PdfSettingsDialog::pickPdfLogo() {
    QPointer<PdfSettingsDialog> self(this);
    VoucherCardSettings* cards = in_.vm ? in_.vm->cards() : nullptr;
    if (!cards) co_return false;
    const QString file =
        in_.pickLogo ? in_.pickLogo(this)
                     : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                    QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
    if (file.isEmpty()) co_return false;
    const bool ok = co_await cards->setPdfLogo(file);
    if (!ok && self && cards->takePdfLogoError()) {
        if (self->in_.failure) self->in_.failure(AppLocalizations::current().text("cvLogoUnreadable"));
    }
    co_return ok;
}

QCoro::Task<> PdfSettingsDialog::openDesigner() {
    QPointer<PdfSettingsDialog> self(this);
    VoucherCardSettings* cards = in_.vm ? in_.vm->cards() : nullptr;
    const auto cell = VoucherSheetGeometry::cellSize(previewColumns_, paper_, previewRows_);
    CustomizeVoucherInputs in;
    in.spec = design_;
    in.cardWidth = cell.width;
    in.cardHeight = cell.height;
    in.logoBytes = [cards]() -> std::optional<QByteArray> { return cards ? cards->logoBytes() : std::nullopt; };
    in.logoPath = [cards]() -> std::optional<QString> { return cards ? cards->logoPath() : std::nullopt; };
    in.chooseLogo = [self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        const bool ok = co_await self->pickPdfLogo();
        co_return ok;
    };
    in.removeLogo = [cards]() -> QCoro::Task<> {
        if (cards) co_await cards->clearPdfLogo();
    };
    in.planName = firstPlan();
    in.sampleCode = pdfSampleCode(in_.codeLengthText);
    in.shopDisplayName = in_.shopName;
    const auto design = in_.customize ? in_.customize(this, in) : showCustomizeVoucherDialog(this, in);
    if (self && design) {
        design_ = *design;
        rebuildPreview();
    }
    co_return;
}

QCoro::Task<bool> showPdfSettingsDialog(QWidget* context, PdfSettingsInputs inputs) {
    PdfSettingsDialog dialog(std::move(inputs), context);
    if (QWidget* window = context ? context->window() : nullptr)
        dialog.resize(window->size());
    else
        dialog.resize(420, 760);
    dialog.exec();
    co_return dialog.generated();
}

} // namespace qm
