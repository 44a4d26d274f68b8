/*
 * Builds a two-part widget over the print history view model: the job list on the left, the opened
 * job with its codes and actions on the right. User input goes into the view model, whose change
 * signals lead back to render(), which sets the widgets from the model's state; changes of the
 * printer queue lead to renderPrinters(). The first show queues load(), which closes an open job
 * and opens the history again. printPos() and savePdf() are coroutines that ask about codes
 * already printed, run the view model's action and show its result in a toast, checking after each
 * wait that the widget still exists.
 */
#include "features/printer/view_desktop/print_history_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/open/open_in_system.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/utils/download_folder.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/printer/print_history_labels.h"
#include "features/printer/widgets/print_history_items.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

// Null settings and an empty folder setting both fall through to voucherDownloadsFolder(), so a
// caller need not check for either.
QString printHistoryPdfFolder(const VoucherCardSettings* cards) {
    if (cards && !cards->pdfFolder().isEmpty()) return cards->pdfFolder();
    return voucherDownloadsFolder();
}

// A count of 0 answers yes without a dialog. Otherwise a dismissed dialog gives no value, which
// counts as no, so only an explicit yes prints codes again.
QCoro::Task<bool> confirmReprintDialog(QWidget* parent, int count) {
    if (count < 1) co_return true;
    const std::optional<bool> answer = co_await print_history_items::askReprint(parent, count, false);
    co_return answer.value_or(false);
}

// The history view model must not be null, as it is dereferenced while the panes are built; the
// printer queue may be null and is checked at each use. Both panes and the refresh button have to
// exist before the first render(), which writes to their widgets without checking them.
PrintHistoryDesktopView::PrintHistoryDesktopView(PrintHistoryDesktopDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("printHistoryDesktopView"));
    const AppLocalizations& t = AppLocalizations::current();
    auto* body = new QWidget;
    auto* h = new QHBoxLayout(body);
    h->setContentsMargins(DesktopTheme::noMargins);
    h->setSpacing(DesktopTheme::spaceNone);
    listPane_ = buildList();
    h->addWidget(listPane_);
    h->addWidget(DesktopTheme::divider(true));
    rightStack_ = new QStackedWidget;
    auto* placeholder = new QLabel(QStringLiteral("history"));
    placeholder->setObjectName(QStringLiteral("phNoJobOpen"));
    placeholder->setFont(AppIcons::font(96));
    placeholder->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTone(placeholder, DesktopTheme::Tone::hint);
    // The order of adding matters: the placeholder becomes page 0 and the detail pane page 1, and
    // render() picks between them by these numbers.
    rightStack_->addWidget(placeholder);
    rightStack_->addWidget(buildDetail());
    h->addWidget(rightStack_, 1);

    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("phRefresh"));
    refresh_->setText(QStringLiteral("refresh"));
    refresh_->setFont(AppIcons::font(20));
    refresh_->setToolTip(t.text("phRefresh"));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(load(), QStringLiteral("PrintHistory load")); });

    auto* frame = new DesktopScaffold(t.text("phTitle"), body, {refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(frame);

    // One loop can connect these five because they share one signature. Each leads to a full
    // render(), so no handler has to know what exactly changed.
    for (auto signal : {&PrintHistoryViewModel::rowsChanged, &PrintHistoryViewModel::busyChanged,
                        &PrintHistoryViewModel::errorChanged, &PrintHistoryViewModel::jobChanged,
                        &PrintHistoryViewModel::progressChanged})
        connect(deps_.history, signal, this, &PrintHistoryDesktopView::render);
    // Queue changes touch only the printer box and the action buttons, so they skip the full
    // render() and the reload of both lists that comes with it.
    if (deps_.pos) connect(deps_.pos, &UsbPosPrintViewModel::changed, this, &PrintHistoryDesktopView::renderPrinters);
    render();
    renderPrinters();
}

PrintHistoryDesktopView::~PrintHistoryDesktopView() = default;

QWidget* PrintHistoryDesktopView::buildList() {
    const AppLocalizations& t = AppLocalizations::current();
    auto* pane = new QWidget;
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->setSpacing(DesktopTheme::spaceNone);
    v->addWidget(print_history_items::filterChipRow(
        t, QMargins(12, 8, 12, 8), this,
        [this](PrintHistoryFilter filter) {
            deps_.history->setFilter(filter);
            render(); // keeps the chosen chip chosen
        },
        &list_.chips));
    list_.readFailed = print_history_items::readFailedLine(t, QMargins(12, 0, 12, 8));
    v->addWidget(list_.readFailed);
    v->addWidget(DesktopTheme::divider(false));

    listStack_ = new QStackedWidget;
    auto* listPage = new QWidget;
    auto* lv = new QVBoxLayout(listPage);
    lv->setContentsMargins(DesktopTheme::noMargins);
    lv->setSpacing(DesktopTheme::spaceNone);
    list_.jobModel = new PrintJobListModel(*deps_.history, this);
    list_.jobs = print_history_items::jobListView(*deps_.history, list_.jobModel, false);
    // The row number is passed on instead of the job, and openRow() looks the job up in the model
    // at that moment.
    connect(list_.jobs, &QListView::clicked, this, [this](const QModelIndex& i) { openRow(i.row()); });
    lv->addWidget(list_.jobs, 1);
    footer_ = new QWidget;
    auto* fh = new QHBoxLayout(footer_);
    fh->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    footerSpinner_ = new Spinner(18);
    fh->addStretch(1);
    fh->addWidget(footerSpinner_);
    list_.loadMore = print_history_items::loadMoreButton(t, *deps_.history);
    list_.loadMore->setProperty("kind", QStringLiteral("text"));
    fh->addWidget(list_.loadMore);
    fh->addStretch(1);
    lv->addWidget(footer_);
    // The list with its footer is page 0 and the empty text below becomes page 1; render() relies
    // on these numbers.
    listStack_->addWidget(listPage);
    list_.emptyText = print_history_items::emptyLine();
    listStack_->addWidget(list_.emptyText);
    v->addWidget(listStack_, 1);
    return pane;
}

QWidget* PrintHistoryDesktopView::buildDetail() {
    const AppLocalizations& t = AppLocalizations::current();
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("phDetail"));
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceS);
    v->setSpacing(DesktopTheme::spaceXsPlus);
    detail_.lines = std::make_unique<PrintJobDetailLines>(t, PrintJobDetailLines::Look::desktop, *deps_.history,
                                                          new Spinner(18), v);
    v->addWidget(DesktopTheme::divider(false));

    detail_.codes = new QListView;
    detail_.codes->setObjectName(QStringLiteral("phCodes"));
    detail_.codes->setFrameShape(QFrame::NoFrame);
    detail_.codes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detail_.codes->setResizeMode(QListView::Adjust);
    detail_.codeModel = new HistoryCodeListModel(*deps_.history, this);
    detail_.codes->setModel(detail_.codeModel);
    detail_.codes->setItemDelegate(new PrintHistoryRowDelegate(*deps_.history, false, detail_.codes));
    // An item view gets its mouse events through its viewport, so the filter is installed there;
    // on the view itself it would miss the clicks on the codes.
    detail_.codes->viewport()->installEventFilter(new HistoryCodeTapToggle(detail_.codes, detail_.codeModel));
    v->addWidget(detail_.codes, 1);
    v->addWidget(DesktopTheme::divider(false));

    actionBar_ = new QWidget;
    actionBar_->setObjectName(QStringLiteral("phActionBar"));
    actionBar_->installEventFilter(this); // lays itself out again at its own new width
    actionGrid_ = new QGridLayout(actionBar_);
    actionGrid_->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceXs, DesktopTheme::spaceNone,
                                    DesktopTheme::spaceXs);
    busyPart_ = new QWidget;
    auto* bh = new QHBoxLayout(busyPart_);
    bh->setContentsMargins(DesktopTheme::noMargins);
    bh->addWidget(new Spinner(18));
    progress_ = plainLabel(QString());
    progress_->setObjectName(QStringLiteral("phProgress"));
    bh->addWidget(progress_);
    printerPart_ = new QWidget;
    auto* ph = new QHBoxLayout(printerPart_);
    ph->setContentsMargins(DesktopTheme::noMargins);
    ph->addWidget(plainLabel(t.text("phPrinter")));
    printer_ = new QComboBox;
    // The box is sized by a fixed minimum of 12 characters and not by its longest entry, so a long
    // printer name cannot force the action bar wider.
    printer_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    printer_->setMinimumContentsLength(12);
    // activated is emitted only when the user picks an entry, so refilling the box in
    // renderPrinters() does not come back here as a choice.
    connect(printer_, &QComboBox::activated, this, [this](int i) {
        if (deps_.pos && i >= 0) deps_.pos->selectPrinter(printer_->itemText(i));
    });
    ph->addWidget(printer_, 1);
    refreshPrinters_ = new QToolButton;
    refreshPrinters_->setObjectName(QStringLiteral("phRefreshPrinters"));
    refreshPrinters_->setText(QStringLiteral("refresh"));
    refreshPrinters_->setFont(AppIcons::font(18));
    refreshPrinters_->setToolTip(t.text("phRefreshPrinters"));
    refreshPrinters_->setAutoRaise(true);
    connect(refreshPrinters_, &QToolButton::clicked, this, [this] {
        if (deps_.pos) detach(deps_.pos->refreshPrinters(), QStringLiteral("PrintHistory printers"));
    });
    ph->addWidget(refreshPrinters_);
    detail_.printPos = new QPushButton(t.text("phPrintPos"));
    detail_.printPos->setObjectName(QStringLiteral("phPrintPos"));
    connect(detail_.printPos, &QPushButton::clicked, this,
            [this] { detach(printPos(), QStringLiteral("PrintHistory print")); });
    detail_.savePdf = new QPushButton(t.text("phSavePdf"));
    detail_.savePdf->setObjectName(QStringLiteral("phSavePdf"));
    detail_.savePdf->setProperty("kind", QStringLiteral("secondary"));
    connect(detail_.savePdf, &QPushButton::clicked, this,
            [this] { detach(savePdf(), QStringLiteral("PrintHistory PDF")); });
    v->addWidget(actionBar_);
    // Until this call the busy part, the printer part and the two buttons have no parent; adding
    // them to the grid makes them children of the action bar. The bar is not visible yet, so they
    // start out on one line.
    layoutActionBar();
    return pane;
}

// Moves the same four widgets between a one-line and a two-line grid. A bar that is not visible
// counts as wide, since its width means nothing yet; once visible, 640 pixels gives one line and
// 639 gives two.
void PrintHistoryDesktopView::layoutActionBar() {
    const bool wide = actionBar_->width() >= 640 || !actionBar_->isVisible();
    // Resizing calls this often, so nothing is moved while the mode stays the same. The count
    // check lets the very first call through, when the grid is empty although wide_ already starts
    // as true.
    if (actionGrid_->count() > 0 && wide == wide_) return;
    wide_ = wide;
    // Each widget is taken out first because its cell differs between the modes. On the first call
    // none is in the grid yet, and removing them then does nothing.
    for (QWidget* w :
         {busyPart_, printerPart_, static_cast<QWidget*>(detail_.printPos), static_cast<QWidget*>(detail_.savePdf)})
        actionGrid_->removeWidget(w);
    if (wide) {
        // One line: the printer part takes the free width, the buttons at the end.
        actionGrid_->addWidget(busyPart_, 0, 0);
        actionGrid_->addWidget(printerPart_, 0, 1);
        actionGrid_->addWidget(detail_.printPos, 0, 2);
        actionGrid_->addWidget(detail_.savePdf, 0, 3);
        actionGrid_->setColumnStretch(1, 1);
        actionGrid_->setColumnStretch(0, 0);
    } else {
        // The printer part on its own line, the buttons below it at the end.
        actionGrid_->addWidget(busyPart_, 0, 0);
        // Spans columns 1 to 3, so the printer part reaches over both buttons, which sit in
        // columns 2 and 3 of the next row.
        actionGrid_->addWidget(printerPart_, 0, 1, 1, 3);
        actionGrid_->addWidget(detail_.printPos, 1, 2);
        actionGrid_->addWidget(detail_.savePdf, 1, 3);
        actionGrid_->setColumnStretch(1, 1);
    }
}

// The bar's width also follows from the list pane's, so the panel's own resizeEvent() can run
// before the bar has its new size. Watching the bar's Resize catches the final width. The event is
// only observed and still reaches the bar.
bool PrintHistoryDesktopView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == actionBar_ && event->type() == QEvent::Resize) layoutActionBar();
    return QWidget::eventFilter(watched, event);
}

void PrintHistoryDesktopView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The list gets 38 percent of the width within 300 to 440 pixels: a panel of 1000 gives 380,
    // one of 700 would give 266 and is raised to 300, one of 1200 would give 456 and is cut to
    // 440.
    const int w = std::clamp(int(width() * 0.38), 300, 440);
    listPane_->setFixedWidth(w);
    layoutActionBar();
}

void PrintHistoryDesktopView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutActionBar();
    // Only the first show loads; hiding and showing the panel again keeps the job that is open.
    // The flag is set before the queued call runs, so a second show in between does not queue
    // another load.
    if (loaded_) return;
    loaded_ = true;
    // After the first frame.
    QPointer<PrintHistoryDesktopView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            detach(self->load(), QStringLiteral("PrintHistory load"));
            // The printer list belongs to the shared queue object, so it is fetched only if nobody
            // has loaded it and no refresh is under way.
            if (self->deps_.pos && !self->deps_.pos->printersLoaded() && !self->deps_.pos->refreshing())
                detach(self->deps_.pos->refreshPrinters(), QStringLiteral("PrintHistory printers"));
        },
        Qt::QueuedConnection);
}

// The open job is closed first, so the right side goes back to the placeholder while the list is
// read again.
QCoro::Task<> PrintHistoryDesktopView::load() {
    deps_.history->closeDetail();
    co_await openPrintHistory(deps_);
}

void PrintHistoryDesktopView::openRow(int row) {
    // Guards against a row that is gone or was never there, such as -1 from an invalid index,
    // before job() is asked for it.
    if (row < 0 || row >= list_.jobModel->rowCount()) return;
    detach(deps_.history->openDetail(list_.jobModel->job(row)), QStringLiteral("PrintHistory detail"));
}

// Takes all it shows from the view model, so it can run at any time and as often as needed once
// the widgets exist.
void PrintHistoryDesktopView::render() {
    const AppLocalizations& t = AppLocalizations::current();
    PrintHistoryViewModel& vm = *deps_.history;
    refresh_->setEnabled(!vm.loading());
    // Chip i stands for kFilterChips[i], so the chips have to be in the same order as that array.
    for (int i = 0; i < list_.chips.size(); ++i) {
        const bool chosen = print_history_items::kFilterChips[i] == vm.filter();
        list_.chips[i]->setChecked(chosen);
        // The chosen chip filled, the others outlined.
        const QString kind = chosen ? QString() : QStringLiteral("secondary");
        // A style sheet does not look at a changed property by itself, so the chip is unpolished
        // and polished again, but only on a real change. A chip without the property reads as an
        // empty string and so already matches the chosen look.
        if (list_.chips[i]->property("kind").toString() != kind) {
            list_.chips[i]->setProperty("kind", kind);
            list_.chips[i]->style()->unpolish(list_.chips[i]);
            list_.chips[i]->style()->polish(list_.chips[i]);
        }
    }
    list_.readFailed->setVisible(vm.readFailed());
    list_.jobModel->reload();
    // While loading with no rows yet, the list page stays up so that its footer can show the
    // spinner; the empty text appears only once loading has ended with nothing visible.
    const bool showList = !vm.visible().isEmpty() || vm.loading();
    listStack_->setCurrentIndex(showList ? 0 : 1);
    // Tells an empty history from a filter that hides everything: with 5 jobs loaded and none
    // matching, the text is phNoMatch.
    list_.emptyText->setText(vm.jobs().isEmpty() ? t.text("phNoJobs") : t.text("phNoMatch"));
    footerSpinner_->setVisible(vm.loading());
    list_.loadMore->setVisible(!vm.loading() && vm.hasMore());
    footer_->setVisible(vm.loading() || vm.hasMore());

    const auto& job = vm.openJob();
    rightStack_->setCurrentIndex(job ? 1 : 0);
    detail_.lines->render(t, job ? &*job : nullptr, job.has_value(), true);
    detail_.codeModel->reload();
    busyPart_->setVisible(vm.busy());
    progress_->setText(QString::number(vm.progressDone()) + QStringLiteral(" / ") +
                       QString::number(vm.progressTotal()));
    renderPrinters();
}

void PrintHistoryDesktopView::renderPrinters() {
    PrintHistoryViewModel& vm = *deps_.history;
    const QStringList names = deps_.pos ? deps_.pos->printers() : QStringList();
    const std::optional<QString> chosen = deps_.pos ? deps_.pos->selectedPrinter() : std::nullopt;
    // A selected printer that is missing from the current list counts as not chosen: the box then
    // shows no entry and the object name ends in "-". With printers A and B and B selected, the
    // name is "phPrinter:A|B:B".
    const bool known = chosen && names.contains(*chosen);
    // The key follows the list and the choice.
    printer_->setObjectName(QStringLiteral("phPrinter:") + names.join(QLatin1Char('|')) + QLatin1Char(':') +
                            (known ? *chosen : QStringLiteral("-")));
    {
        // Clearing, filling and setting the index would each report index changes, so the box
        // stays silent until it is complete.
        const QSignalBlocker block(printer_);
        printer_->clear();
        printer_->addItems(names);
        printer_->setCurrentIndex(known ? int(names.indexOf(*chosen)) : -1);
    }
    const bool queuePrinting = deps_.pos && deps_.pos->running();
    printer_->setEnabled(!vm.busy() && !queuePrinting);
    refreshPrinters_->setEnabled(!(deps_.pos && deps_.pos->refreshing()));
    const bool anyTicked = !vm.ticked().isEmpty();
    detail_.printPos->setEnabled(anyTicked && !vm.busy() && !queuePrinting);
    // Unlike printing, saving a PDF does not need the printer, so a running print queue leaves
    // this button enabled.
    detail_.savePdf->setEnabled(anyTicked && !vm.busy());
}

// One branch awaited at a time: a conditional inside co_await may start both
// of its tasks, which would show the dialog beside the hook.
QCoro::Task<bool> PrintHistoryDesktopView::askReprint(int already) {
    // The hook is called for a count of 0 as well; only the dialog path answers yes by itself in
    // that case.
    if (deps_.confirmReprint) co_return co_await deps_.confirmReprint(this, already);
    co_return co_await confirmReprintDialog(this, already);
}

QCoro::Task<> PrintHistoryDesktopView::printPos() {
    QPointer<PrintHistoryDesktopView> self(this);
    const AppLocalizations& t = AppLocalizations::current();
    // Taken before the question and kept for the whole run, so picking another printer while the
    // dialog is open does not redirect this print.
    const auto sender = deps_.pos ? deps_.pos->historySender() : std::nullopt;
    if (!sender) {
        showAppToast(this, t.text("phChoosePrinter"));
        co_return;
    }
    const int already = deps_.history->tickedAlreadyPrinted();
    const bool yes = co_await askReprint(already);
    // The widget may have been destroyed while the question was open, and its members with it, so
    // self is tested before deps_ is used again.
    if (!self || !yes) co_return;
    const std::pair<PosSlipSpec, bool> slip = deps_.pos->slip();
    if (!self) co_return;
    const HistoryReprintFor to = historyReprintFor(deps_, QStringLiteral("Admin"));
    PrintHistoryViewModel::SlipPrintingFor slips = historySlips(slip.first, slip.second, to.shopName);
    const HistoryActionResult result =
        co_await deps_.history->printPos(sender->printerName, sender->send, to.shopId, slips, to.member);
    if (!self) co_return;
    showAppToast(this, historyResultText(AppLocalizations::current(), result));
}

QCoro::Task<> PrintHistoryDesktopView::savePdf() {
    QPointer<PrintHistoryDesktopView> self(this);
    const int already = deps_.history->tickedAlreadyPrinted();
    const bool yes = co_await askReprint(already);
    if (!self || !yes) co_return;
    const HistoryReprintFor to = historyReprintFor(deps_, QStringLiteral("Admin"));
    VoucherCardSettings* cards = deps_.cards;
    if (!cards) co_return;
    // The settings have to be restored before the writer is made, because printHistoryPdfFolder()
    // reads the folder right then and the writer keeps that value.
    co_await cards->restorePdfSettings();
    if (!self) co_return;
    PrintHistoryViewModel::PdfWriter writer = historyPdfWriter(cards, to.shopName, printHistoryPdfFolder(cards));
    const HistoryActionResult result = co_await deps_.history->savePdf(to.shopId, to.member, writer);
    if (!self) co_return;
    showAppToast(this, historyResultText(AppLocalizations::current(), result));
    // Without a file there is nothing to open, and the result's toast stands as the last word.
    if (!result.file) co_return;
    const bool opened =
        deps_.openFile ? deps_.openFile(*result.file) : openWithSystem(QUrl::fromLocalFile(*result.file));
    // The second toast replaces the result's, and still names where the file is.
    if (!opened) showAppToast(this, AppLocalizations::current().format("phPdfNotOpened", {*result.file}));
}

} // namespace qm
