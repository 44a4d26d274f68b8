/*
 * Shows the print history as a stack of pages: the list of jobs, and on top of it the page of one
 * job with its codes and the print and PDF buttons. Both pages work on one shared view model and
 * redraw themselves from it whenever it signals a change. Opening finds or makes the page stack
 * and pushes the list; a click on a row pushes the job's page, and its back button pops it.
 * Reading starts with a page's first show. Printing and saving are coroutines that can outlive
 * their page, so they check after their waits that it still exists.
 */
#include "features/printer/view/print_history_view.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/utils/async.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/printer/print_history_labels.h"
#include "features/printer/widgets/print_history_items.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/viewmodel/printer_view_model.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace print_history_narrow_detail {
namespace {

// Builds the coloured title bar of both pages. An empty `back` leaves the back button out, and
// `titleLabel`, when given, receives the label so that the page can set its text later. The back
// connection has the bar as its context and ends with it.
QWidget* appBar(const QString& title, QLabel** titleLabel, QList<QWidget*> actions, std::function<void()> back) {
    auto* bar = new QWidget;
    // A plain QWidget does not fill itself with its palette's window colour unless this is set;
    // without it the accent background would be missing.
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, DesktopTheme::accent);
    pal.setColor(QPalette::WindowText, DesktopTheme::onAccent);
    pal.setColor(QPalette::ButtonText, DesktopTheme::onAccent);
    bar->setPalette(pal);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS, DesktopTheme::spaceS);
    if (back) {
        auto* b = new QToolButton;
        b->setObjectName(QStringLiteral("phBack"));
        b->setText(QStringLiteral("←"));
        b->setAutoRaise(true);
        QObject::connect(b, &QToolButton::clicked, bar, back);
        h->addWidget(b);
    }
    auto* t = plainLabel(title);
    QFont f = t->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    t->setFont(f);
    // The label's own width is ignored, so a long title cannot force the page wider than the
    // screen; the stretch factor then gives it the space left over.
    t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(t, 1);
    for (QWidget* a : actions) h->addWidget(a);
    if (titleLabel) *titleLabel = t;
    return bar;
}

// A range of 0 to 0 makes QProgressBar show an endless busy movement instead of a percentage. The
// small form has a fixed size to sit within a row; the wide one fixes only its height and
// stretches with the page.
QProgressBar* spinner(bool wide = false) {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    if (!wide)
        bar->setFixedSize(24, 6);
    else
        bar->setFixedHeight(4);
    return bar;
}

void snack(QWidget* context, const QString& text, bool failure) {
    SnackBarOptions options;
    options.backgroundColor = failure ? DesktopTheme::error : DesktopTheme::success;
    showFloatingSnackBar(context, text, options);
}

} // namespace
} // namespace print_history_narrow_detail

using namespace print_history_narrow_detail;

// addWidget makes the stack the page's parent, so a pushed page is owned by the stack from here
// on.
void NarrowPageStack::push(QWidget* page) {
    addWidget(page);
    setCurrentWidget(page);
}

// The bottom page stays, so popping a stack of one does nothing. removeWidget does not delete the
// page, and the deletion is deferred because pop() is called from the click of a button on that
// very page.
void NarrowPageStack::pop() {
    if (count() <= 1) return;
    QWidget* top = widget(count() - 1);
    removeWidget(top);
    top->deleteLater();
    setCurrentIndex(count() - 1);
}

QCoro::Task<std::optional<bool>> showReprintConfirm(QWidget* context, int count) {
    return print_history_items::askReprint(context, count, true);
}

// ---- list page ----

PrintHistoryView::PrintHistoryView(PrintHistoryNarrowDeps deps, NarrowPageStack* stack, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), stack_(stack) {
    setObjectName(QStringLiteral("printHistoryView"));
    const AppLocalizations& t = AppLocalizations::current();
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("phRefresh"));
    refresh_->setText(QStringLiteral("⟳"));
    refresh_->setToolTip(t.text("phRefresh"));
    refresh_->setAutoRaise(true);
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(load(), QStringLiteral("PrintHistory load")); });
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->setSpacing(DesktopTheme::spaceNone);
    // The list is the first page, so it gets no back button.
    v->addWidget(appBar(t.text("phTitle"), nullptr, {refresh_}, nullptr));

    // The callback redraws at once, so chips and rows follow the click. It reaches widgets that
    // are made further down, so it must not run before the constructor is through.
    v->addWidget(print_history_items::filterChipRow(
        t, QMargins(8, 8, 8, 4), this,
        [this](PrintHistoryFilter filter) {
            deps_.history->setFilter(filter);
            render();
        },
        &list_.chips));
    list_.readFailed = print_history_items::readFailedLine(t, QMargins(8, 0, 8, 4));
    v->addWidget(list_.readFailed);
    v->addSpacing(8);
    list_.emptyText = print_history_items::emptyLine();
    v->addWidget(list_.emptyText);
    list_.jobModel = new PrintJobListModel(*deps_.history, this);
    list_.jobs = print_history_items::jobListView(*deps_.history, list_.jobModel, true);
    connect(list_.jobs, &QListView::clicked, this, [this](const QModelIndex& i) { openRow(i.row()); });
    v->addWidget(list_.jobs, 1);
    // Unlike the desktop list, the footer follows the empty text too.
    auto* footer = new QWidget;
    auto* fh = new QHBoxLayout(footer);
    fh->addStretch(1);
    spinner_ = spinner();
    fh->addWidget(spinner_);
    list_.loadMore = print_history_items::loadMoreButton(t, *deps_.history);
    list_.loadMore->setFlat(true);
    fh->addWidget(list_.loadMore);
    fh->addStretch(1);
    v->addWidget(footer);
    // The loop takes the signals' addresses as one list, so they must share one signature.
    // render() reads the whole state anew, so it does not matter which of them fired or in what
    // order.
    for (auto signal : {&PrintHistoryViewModel::rowsChanged, &PrintHistoryViewModel::busyChanged,
                        &PrintHistoryViewModel::errorChanged})
        connect(deps_.history, signal, this, &PrintHistoryView::render);
    // Sets the first visibility and texts, as no signal has come yet.
    render();
}

// Loads on the first show only. Coming back from a job's page shows this one again, but `loaded_`
// keeps that from reading the history anew. The load is queued so that it starts after the show
// event is done, and the pointer covers a page deleted in between.
void PrintHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loaded_) return;
    loaded_ = true;
    QPointer<PrintHistoryView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) detach(self->load(), QStringLiteral("PrintHistory load"));
        },
        Qt::QueuedConnection);
}

// Shared by the first show and the refresh button. A page that is hidden when the load starts
// reads nothing.
QCoro::Task<> PrintHistoryView::load() {
    if (!isVisible()) co_return;
    co_await openPrintHistory(deps_);
}

// Rows outside the model are ignored, because job() reads the list without a check of its own. The
// new page gets its own copy of the job, which stays as it is when the list is reloaded.
void PrintHistoryView::openRow(int row) {
    if (row < 0 || row >= list_.jobModel->rowCount() || !stack_) return;
    stack_->push(new PrintJobDetailView(deps_, list_.jobModel->job(row), stack_));
}

// Puts the view model's present state into the widgets. It changes nothing in the view model
// itself, so it can run any number of times.
void PrintHistoryView::render() {
    const AppLocalizations& t = AppLocalizations::current();
    PrintHistoryViewModel& vm = *deps_.history;
    refresh_->setEnabled(!vm.loading());
    // Chips and filters are matched by index, so the chips must be in the order of `kFilterChips`.
    for (int i = 0; i < list_.chips.size(); ++i)
        list_.chips[i]->setChecked(print_history_items::kFilterChips[i] == vm.filter());
    list_.readFailed->setVisible(vm.readFailed());
    // The empty text waits until loading is over, so that it does not show while rows may still
    // arrive.
    const bool empty = vm.visible().isEmpty() && !vm.loading();
    list_.emptyText->setVisible(empty);
    // Tells an empty history from a filter that hides everything: with 12 jobs loaded and none
    // matching, the text is "phNoMatch".
    list_.emptyText->setText(vm.jobs().isEmpty() ? t.text("phNoJobs") : t.text("phNoMatch"));
    list_.jobModel->reload();
    spinner_->setVisible(vm.loading());
    // The button and the spinner take turns: while loading, only the spinner shows, and afterwards
    // the button shows if there is more to read.
    list_.loadMore->setVisible(!vm.loading() && vm.hasMore());
}

// Looks for a page stack from the context widget upwards, the widget itself included, and takes
// the nearest. The task does not end when the page appears but when it is destroyed, so a caller
// that awaits it waits until the history is closed.
QCoro::Task<> PrintHistoryView::open(QWidget* context, PrintHistoryNarrowDeps deps) {
    NarrowPageStack* stack = nullptr;
    for (QWidget* w = context; w && !stack; w = w->parentWidget()) stack = qobject_cast<NarrowPageStack*>(w);
    QPointer<QWidget> window;
    if (!stack) {
        // No page stack here: the pages get a phone-style window of their own.
        stack = new NarrowPageStack;
        auto* frame = new DesktopPhoneFrame(stack);
        // The window has to delete itself on close, since the wait at the end is for the page's
        // destruction, not for its hiding.
        frame->setAttribute(Qt::WA_DeleteOnClose);
        frame->setWindowTitle(AppLocalizations::current().text("phTitle"));
        frame->resize(DesktopPhoneFrame::kWidth + 40, 720);
        window = frame;
    }
    auto* page = new PrintHistoryView(std::move(deps), stack);
    QPointer<PrintHistoryView> guard(page);
    stack->push(page);
    // Shown after the push, so the window opens with its page already in place.
    if (window) window->show();
    co_await qCoro(page, &QObject::destroyed);
}

// ---- job page ----

PrintJobDetailView::PrintJobDetailView(PrintHistoryNarrowDeps deps, PrintJob job, NarrowPageStack* stack,
                                       QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), job_(std::move(job)), stack_(stack) {
    setObjectName(QStringLiteral("printJobDetailView"));
    const AppLocalizations& t = AppLocalizations::current();
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(DesktopTheme::noMargins);
    v->setSpacing(DesktopTheme::spaceXs);
    // The button's callback holds a guarded pointer to the stack, so a click after the stack is
    // gone does nothing.
    QPointer<NarrowPageStack> s = stack_;
    // The title starts empty; render() fills it through `title_` with the job's kind and time.
    v->addWidget(appBar(QString(), &title_, {}, [s] {
        if (s) s->pop();
    }));
    auto* content = new QWidget;
    auto* c = new QVBoxLayout(content);
    c->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceS);
    detail_.lines =
        std::make_unique<PrintJobDetailLines>(t, PrintJobDetailLines::Look::narrow, *deps_.history, spinner(), c);
    v->addWidget(content);
    detail_.codes = new QListView;
    detail_.codes->setObjectName(QStringLiteral("phCodes"));
    detail_.codes->setFrameShape(QFrame::NoFrame);
    detail_.codeModel = new HistoryCodeListModel(*deps_.history, this);
    // The view model has one open job for every page. Until it has switched to this page's job,
    // the list stays empty instead of showing another job's codes.
    detail_.codeModel->showOnlyJob(job_.id);
    detail_.codes->setModel(detail_.codeModel);
    detail_.codes->setItemDelegate(new PrintHistoryRowDelegate(*deps_.history, true, detail_.codes));
    // An item view receives its mouse events on the viewport, so the filter has to be installed
    // there and not on the list.
    detail_.codes->viewport()->installEventFilter(new HistoryCodeTapToggle(detail_.codes, detail_.codeModel));
    v->addWidget(detail_.codes, 1);
    busy_ = spinner(true);
    v->addWidget(busy_);
    auto* buttons = new QWidget;
    auto* bh = new QHBoxLayout(buttons);
    bh->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceS, DesktopTheme::spaceM, DesktopTheme::spaceM);
    detail_.printPos = new QPushButton(QStringLiteral("🖨 ") + t.text("phPrintPos"));
    detail_.printPos->setObjectName(QStringLiteral("phPrintPos"));
    detail_.printPos->setDefault(true);
    connect(detail_.printPos, &QPushButton::clicked, this,
            [this] { detach(printPos(), QStringLiteral("PrintHistory print")); });
    detail_.savePdf = new QPushButton(t.text("phSavePdf"));
    detail_.savePdf->setObjectName(QStringLiteral("phSavePdf"));
    connect(detail_.savePdf, &QPushButton::clicked, this,
            [this] { detach(savePdf(), QStringLiteral("PrintHistory PDF")); });
    bh->addWidget(detail_.printPos, 1);
    bh->addWidget(detail_.savePdf, 1);
    v->addWidget(buttons);
    // Progress is listened to as well, so the page redraws while a print run is under way.
    for (auto signal : {&PrintHistoryViewModel::jobChanged, &PrintHistoryViewModel::busyChanged,
                        &PrintHistoryViewModel::errorChanged, &PrintHistoryViewModel::progressChanged})
        connect(deps_.history, signal, this, &PrintJobDetailView::render);
    render();
}

// Defined here, where PrintJobDetailLines is a complete type; the unique_ptr that holds it needs
// that to delete it.
PrintJobDetailView::~PrintJobDetailView() = default;

// Compares by id, as the view model's job and the copy kept here are separate objects.
bool PrintJobDetailView::showsViewModelsJob() const {
    const auto& open = deps_.history->openJob();
    return open && open->id == job_.id;
}

// Prefers the view model's job, which has the newer state, and falls back to the copy the page was
// opened with. Use the reference at once, as render() does, and do not keep it across a wait: the
// open job may change meanwhile.
const PrintJob& PrintJobDetailView::shownJob() const { return showsViewModelsJob() ? *deps_.history->openJob() : job_; }

// Asks for the job's details once, on the first show, and queued like the list's first load. A
// page already hidden again by then does not ask, so it does not replace the open job.
void PrintJobDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (opened_) return;
    opened_ = true;
    QPointer<PrintJobDetailView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->isVisible())
                detach(self->deps_.history->openDetail(self->job_), QStringLiteral("PrintHistory detail"));
        },
        Qt::QueuedConnection);
}

void PrintJobDetailView::render() {
    const AppLocalizations& t = AppLocalizations::current();
    PrintHistoryViewModel& vm = *deps_.history;
    const PrintJob& job = shownJob();
    const bool mine = showsViewModelsJob();
    title_->setText(printJobKindLabel(job.kind) + QStringLiteral(" · ") + printJobWhen(job.createdAt, t.localeName()));
    // Returns the number of ticked codes, which decides below whether there is anything to print
    // or save.
    const int ticked = detail_.lines->render(t, &job, mine, mine);
    detail_.codeModel->reload();
    // The bar moves only for work while this page's job is the open one. The buttons are stricter:
    // they are off during any work of the view model, as it is shared.
    busy_->setVisible(mine && vm.busy());
    detail_.printPos->setEnabled(ticked > 0 && !vm.busy());
    detail_.savePdf->setEnabled(ticked > 0 && !vm.busy());
}

// One branch awaited at a time: a conditional inside co_await may start both
// of its tasks, which would show the dialog beside the hook.
QCoro::Task<std::optional<bool>> PrintJobDetailView::askReprint(int already) {
    if (deps_.confirmReprint) co_return co_await deps_.confirmReprint(this, already);
    co_return co_await showReprintConfirm(this, already);
}

QCoro::Task<> PrintJobDetailView::printPos() {
    QPointer<PrintJobDetailView> self(this);
    const AppLocalizations& t = AppLocalizations::current();
    PrinterViewModel* printer = deps_.printer;
    // Checked before the reprint question, so nobody confirms a print that has no printer to go
    // to.
    if (!printer || !printer->chosenDevice()) {
        snack(this, t.text("phChoosePrinterScreen"), true);
        co_return;
    }
    const int already = deps_.history->tickedAlreadyPrinted();
    std::optional<bool> yes = true;
    if (already >= 1) yes = co_await askReprint(already);
    // The answer starts as yes, so with no code printed before there is no question. A "no" and a
    // dialog closed without an answer both stop here. `self` is tested first, because the page may
    // have gone while the question was open.
    if (!self || yes != std::optional<bool>(true)) co_return;
    const HistoryReprintFor to = historyReprintFor(deps_, QStringLiteral("User"));
    PrintHistoryViewModel::SlipPrintingFor slips =
        historySlips(printer->slipSettings(), printer->cutAfterEach(), to.shopName);
    const HistoryActionResult result =
        co_await deps_.history->printPos(printer->chosenDevice()->name, printer->sender(), to.shopId, slips, to.member);
    if (!self) co_return;
    // The result text takes the language in force now, which may have changed during the run. An
    // error in the result gives the message its failure colour.
    snack(this, historyResultText(AppLocalizations::current(), result), result.error.has_value());
}

// Asks the same reprint question as printing, since codes put into a PDF are handed out again too.
// No printer is needed here.
QCoro::Task<> PrintJobDetailView::savePdf() {
    QPointer<PrintJobDetailView> self(this);
    const int already = deps_.history->tickedAlreadyPrinted();
    std::optional<bool> yes = true;
    if (already >= 1) yes = co_await askReprint(already);
    if (!self || yes != std::optional<bool>(true)) co_return;
    const HistoryReprintFor to = historyReprintFor(deps_, QStringLiteral("User"));
    VoucherCardSettings* cards = deps_.cards;
    if (!cards) co_return;
    // Has to finish before the writer is made from the same settings object, so that the PDF
    // follows the restored settings.
    co_await cards->restorePdfSettings();
    if (!self) co_return;
    PrintHistoryViewModel::PdfWriter writer = historyPdfWriter(cards, to.shopName);
    const HistoryActionResult result = co_await deps_.history->savePdf(to.shopId, to.member, writer);
    // Needed after this wait as well: the message is shown on the page, which may have been closed
    // while the file was written.
    if (!self) co_return;
    snack(this, historyResultText(AppLocalizations::current(), result), result.error.has_value());
}

} // namespace qm
