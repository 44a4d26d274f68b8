/*
 * Builds the desktop screen that creates voucher batches and sends them to a PDF, a slip printer
 * or neither. The widgets are made once; afterwards refresh() refills them from the plans, the
 * view model and the printer queue, while typing runs just the smaller credit and preview updates.
 * The fields hold what is typed until create() gathers it into a form, submits it and then prints
 * or shows the sheet. Work that waits is done in coroutines, which hold the view by QPointer and
 * test it again after each wait before touching a widget. The main plan lives in the plans object,
 * the extra ones in rows_, and a plan taken by one line is not offered to another.
 */
#include "features/create/view_desktop/create_voucher_desktop_view.h"

#include "core/desktop/kit/breakpoint.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/utils/async.h"
#include "core/utils/download_folder.h"
#include "core/vouchers/voucher_code_texts.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/open/open_in_system.h"
#include "core/widgets/toast/app_toast.h"
#include "features/create/widgets/create_form_parts.h"
#include "features/create/view_desktop/card_sheet_preview.h"
#include "features/create/widgets/voucher_credit_line.h"
#include "features/create/view_desktop/voucher_sheet_dialog.h"
#include "features/plans/api/plan_choice.h"
#include "features/slip/api/pos_slip_choice_desktop.h"
#include "features/printer/api/pos_print_queue.h"
#include "features/slip/api/pos_slip_spec.h"
#include "features/vouchers/api/voucher_printable_text.h"
#include "features/vouchers/api/voucher_sheet_geometry.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "features/vouchers/api/customize_voucher_dialog.h"
#include "features/vouchers/api/voucher_card_preview.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace create_panel_detail {
namespace {

QWidget* section(const QString& title, QWidget* body) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("cvSection"));
    DesktopTheme::apply(box, DesktopTheme::Role::card,
                        {.name = QStringLiteral("cvSection"), .scope = DesktopTheme::Scope::frame});
    auto* col = new QVBoxLayout(box);
    auto* head = createTintedLabel(title, DesktopTheme::secondaryText);
    col->addWidget(head);
    col->addWidget(body);
    return box;
}

// Returns the wrapper rather than the field, so hiding the result hides the label along with it.
QWidget* labelled(const QString& label, QWidget* field) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXxs);
    col->addWidget(createTintedLabel(label, DesktopTheme::secondaryText));
    col->addWidget(field);
    return w;
}

} // namespace
} // namespace create_panel_detail

using namespace create_panel_detail;

// Used twice: as the folder field's first text when no folder is saved, and in create() when the
// field is left blank.
QString defaultVoucherFolder() { return voucherDownloadsFolder(); }

// One extra plan line. `plan` is the record and `box` just its display, refilled from it by
// refreshRows(). The widgets belong to the Qt parent tree, the struct to rows_; it is held by
// pointer, so its address stays the same while the list grows or shrinks and the signal handlers
// can keep it.
struct CreateVoucherDesktopView::ExtraRow {
    std::optional<QString> plan;
    QWidget* widget = nullptr;
    QComboBox* box = nullptr;
    QLineEdit* count = nullptr;
    QToolButton* remove = nullptr;
};

// The widgets are built before the printer's signal is connected, because refresh() uses most of
// them without a null check.
CreateVoucherDesktopView::CreateVoucherDesktopView(CreateVoucherPanelDeps deps, QWidget* parent)
    : CreateScreenBase(QStringLiteral("CreateVoucherDesktopView"), parent), deps_(std::move(deps)) {
    if (deps_.vm && deps_.vm->cards()) design_ = deps_.vm->cards()->design();
    bind(deps_);
    build();
    if (deps_.printer) connect(deps_.printer, &PosPrintQueue::changed, this, [this] { refresh(); });
    follow();
}

// Defined here because destroying rows_ needs the full ExtraRow type, which this file holds.
CreateVoucherDesktopView::~CreateVoucherDesktopView() = default;

void CreateVoucherDesktopView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSections();
}

// Picks the direction from the current breakpoint. It does nothing until build() has made the
// layout, so an early resize is harmless.
void CreateVoucherDesktopView::placeSections() {
    if (!split_) return;
    const bool wide = breakpointOf(this) == Breakpoint::expanded;
    const auto direction = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (split_->direction() != direction) split_->setDirection(direction);
}

void CreateVoucherDesktopView::build() {
    const auto& l10n = AppLocalizations::current();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    auto* sections = new QWidget;
    // Side by side in an expanded window, one above the other otherwise (set again on every resize).
    split_ = new QBoxLayout(QBoxLayout::TopToBottom, sections);
    split_->setContentsMargins(DesktopTheme::noMargins);
    split_->addWidget(section(l10n.text("cvBatch"), buildBatch()), 1);
    split_->addWidget(section(l10n.text("cvOutput"), buildOutput()), 1);
    placeSections();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(sections);
    col->addWidget(scroll, 1);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);
    // Added outside the scroll area, so the status and the create button stay in view however long
    // the sections grow.
    col->addWidget(buildActionBar());
    auto* frame = new DesktopScaffold(l10n.text("cvTitle"), body, {}, nullptr, QString(), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(frame);
}

// Makes the left section: server, code format, main plan with its count, extra plan lines,
// reseller and credit. The boxes for server and plan stay empty here; refreshPlans() fills them.
QWidget* CreateVoucherDesktopView::buildBatch() {
    const auto& l10n = AppLocalizations::current();
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    server_ = new QComboBox;
    server_->setObjectName(QStringLiteral("cvServer"));
    // `activated` fires for the user's choice and not for changes made by code, so refilling the
    // box in refreshPlans() does not select a server again. The other boxes here rely on the same.
    connect(server_, &QComboBox::activated, this, [this](int i) { deps_.plans->selectServer(server_->itemText(i)); });
    col->addWidget(labelled(l10n.text("cvServer"), server_));
    noServer_ = createTintedLabel(l10n.text("cvNoServer"), DesktopTheme::warning);
    col->addWidget(noServer_);

    auto* codeRow = new QHBoxLayout;
    // The callback lets the code fields see refreshing_, which is true while refresh() is
    // refilling widgets.
    code_ = std::make_unique<CreateCodeFields>(this, deps_.vm, [this] { return refreshing_; });
    length_ = new QLineEdit(QStringLiteral("6"));
    length_->setObjectName(QStringLiteral("cvLength"));
    length_->setFixedWidth(200);
    // The length is not stored on typing. It just changes the sample code in the preview, and
    // create() reads it from the field.
    connect(length_, &QLineEdit::textChanged, this, [this] { refreshPreview(); });
    codeRow->addWidget(labelled(l10n.text("cvPasswordType"), code_->passwordType), 1);
    codeRow->addWidget(labelled(l10n.text("cvLength"), length_));
    col->addLayout(codeRow);

    code_->letterCaseRow = labelled(l10n.text("cvLetterCase"), code_->letterCase);
    col->addWidget(code_->letterCaseRow);
    col->addWidget(code_->avoid);
    col->addWidget(code_->avoidSub);
    col->addWidget(code_->mixedNote);

    auto* planRow = new QHBoxLayout;
    plan_ = new QComboBox;
    plan_->setObjectName(QStringLiteral("cvPlan"));
    connect(plan_, &QComboBox::activated, this,
            [this](int i) { detach(deps_.plans->selectProfile(plan_->itemText(i)), QStringLiteral("cvPlan")); });
    count_ = new QLineEdit;
    count_->setObjectName(QStringLiteral("cvCount"));
    count_->setFixedWidth(200);
    // The count feeds both the cost and the number of filled cells on the sheet preview, so both
    // are updated. The boxes are left alone, as a count does not change which plans are on offer.
    connect(count_, &QLineEdit::textChanged, this, [this] {
        refreshCredit();
        refreshPreview();
    });
    planRow->addWidget(labelled(l10n.text("cvPlan"), plan_), 1);
    planRow->addWidget(labelled(l10n.text("cvCount"), count_));
    col->addLayout(planRow);
    noPlan_ = createTintedLabel(QString(), DesktopTheme::warning);
    noPlan_->setObjectName(QStringLiteral("cvNoPlan"));
    col->addWidget(noPlan_);
    // Empty at first; addPlanRow() appends a widget here for each extra plan.
    rowsBox_ = new QVBoxLayout;
    col->addLayout(rowsBox_);
    const CreateAddPlanLine addLine = createAddPlanLine(l10n);
    addPlan_ = addLine.add;
    total_ = addLine.total;
    connect(addPlan_, &QPushButton::clicked, this, [this] { addPlanRow(); });
    col->addLayout(addLine.row);

    // Turns the box position into a reseller. Entry 0 means none, and open() adds the names in the
    // order of resellers_, so entry 3 is the third reseller; the box and the list must be filled
    // together.
    reseller_box_ = createResellerBox(this, [this](int i) {
        reseller_ = resellerAtEntry(resellers_, i);
        refreshCredit();
    });
    reseller_box_->addItem(l10n.text("cvNoReseller"));
    col->addWidget(labelled(l10n.text("cvReseller"), reseller_box_));
    addCreditLines(col);
    col->addStretch(1);
    return w;
}

// Makes the right section: the three output choices, then one panel for the printer and one for
// the PDF. Both panels are built whatever is chosen, and refreshOutput() shows the one that fits,
// so typed values survive a switch.
QWidget* CreateVoucherDesktopView::buildOutput() {
    const auto& l10n = AppLocalizations::current();
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    outputs_ = new QButtonGroup(this);
    const QList<std::pair<QString, QString>> choices{{kOutputPdf, l10n.text("cvOutPdf")},
                                                     {kOutputPos, l10n.text("cvOutPos")},
                                                     {kOutputVirtual, l10n.text("cvOutVirtual")}};
    for (int i = 0; i < choices.size(); ++i) {
        auto* radio = new QRadioButton(choices.at(i).second);
        radio->setObjectName(QStringLiteral("cvOutput:") + choices.at(i).first);
        radio->setChecked(choices.at(i).first == output_);
        // The button id is the index in `choices`, which the click handler uses to find the output
        // again.
        outputs_->addButton(radio, i);
        col->addWidget(radio);
    }
    // `choices` is captured by value because it is local to this method. `idClicked` answers
    // clicks alone, so setOutput() can check a button without being called again.
    connect(outputs_, &QButtonGroup::idClicked, this, [this, choices](int id) { setOutput(choices.at(id).first); });

    pos_ = new QWidget;
    auto* posCol = new QVBoxLayout(pos_);
    posCol->setContentsMargins(DesktopTheme::noMargins);
    auto* printerRow = new QHBoxLayout;
    printerBox_ = new QComboBox;
    printerBox_->setObjectName(QStringLiteral("posPrinter"));
    connect(printerBox_, &QComboBox::activated, this, [this](int i) {
        if (deps_.printer) deps_.printer->selectPrinter(printerBox_->itemText(i));
    });
    refreshPrinters_ = new QToolButton;
    refreshPrinters_->setObjectName(QStringLiteral("posRefreshPrinters"));
    refreshPrinters_->setText(QStringLiteral("⟳"));
    refreshPrinters_->setToolTip(l10n.text("cvRefreshPrinters"));
    connect(refreshPrinters_, &QToolButton::clicked, this, [this] {
        if (deps_.printer) detach(deps_.printer->refreshPrinters(), QStringLiteral("posRefreshPrinters"));
    });
    testPrint_ = new QPushButton(l10n.text("cvTestPrint"));
    testPrint_->setObjectName(QStringLiteral("posTestPrint"));
    connect(testPrint_, &QPushButton::clicked, this, [this] { detach(testPrint(), QStringLiteral("posTestPrint")); });
    printerRow->addWidget(labelled(l10n.text("cvPrinter"), printerBox_), 1);
    printerRow->addWidget(refreshPrinters_);
    printerRow->addWidget(testPrint_);
    posCol->addLayout(printerRow);
    noPrinter_ = createTintedLabel(QString(), DesktopTheme::warning);
    noPrinter_->setObjectName(QStringLiteral("posNoPrinter"));
    posCol->addWidget(noPrinter_);
    // Without a slip port there is no slip chooser, and slipChoice_ has to be tested before use.
    if (deps_.slipPort) {
        slipChoice_ = new PosSlipChoiceDesktop(*deps_.slipPort, {});
        posCol->addWidget(slipChoice_);
    }
    col->addWidget(pos_);

    pdf_ = new QWidget;
    auto* pdfCol = new QVBoxLayout(pdf_);
    pdfCol->setContentsMargins(DesktopTheme::noMargins);
    pdfCol->addWidget(createTintedLabel(l10n.text("cvPdfLayout"), DesktopTheme::secondaryText));
    auto* grid = new QHBoxLayout;
    const auto* cards = deps_.vm->cards();
    // The starting numbers come from the saved card settings; without any, the layout is 4 by 11
    // on A4. The same fallbacks return wherever these fields are read.
    columns_ = new QLineEdit(QString::number(cards ? cards->columns() : 4));
    columns_->setObjectName(QStringLiteral("cvColumns"));
    rowsField_ = new QLineEdit(QString::number(cards ? cards->rows() : 11));
    rowsField_->setObjectName(QStringLiteral("cvRows"));
    // Typing columns or rows redraws the preview but saves nothing. The numbers are handed on when
    // a paper is chosen or when create() runs for a PDF.
    connect(columns_, &QLineEdit::textChanged, this, [this] { refreshPreview(); });
    connect(rowsField_, &QLineEdit::textChanged, this, [this] { refreshPreview(); });
    grid->addWidget(labelled(l10n.text("cvColumns"), columns_));
    grid->addWidget(labelled(l10n.text("cvRows"), rowsField_));
    pdfCol->addLayout(grid);
    paper_ = new QComboBox;
    paper_->setObjectName(QStringLiteral("cvPaper"));
    for (const char* p : {"A4", "A5", "Letter"}) paper_->addItem(QString::fromLatin1(p));
    // A size chosen on another screen (A3, Legal) is shown and kept.
    const QString stored = cards ? cards->pageType() : QStringLiteral("A4");
    // With A3 stored, the search gives -1 and A3 becomes the fourth entry; without it,
    // setCurrentText() would find no match and the box would show another size.
    if (paper_->findText(stored) < 0) paper_->addItem(stored);
    paper_->setCurrentText(stored);
    // The paper has to go to the view model at once, because the preview and create() read it from
    // the card settings and not from this box. Typed columns and rows go along; one that holds no
    // number is replaced by the saved value.
    connect(paper_, &QComboBox::activated, this, [this](int i) {
        const auto* c = deps_.vm->cards();
        deps_.vm->updatePdfLayout(int(createFieldNumber(columns_->text()).value_or(c ? c->columns() : 4)),
                                  int(createFieldNumber(rowsField_->text()).value_or(c ? c->rows() : 11)),
                                  paper_->itemText(i));
    });
    pdfCol->addWidget(labelled(l10n.text("cvDocSize"), paper_));
    fileName_ = new QLineEdit;
    fileName_->setObjectName(QStringLiteral("cvFileName"));
    pdfCol->addWidget(labelled(l10n.text("cvFileName"), fileName_));
    auto* folderRow = new QHBoxLayout;
    folder_ = new QLineEdit(cards && !cards->pdfFolder().isEmpty() ? cards->pdfFolder() : defaultVoucherFolder());
    folder_->setObjectName(QStringLiteral("cvFolder"));
    auto* pick = new QPushButton(l10n.text("cvSelectFolder"));
    pick->setObjectName(QStringLiteral("cvSelectFolder"));
    connect(pick, &QPushButton::clicked, this, [this] {
        // The hook, when set, stands in for the system dialog. An empty answer means cancelled and
        // leaves the field as it was.
        const QString chosen = deps_.pickFolder ? deps_.pickFolder(this, folder_->text())
                                                : QFileDialog::getExistingDirectory(this, QString(), folder_->text());
        if (!chosen.isEmpty()) folder_->setText(chosen);
    });
    folderRow->addWidget(labelled(l10n.text("cvFolder"), folder_), 1);
    folderRow->addWidget(pick, 0, Qt::AlignBottom);
    pdfCol->addLayout(folderRow);
    // The card options and the preview: side by side when there is room (placeCardArea).
    auto* cardArea = new QWidget;
    cardRow_ = new QBoxLayout(QBoxLayout::TopToBottom, cardArea);
    cardRow_->setContentsMargins(DesktopTheme::noMargins);
    auto* options = new QWidget;
    auto* optionsCol = new QVBoxLayout(options);
    optionsCol->setContentsMargins(DesktopTheme::noMargins);
    auto* customize = new QPushButton(l10n.text("cvCustomize"));
    customize->setObjectName(QStringLiteral("customizeVoucherButton"));
    customize->setIcon(AppIcons::icon(QStringLiteral("tune"), DesktopTheme::text));
    connect(customize, &QPushButton::clicked, this,
            [this] { detach(openCustomize(), QStringLiteral("customizeVoucherButton")); });
    optionsCol->addWidget(customize, 0, Qt::AlignLeft);
    unprintable_ = createTintedLabel(QString(), DesktopTheme::warning);
    unprintable_->setObjectName(QStringLiteral("cvUnprintable"));
    optionsCol->addWidget(unprintable_);
    optionsCol->addStretch(1);
    cardRow_->addWidget(options, 1);
    cardRow_->addWidget(buildPreviewPanel(), 0, Qt::AlignTop);
    pdfCol->addWidget(cardArea);
    // The card area depends on the width of this panel, which also changes when the sections turn
    // from stacked to side by side. Watching the panel itself catches that, where the view's own
    // resizeEvent() would come before the new layout.
    pdf_->installEventFilter(this);
    col->addWidget(pdf_);
    col->addStretch(1);
    return w;
}

// Puts the single card and the whole sheet in one frame with a shared heading and caption. Both
// exist from the start, and refreshPreview() shows one and hides the other.
QWidget* CreateVoucherDesktopView::buildPreviewPanel() {
    previewPanel_ = new QWidget;
    previewPanel_->setObjectName(QStringLiteral("cvPreviewPanel"));
    // A starting width; placeCardArea() sets the real one on the panel's first resize.
    previewPanel_->setFixedWidth(190);
    auto* col = new QVBoxLayout(previewPanel_);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXs);
    auto* head = new QHBoxLayout;
    previewHeading_ = createTintedLabel(QString(), DesktopTheme::secondaryText);
    previewHeading_->setObjectName(QStringLiteral("cvPreviewHeading"));
    previewToggle_ = new QToolButton;
    previewToggle_->setObjectName(QStringLiteral("cvPreviewToggle"));
    previewToggle_->setAutoRaise(true);
    previewToggle_->setIconSize(QSize(16, 16));
    connect(previewToggle_, &QToolButton::clicked, this, [this] { toggleSheetPreview(); });
    head->addWidget(previewHeading_, 1);
    head->addWidget(previewToggle_);
    col->addLayout(head);
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("cvPreviewBox"));
    DesktopTheme::apply(box, DesktopTheme::Role::tintPanel,
                        {.name = QStringLiteral("cvPreviewBox"), .colour = DesktopTheme::alternateBackground});
    auto* inBox = new QVBoxLayout(box);
    inBox->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    preview_ = new VoucherCardPreview;
    preview_->setObjectName(QStringLiteral("cvCardPreview"));
    inBox->addWidget(preview_);
    sheetGrid_ = new CardSheetPreview;
    inBox->addWidget(sheetGrid_);
    col->addWidget(box);
    previewCaption_ = createTintedLabel(QString(), DesktopTheme::secondaryText);
    previewCaption_->setObjectName(QStringLiteral("cvPreviewCaption"));
    previewCaption_->setAlignment(Qt::AlignHCenter);
    col->addWidget(previewCaption_);
    return previewPanel_;
}

// Looks at the resize without consuming it: the event still goes on to the base class and then to
// the panel.
bool CreateVoucherDesktopView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pdf_ && event->type() == QEvent::Resize) placeCardArea();
    return QWidget::eventFilter(watched, event);
}

// From 520 pixels up, the options and a preview 190 wide stand side by side. Below that they are
// stacked and the preview follows the panel between 120 and 280: a panel of 400 gives 280, one of
// 200 gives 200 and one of 90 gives 120.
void CreateVoucherDesktopView::placeCardArea() {
    if (!cardRow_ || !pdf_) return;
    const bool wide = pdf_->width() >= 520;
    const auto direction = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // This runs inside the panel's own resize, so direction and width are set just when they
    // differ.
    if (cardRow_->direction() != direction) cardRow_->setDirection(direction);
    const int width = wide ? 190 : std::min(280, std::max(120, pdf_->width()));
    if (previewPanel_->minimumWidth() != width || previewPanel_->maximumWidth() != width)
        previewPanel_->setFixedWidth(width);
}

// Redrawing is needed as well as switching, because the hidden preview is not given new inputs and
// may be out of date.
void CreateVoucherDesktopView::toggleSheetPreview() {
    sheetPreview_ = !sheetPreview_;
    refreshPreview();
}

QWidget* CreateVoucherDesktopView::buildActionBar() {
    const auto& l10n = AppLocalizations::current();
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    spinner_ = new Spinner(16);
    row->addWidget(spinner_);
    status_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    status_->setObjectName(QStringLiteral("cvStatus"));
    // A label without wrapping asks for the full width of its text. The small explicit minimum
    // overrides that, so a long message is cut instead of widening the window; the tooltip carries
    // the whole text.
    status_->setWordWrap(false);
    status_->setMinimumWidth(10);
    row->addWidget(status_, 1);
    // A long batch: the vouchers made so far, of how many.
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("cvProgress"));
    progress_->setTextVisible(true);
    progress_->setFixedWidth(240);
    progress_->hide();
    row->addWidget(progress_);
    history_ = new QPushButton(l10n.text("cvHistory"));
    history_->setObjectName(QStringLiteral("cvPrintHistory"));
    // Goes through the given hook when there is one, otherwise through the application-wide open
    // request.
    connect(history_, &QPushButton::clicked, this, [this] {
        if (deps_.openPanel)
            deps_.openPanel(QStringLiteral("hotspot.printHistory"));
        else
            DesktopOpenRequest::open(QStringLiteral("hotspot.printHistory"));
    });
    retry_ = new QPushButton(l10n.text("cvRetryPrint"));
    retry_->setObjectName(QStringLiteral("posRetryPrint"));
    connect(retry_, &QPushButton::clicked, this, [this] { detach(retryPrint(), QStringLiteral("posRetryPrint")); });
    sheet_ = new QPushButton(l10n.text("cvVoucherSheet"));
    sheet_->setObjectName(QStringLiteral("cvVoucherSheet"));
    sheet_->setIcon(AppIcons::icon(QStringLiteral("picture_as_pdf"), DesktopTheme::text));
    connect(sheet_, &QPushButton::clicked, this, [this] {
        if (const auto& path = deps_.vm->lastPdfPath()) detach(showSheet(*path), QStringLiteral("cvVoucherSheet"));
    });
    create_ = new QPushButton(l10n.text("cvCreate"));
    create_->setObjectName(QStringLiteral("cvCreate"));
    create_->setDefault(true);
    connect(create_, &QPushButton::clicked, this, [this] { detach(create(), QStringLiteral("cvCreate")); });
    for (auto* b : {history_, retry_, sheet_, create_}) row->addWidget(b);
    return bar;
}

// Hands the view model a set of callbacks and waits while it opens the screen. The user may close
// the screen meanwhile, so the callbacks hold the view by QPointer and do nothing, or give an
// empty list, once it is gone.
QCoro::Task<> CreateVoucherDesktopView::open() {
    QPointer<CreateVoucherDesktopView> self(this);
    CreateScreenOpening steps;
    steps.screen = this;
    steps.plans = deps_.plans;
    steps.creatable = [self] { return self ? self->creatable() : QStringList(); };
    // Replaces the design read in the constructor with the one the card settings hold when this
    // step is called.
    steps.restored = [self] {
        if (self && self->deps_.vm->cards()) self->design_ = self->deps_.vm->cards()->design();
    };
    steps.logoUnreadable = [self] {
        if (self) self->toast(AppLocalizations::current().text("cvLogoUnreadable"));
    };
    steps.loaded = [self]() -> QCoro::Task<> {
        if (!self || !self->deps_.loadResellers) co_return;
        auto list = co_await self->deps_.loadResellers();
        // The view may have gone while the resellers were loading, so it is tested again before
        // the list and the box are touched.
        if (!self) co_return;
        self->resellers_ = list;
        // The "no reseller" entry goes in first again, which keeps the box one position ahead of
        // resellers_, as the handler in buildBatch() expects.
        self->reseller_box_->clear();
        self->reseller_box_->addItem(AppLocalizations::current().text("cvNoReseller"));
        for (const auto& r : self->resellers_) self->reseller_box_->addItem(r.name);
    };
    co_await deps_.vm->openScreen(std::move(steps));
    if (self) refresh();
}

// The plans held by the extra lines. A line without a plan is left out, so it blocks nothing.
QSet<QString> CreateVoucherDesktopView::extraPlans() const {
    QSet<QString> out;
    for (const auto& r : rows_)
        if (r->plan) out.insert(*r->plan);
    return out;
}

// Adds the main count and those of the extra lines. Text that is not a number counts as 0: 10, 5
// and a blank field give 15.
qint64 CreateVoucherDesktopView::totalCount() const {
    qint64 n = createFieldNumber(count_->text()).value_or(0);
    for (const auto& r : rows_) n += createFieldNumber(r->count->text()).value_or(0);
    return n;
}

// Prices the main line and the extra lines together, as the fields stand now. An empty plan box
// becomes "no plan" rather than a plan with an empty name.
qint64 CreateVoucherDesktopView::creditCost() const {
    const QString shown = plan_->currentText();
    QList<FilledPlan> lines{{shown.isEmpty() ? std::nullopt : std::optional<QString>(shown),
                             createFieldNumber(count_->text()).value_or(0)}};
    for (const auto& r : rows_) lines.push_back({r->plan, createFieldNumber(r->count->text()).value_or(0)});
    return filledPlansCost(*deps_.plans, lines);
}

// With no allowance hook there is no allowance to pass on. The answer keeps the create button
// disabled in refreshActionBar().
bool CreateVoucherDesktopView::creditBlocks() const {
    return deps_.vm->creditBlocks(deps_.allowance ? deps_.allowance() : std::nullopt, creditCost());
}

// Passes the counts one per plan, main plan first, instead of their sum, so the hint can treat
// each plan by itself. It is empty when no reseller is chosen.
QString CreateVoucherDesktopView::resellerHint() const {
    if (!reseller_) return {};
    QList<qint64> counts{createFieldNumber(count_->text()).value_or(0)};
    for (const auto& r : rows_) counts << createFieldNumber(r->count->text()).value_or(0);
    return resellerHintFor(*reseller_, counts);
}

// A length field without a number gives a sample of 6 characters, the value the field starts with.
QString CreateVoucherDesktopView::sampleCode() const {
    return PosSlipSpec::sampleCodeOfLength(int(createFieldNumber(length_->text()).value_or(6)));
}

void CreateVoucherDesktopView::toast(const QString& text) { showAppToast(this, text); }

// Also checks the matching radio button, so a call from code leaves the buttons in step with
// output_.
void CreateVoucherDesktopView::setOutput(const QString& output) {
    output_ = output;
    if (auto* b = findChild<QRadioButton*>(QStringLiteral("cvOutput:") + output)) b->setChecked(true);
    // Fetches the printer list when slips are chosen and it has not been loaded yet. The test for
    // a running fetch keeps a second click from starting another.
    if (output == kOutputPos && deps_.printer && !deps_.printer->printersLoaded() && !deps_.printer->refreshing())
        detach(deps_.printer->refreshPrinters(), QStringLiteral("posRefreshPrinters"));
    refresh();
}

// Brings the whole screen up to date. The order matters: refreshPlans() settles the text of the
// plan box, and the steps after it read that text for the extra lines, the slip, the cost and the
// preview. The action bar comes last because it depends on the cost.
void CreateVoucherDesktopView::refresh() {
    // Refilling can raise signals that lead back here; the flag turns such a nested call into
    // nothing instead of a loop.
    if (refreshing_) return;
    refreshing_ = true;
    refreshPlans();
    refreshRows();
    refreshOutput();
    refreshCredit();
    refreshPreview();
    refreshActionBar();
    refreshing_ = false;
}

void CreateVoucherDesktopView::refreshPlans() {
    const auto& l10n = AppLocalizations::current();
    const auto& state = deps_.plans->state();
    const auto shownServer = followServer(this, deps_.plans);
    server_->clear();
    server_->addItems(state.servers);
    // Index -1 leaves the box blank when no server is shown.
    server_->setCurrentIndex(shownServer ? int(state.servers.indexOf(*shownServer)) : -1);
    noServer_->setVisible(state.servers.isEmpty() && !state.isLoading);

    code_->refresh(*deps_.vm);

    // Plans: the creatable ones without those of the extra rows; the shown one stays.
    const QStringList plans = creatable();
    const auto shown = followPlan(this, deps_.plans, plans);
    // Plans used by extra lines are kept out of the main box, except the shown one. With A, B and
    // C creatable, A shown and B on an extra line, the box offers A and C.
    const QSet<QString> taken = extraPlans();
    plan_->clear();
    for (const QString& p : plans)
        if (!taken.contains(p) || p == shown) plan_->addItem(p);
    plan_->setCurrentIndex(shown ? plan_->findText(*shown) : -1);
    // While plans are still loading an empty list proves nothing, so the warning waits. Its text
    // then tells a router without plans from one whose plans cannot be used here.
    noPlan_->setVisible(plans.isEmpty() && !state.isLoading);
    noPlan_->setText(state.profileNames.isEmpty() ? l10n.text("cvNoPlans") : l10n.text("cvNoCreatable"));
}

// Refills the box of each extra line with its own plan and those nobody has taken. With A to D
// creatable, A in the main box and lines for B and C, the first line offers B and D, the second C
// and D.
void CreateVoucherDesktopView::refreshRows() {
    const auto& l10n = AppLocalizations::current();
    const QStringList plans = creatable();
    QSet<QString> taken = extraPlans();
    // Reads the main plan from its box, so refreshPlans() must have run before.
    if (!plan_->currentText().isEmpty()) taken.insert(plan_->currentText());
    for (int i = 0; i < int(rows_.size()); ++i) {
        auto& row = *rows_.at(i);
        row.box->clear();
        for (const QString& p : plans)
            if (p == row.plan || !taken.contains(p)) row.box->addItem(p);
        // A plan that is no longer creatable is not in the list, so the box goes blank while the
        // line still remembers the name.
        row.box->setCurrentIndex(row.plan && plans.contains(*row.plan) ? row.box->findText(*row.plan) : -1);
        // The names carry the line's position, so they are set again on each pass and stay in
        // sequence after a line is removed.
        row.box->setObjectName(QStringLiteral("cvPlanRow%1:%2").arg(i).arg(row.plan.value_or(QStringLiteral("null"))));
        row.count->setObjectName(QStringLiteral("cvPlanRowCount%1").arg(i));
        row.remove->setObjectName(QStringLiteral("cvRemovePlan%1").arg(i));
        // The main line is plan 1, so the first extra line, at index 0, is labelled 2.
        if (auto* label = row.widget->findChild<QLabel*>(QStringLiteral("cvPlanRowLabel")))
            label->setText(l10n.format("cvPlanN", {QString::number(i + 2)}));
    }
    // Another line makes sense while some creatable plan is free: two taken out of three allows
    // one more, three out of three does not.
    addPlan_->setEnabled(taken.size() < plans.size());
    total_->setVisible(!rows_.empty());
    total_->setText(l10n.format("cvTotal", {QString::number(totalCount())}));
}

// Adds a line with the first free plan already chosen. If none is free the line starts without a
// plan. The box is left empty here, since the refresh() at the end fills it once the line is in
// rows_.
void CreateVoucherDesktopView::addPlanRow() {
    const auto& l10n = AppLocalizations::current();
    QSet<QString> taken = extraPlans();
    if (!plan_->currentText().isEmpty()) taken.insert(plan_->currentText());
    auto row = std::make_unique<ExtraRow>();
    for (const QString& p : creatable())
        if (!taken.contains(p)) {
            row->plan = p;
            break;
        }
    row->widget = new QWidget;
    auto* line = new QHBoxLayout(row->widget);
    line->setContentsMargins(DesktopTheme::noMargins);
    auto* label = createTintedLabel(QString(), DesktopTheme::secondaryText);
    label->setObjectName(QStringLiteral("cvPlanRowLabel"));
    row->box = new QComboBox;
    row->count = new QLineEdit;
    row->count->setFixedWidth(200);
    row->remove = new QToolButton;
    row->remove->setText(QStringLiteral("✕"));
    row->remove->setToolTip(l10n.text("cvRemovePlan"));
    DesktopTheme::setTextColour(row->remove, DesktopTheme::error);
    auto* left = new QVBoxLayout;
    left->addWidget(label);
    left->addWidget(row->box);
    line->addLayout(left, 1);
    line->addWidget(row->count, 0, Qt::AlignBottom);
    line->addWidget(row->remove, 0, Qt::AlignBottom);
    ExtraRow* raw = row.get();
    // A new choice frees one plan and takes another, which changes what the other boxes offer, so
    // a full refresh is needed.
    connect(row->box, &QComboBox::activated, this, [this, raw](int i) {
        raw->plan = raw->box->itemText(i);
        refresh();
    });
    connect(row->count, &QLineEdit::textChanged, this, [this] {
        refreshCredit();
        refreshPreview();
    });
    // Looks the line up by pointer at the time of the click, because its index shifts when an
    // earlier line is removed. It returns right after removePlanRow(), when `raw` no longer points
    // to a live line.
    connect(row->remove, &QToolButton::clicked, this, [this, raw] {
        for (int i = 0; i < int(rows_.size()); ++i)
            if (rows_.at(i).get() == raw) {
                removePlanRow(i);
                return;
            }
    });
    rowsBox_->addWidget(row->widget);
    rows_.push_back(std::move(row));
    refresh();
}

// An index out of range is ignored. The widget is dropped first, while the line that points to it
// still exists; the refresh then numbers the remaining lines afresh and gives the freed plan back
// to the other boxes.
void CreateVoucherDesktopView::removePlanRow(int index) {
    if (index < 0 || index >= int(rows_.size())) return;
    dropPlanLineWidget(rows_.at(index)->widget);
    rows_.erase(rows_.begin() + index);
    refresh();
}

void CreateVoucherDesktopView::refreshOutput() {
    const auto& l10n = AppLocalizations::current();
    pos_->setVisible(output_ == kOutputPos);
    pdf_->setVisible(output_ == kOutputPdf);
    auto* printer = deps_.printer;
    // Fetching the list, a test print and a real print each lock the printer controls.
    const bool busyPrinter = printer && (printer->refreshing() || printer->testing() || printer->running());
    printerBox_->clear();
    if (printer) {
        printerBox_->addItems(printer->printers());
        const auto& sel = printer->selectedPrinter();
        printerBox_->setCurrentIndex(sel ? int(printer->printers().indexOf(*sel)) : -1);
    }
    printerBox_->setEnabled(!busyPrinter);
    refreshPrinters_->setEnabled(printer && !busyPrinter);
    // The chosen printer must also be in the current list, so one that has been unplugged or
    // renamed since cannot be tested.
    testPrint_->setEnabled(printer && !busyPrinter && printer->selectedPrinter() &&
                           printer->printers().contains(*printer->selectedPrinter()));
    // Says that there is no printer just when a finished fetch came back empty. Before the first
    // fetch or during one, the list is empty for another reason.
    const bool none = printer && printer->printersLoaded() && !printer->refreshing() && printer->printers().isEmpty();
    noPrinter_->setVisible(none);
    if (none)
        noPrinter_->setText(l10n.text("cvNoPrinters") +
                            (printer->listError() ? QStringLiteral("\n") + *printer->listError() : QString()));
    if (slipChoice_) {
        PosSlipChoiceDesktop::Inputs in;
        in.shopName = deps_.shopName ? deps_.shopName() : QString();
        const QString plan = plan_->currentText();
        in.planName = plan.isEmpty() ? QStringLiteral("Plan") : plan;
        in.planProfile = fullNameOf(plan).value_or(QString());
        in.sampleCode = sampleCode();
        // The slip options are locked while a batch is being made or printed.
        in.enabled = !(printer && printer->running()) && !deps_.vm->busy();
        slipChoice_->setInputs(in);
    }
}

// Updates what depends on the counts: cost, reseller hint and total. It runs on each keystroke in
// a count field, so it does not refill any box.
void CreateVoucherDesktopView::refreshCredit() {
    const auto allowance = deps_.allowance ? deps_.allowance() : std::nullopt;
    const bool shows = allowance && deps_.vm->saleTracking();
    credit_->setVisible(shows);
    if (shows) {
        QPointer<CreateVoucherDesktopView> self(this);
        // The click handler outlives this call, so it holds the view by QPointer.
        credit_->setValues(*allowance, creditCost(), [self] {
            if (self) detach(self->openOwnCredit(), QStringLiteral("voucherCreditLine"));
        });
    }
    hint_->setVisible(reseller_.has_value());
    hint_->setText(resellerHint());
    total_->setText(AppLocalizations::current().format("cvTotal", {QString::number(totalCount())}));
    // A changed count can make the cost pass the allowance, which has to reach the create button.
    // Inside refresh() this is skipped because the action bar is updated there at the end.
    if (!refreshing_) refreshActionBar();
}

// Works out the size of one card from the layout fields and shows either that card or the page.
// Nothing is saved, so half-typed numbers can be tried out freely.
void CreateVoucherDesktopView::refreshPreview() {
    // The fields read below are made in the same pass as the preview, so nothing can be drawn
    // before it exists.
    if (!preview_) return;
    const auto* cards = deps_.vm->cards();
    const int columns = int(createFieldNumber(columns_->text()).value_or(cards ? cards->columns() : 4));
    const int rows = int(createFieldNumber(rowsField_->text()).value_or(cards ? cards->rows() : 11));
    const QString paper = cards ? cards->pageType() : QStringLiteral("A4");
    // The card size follows from the paper and the grid, so changing columns or rows reshapes the
    // card in both previews.
    const auto cell = VoucherSheetGeometry::cellSize(columns, paper, rows);
    const QString shop = deps_.shopName ? deps_.shopName() : QString();
    const QString plan = plan_->currentText().isEmpty() ? QStringLiteral("—") : plan_->currentText();
    VoucherCardPreview::Inputs in;
    in.spec = design_;
    in.code = sampleCode();
    in.shopDisplayName = shop;
    in.planName = plan;
    in.cardWidth = cell.width;
    in.cardHeight = cell.height;
    // The logo is handed over just when the design shows one and there are card settings to read
    // it from.
    if (design_.showLogo() && cards) in.logoBytes = cards->logoBytes();
    const auto& l10n = AppLocalizations::current();
    // The heading names the preview on screen, while the button's tooltip and icon stand for the
    // other one, which a click brings up.
    previewHeading_->setText(l10n.text(sheetPreview_ ? "cvSheetPreview" : "cvCardPreview"));
    previewToggle_->setToolTip(l10n.text(sheetPreview_ ? "cvCardPreview" : "cvSheetPreview"));
    previewToggle_->setIcon(AppIcons::icon(
        sheetPreview_ ? QStringLiteral("crop_portrait") : QStringLiteral("grid_view"), DesktopTheme::secondaryText));
    // Shows the text as typed, such as "A4 · 4x11", even where the drawing falls back to a saved
    // number.
    previewCaption_->setText(paper + QStringLiteral(" · ") + columns_->text().trimmed() + QStringLiteral("x") +
                             rowsField_->text().trimmed());
    preview_->setVisible(!sheetPreview_);
    sheetGrid_->setVisible(sheetPreview_);
    // Feeds the visible preview alone. The sheet gets the total count as its number of filled
    // cells and cuts it to what one page holds.
    if (sheetPreview_)
        sheetGrid_->setInputs({in, columns, rows, paper, totalCount()});
    else
        preview_->setInputs(in);
    // Checks the real plan name, not the dash that stands in for a missing one, so the dash cannot
    // cause a warning.
    const QString text = unprintableCardText(l10n, plan_->currentText(), shop, design_);
    unprintable_->setVisible(!text.isEmpty());
    unprintable_->setText(text);
}

// Puts the printer queue's failure into words, or gives empty text when there is none.
QString CreateVoucherDesktopView::usbFailureText() const {
    const auto& l10n = AppLocalizations::current();
    auto* p = deps_.printer;
    if (!p || !p->failure()) return {};
    const QString n = QString::number(p->printedCount());
    switch (*p->failure()) {
    case UsbPrintFailure::noPrinter: return l10n.text("cvChoosePrinter");
    case UsbPrintFailure::otherRouter: return l10n.text("cvOtherRouter");
    case UsbPrintFailure::nothingToPrint: return l10n.text("cvNothingToPrint");
    case UsbPrintFailure::recording: return l10n.format("cvRecordingFailed", {n, p->failureDetail()});
    case UsbPrintFailure::readBack:
    case UsbPrintFailure::send:
        // When some slips came out before the failure, their number is told first: with 3 printed
        // the text holds both the count and the cause, with 0 just the cause.
        if (p->printedCount() < 1) return l10n.format("cvPrintFailed", {p->failureDetail()});
        return l10n.format("cvSlipsPrinted", {n}) + QStringLiteral(" ") +
               l10n.format("cvPrintFailed", {p->failureDetail()});
    }
    return {};
}

QString CreateVoucherDesktopView::statusText() const { return status_->text(); }

// Decides which of several messages the single status line shows, then sets the spinner, the
// progress bar and the buttons to match.
void CreateVoucherDesktopView::refreshActionBar() {
    const auto& l10n = AppLocalizations::current();
    auto* vm = deps_.vm;
    auto* p = deps_.printer;
    const bool printing = p && p->running();
    const bool failed = p && p->failure().has_value();
    // A running print comes before everything else. A failed one is shown while nothing is being
    // made, and then if slips are the chosen output or the view model has nothing to say. With PDF
    // chosen and a finished batch, that batch's status is shown and not the old failure.
    const bool printState =
        printing || (failed && !vm->busy() && (output_ == kOutputPos || (!vm->error() && vm->status().isEmpty())));
    QString printText;
    if (printState) {
        if (printing) {
            printText = l10n.format("cvPrinting", {QString::number(p->done()), QString::number(p->total())});
            // The plan's name is put in front just when there are extra lines; with a single plan
            // it would tell nothing new.
            if (p->currentPlan() && !rows_.empty()) printText = *p->currentPlan() + QStringLiteral(": ") + printText;
        } else {
            printText = usbFailureText();
        }
    }
    const auto blocked = planAccessErrorText(l10n, vm->blockedPlan());
    QString text;
    QColor colour = DesktopTheme::secondaryText;
    if (!printText.isEmpty()) {
        text = printText;
        colour = printing ? DesktopTheme::secondaryText : DesktopTheme::error;
    } else {
        // The finished batch's status is the one the view shows in the active language.
        const QString status = vm->status() == QLatin1String("Done!") ? l10n.text("cvStatusDone") : vm->status();
        // The first that exists wins: the blocked-plan text, the error, then the plain status.
        text = blocked ? *blocked : vm->error() ? *vm->error() : status;
        if (vm->error()) colour = DesktopTheme::error;
    }
    status_->setText(text);
    status_->setToolTip(text);
    DesktopTheme::setTextColour(status_, colour);
    spinner_->setVisible(vm->busy() || printing);
    // Requiring a total above 0 also keeps the division below from dividing by zero.
    const bool making = vm->busy() && vm->makingOf() > 0;
    progress_->setVisible(making);
    if (making) {
        // The bar counts in thousandths: a count of 100,000 does not overflow its range.
        progress_->setRange(0, 1000);
        // Multiplies before dividing, since whole-number division would otherwise give 0 until the
        // end: 25,000 of 100,000 gives 250, a quarter of the bar.
        progress_->setValue(int(vm->madeSoFar() * 1000 / vm->makingOf()));
        progress_->setFormat(
            l10n.format("cvMadeOf", {QString::number(vm->madeSoFar()), QString::number(vm->makingOf())}));
    }
    // Offered after trouble, when the user needs to see what was made or printed: a print failure
    // on the status line or a failed plan line.
    history_->setVisible(!vm->busy() && ((printState && !printing && failed) || vm->planRowFailure()));
    retry_->setVisible(p && p->canRetry());
    sheet_->setVisible(vm->lastPdfPath() && !vm->busy());
    // Blocked during making and printing, so a second click cannot start another batch on top, and
    // when the cost does not fit the allowance.
    create_->setEnabled(!vm->busy() && !printing && !creditBlocks());
}

void CreateVoucherDesktopView::reportUsbPrint(bool ok) {
    if (ok)
        toast(AppLocalizations::current().format("cvSlipsPrinted",
                                                 {QString::number(deps_.printer ? deps_.printer->printedCount() : 0)}));
    else
        toast(usbFailureText());
}

QCoro::Task<> CreateVoucherDesktopView::retryPrint() {
    QPointer<CreateVoucherDesktopView> self(this);
    if (!deps_.printer) co_return;
    const bool ok = co_await deps_.printer->retry();
    if (self) reportUsbPrint(ok);
}

// Reads the whole form before the first wait, so typing during the submit does not change the
// batch. Afterwards it goes one of two ways: slips are printed, or the finished sheet is shown.
QCoro::Task<> CreateVoucherDesktopView::create() {
    QPointer<CreateVoucherDesktopView> self(this);
    auto* vm = deps_.vm;
    const QString output = output_;
    // The PDF settings live in the view model rather than in the form, so they are handed over
    // before submit() uses them. For the other outputs they stay as they were.
    if (output == kOutputPdf) {
        vm->selectOption(output);
        const auto* cards = vm->cards();
        vm->updatePdfLayout(int(createFieldNumber(columns_->text()).value_or(cards ? cards->columns() : 4)),
                            int(createFieldNumber(rowsField_->text()).value_or(cards ? cards->rows() : 11)),
                            cards ? cards->pageType() : QStringLiteral("A4"));
        // A blank folder field means the default folder, not the current directory.
        const QString folder = folder_->text().trimmed();
        vm->updatePdfFileDetails(folder.isEmpty() ? defaultVoucherFolder() : folder, fileName_->text().trimmed());
        vm->updatePdfElements(design_);
    }
    CreateForm form;
    form.screen = CreateScreen::desktop;
    form.plansRouter = deps_.plans->plansRouter();
    form.output = output;
    form.printerChosen = deps_.printer && deps_.printer->selectedPrinter();
    // A missing number goes into the form as 0, not as the 6 of the sample code, so no value is
    // made up for a real batch. The counts are treated the same way.
    form.codeLength = createFieldNumber(length_->text()).value_or(0);
    signCreateForm(form, deps_, reseller_);
    form.count = createFieldNumber(count_->text()).value_or(0);
    for (const auto& r : rows_) {
        // A line without a plan is still sent, with an empty name and no full name, rather than
        // left out silently.
        const QString p = r->plan.value_or(QString());
        form.morePlans.push_back(
            {p, p.isEmpty() ? std::nullopt : fullNameOf(p), createFieldNumber(r->count->text()).value_or(0)});
    }
    const CreateOutcome outcome = co_await vm->submit(std::move(form));
    // The batch may take long and the screen may be closed by then. Nothing is printed or shown in
    // that case.
    if (!self) co_return;
    if (outcome.message) toast(*outcome.message);
    if (!outcome.print.isEmpty() && deps_.printer) {
        bool ok = false;
        // Batches of several plans go to the queue as a list, so the slips can be printed plan by
        // plan; a single batch is read through a callback instead.
        if (outcome.perPlan) {
            const QList<UsbPlanBatch> batches = vm->printQueueBatches(*deps_.plans, outcome.print);
            ok = co_await deps_.printer->printBatches(batches, outcome.shopName, outcome.creatorName);
        } else {
            // The queue may call the reader after this screen is gone, so the view model is held
            // by QPointer; once it no longer exists the reader gives an empty list.
            QPointer<CreateVoucherViewModel> model(vm);
            // This batch's users, also when the queue reads them again after a later batch.
            const CreatedVoucherBatch batch = outcome.print.first();
            auto reader = [model, batch]() -> QCoro::Task<QList<UnusedUser>> {
                if (!model) co_return QList<UnusedUser>{};
                auto users = co_await model->batchUsers(batch);
                co_return users;
            };
            ok = co_await deps_.printer->printBatch(reader, outcome.print.first().plan, outcome.shopName,
                                                    outcome.creatorName);
        }
        if (self && outcome.tellPrinted) reportUsbPrint(ok);
        // Ends here so that a printed batch does not open a sheet as well.
        co_return;
    }
    if (outcome.sheet) co_await showSheet(*outcome.sheet);
}

// Prints one slip with the sample code and the shown plan, creating no voucher. The queue answers
// with an error text, or with nothing when the slip was sent, so an empty result is the good case.
QCoro::Task<> CreateVoucherDesktopView::testPrint() {
    QPointer<CreateVoucherDesktopView> self(this);
    if (!deps_.printer) co_return;
    const QString plan = plan_->currentText();
    const auto result = co_await deps_.printer->testPrint(sampleCode(), plan, fullNameOf(plan),
                                                          deps_.shopName ? deps_.shopName() : QString());
    if (!self) co_return;
    const auto& l10n = AppLocalizations::current();
    if (!result)
        toast(l10n.format("cvTestSent", {deps_.printer->selectedPrinter().value_or(QString())}));
    else
        toast(l10n.format("cvPrintFailed", {*result}));
}

// Opens the card designer with the size the card would have in the typed layout. Without card
// settings there is nothing to edit and it returns at once.
QCoro::Task<> CreateVoucherDesktopView::openCustomize() {
    QPointer<CreateVoucherDesktopView> self(this);
    auto* cards = deps_.vm->cards();
    if (!cards) co_return;
    const int columns = int(createFieldNumber(columns_->text()).value_or(cards->columns()));
    const int rows = int(createFieldNumber(rowsField_->text()).value_or(cards->rows()));
    const auto cell = VoucherSheetGeometry::cellSize(columns, cards->pageType(), rows);
    CustomizeVoucherInputs in;
    in.spec = design_;
    in.cardWidth = cell.width;
    in.cardHeight = cell.height;
    // Given as functions, not values, so the dialog sees the new logo after one is chosen or
    // removed while it is open.
    in.logoBytes = [cards] { return cards->logoBytes(); };
    in.logoPath = [cards] { return cards->logoPath(); };
    in.chooseLogo = [self, cards]() -> QCoro::Task<bool> {
        const QString file = self ? QFileDialog::getOpenFileName(self, QString(), QString(),
                                                                 QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp)"))
                                  : QString();
        // An empty name means the file dialog was cancelled, and the logo stays as it is.
        if (file.isEmpty() || !self) co_return false;
        const bool ok = co_await cards->setPdfLogo(file);
        if (self && !ok && cards->takePdfLogoError()) {
            self->toast(AppLocalizations::current().text("cvLogoUnreadable"));
        }
        // Tells whether a logo is set now, not whether this file could be read, so a logo that
        // remains from before still counts.
        co_return cards->logoBytes().has_value();
    };
    in.removeLogo = [cards]() -> QCoro::Task<> { co_await cards->clearPdfLogo(); };
    in.planName = plan_->currentText().isEmpty() ? QStringLiteral("—") : plan_->currentText();
    in.sampleCode = sampleCode();
    in.shopDisplayName = deps_.shopName ? deps_.shopName() : QString();
    const auto design = showCustomizeVoucherDialog(this, in);
    // A cancelled dialog gives no design and changes nothing. An accepted one is kept in design_
    // and shown in the preview; create() passes it on with the next PDF.
    if (self && design) {
        design_ = *design;
        refreshPreview();
    }
    co_return;
}

// Takes the path by value because a coroutine may still need it after the caller's string has
// changed or gone.
QCoro::Task<> CreateVoucherDesktopView::showSheet(QString path) {
    if (deps_.showSheet) {
        co_await deps_.showSheet(this, path);
        co_return;
    }
    QPointer<CreateVoucherDesktopView> self(this);
    VoucherSheetDialog dialog(
        path,
        [self, path] {
            if (self) self->openPdf(path);
        },
        this);
    // Blocks in its own event loop until closed, so the dialog can live on the stack. The view may
    // be destroyed in that time, which is why the print callback tests `self`.
    dialog.exec();
    co_return;
}

void CreateVoucherDesktopView::openPdf(const QString& path) {
    UrlOpener opener;
    // The hook takes a plain path, so the URL is turned back into one. Without a hook the opener
    // stays empty.
    if (deps_.openFile) opener = [f = deps_.openFile](const QUrl& url) { return f(url.toLocalFile()); };
    // Said where it is seen: over the sheet dialog that asked to print.
    QWidget* modal = QApplication::activeModalWidget();
    // When the active modal window is the one this view sits in, the view itself serves as the
    // parent.
    openFileOrOfferFolder(modal && modal != window() ? modal : this, path, opener);
}

// Without a hook the click on the credit line does nothing.
QCoro::Task<> CreateVoucherDesktopView::openOwnCredit() {
    if (deps_.openOwnCredit) co_await deps_.openOwnCredit(this);
}

} // namespace qm
