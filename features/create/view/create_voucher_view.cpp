/*
 * Builds the voucher creation screen and carries a batch from the form to the view model, the
 * print queue or the PDF settings. build() makes the widgets once, and refresh() then rewrites
 * them from the plans state, the view model and the view's own counts, rows and reseller, so
 * handlers change the data and call refresh() instead of editing widgets. The pickers, the
 * reseller loading and the submission are coroutines: the view can disappear while they wait, so
 * they hold a QPointer to it and test that before touching members again. addUsers() is the main
 * path: choose an output, confirm PDF settings if needed, submit, show the message, then print or
 * close. Optional callbacks in deps_ replace the built-in dialogs or are skipped when unset.
 */
#include "features/create/view/create_voucher_view.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/plan_access_pickers.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/vouchers/voucher_code_texts.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/scroll/down_scroll.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/toast/app_toast.h"
#include "features/create/widgets/create_form_parts.h"
#include "features/create/widgets/voucher_credit_line.h"
#include "features/plans/api/plan_choice.h"
#include "features/printer/api/pos_print_queue.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "l10n/app_localizations.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace create_screen_detail {
namespace {

// Text that does not parse as a number counts as 0, so sums and comparisons need no separate case
// for a bad field.
qint64 countOf(const QString& text) { return createFieldNumber(text).value_or(0); }

// "Error: " and the view model's error text (which may already carry it).
QLabel* mark(const QString& name) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setFixedWidth(20);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The result is also stored as the "ok" property, so the state can be read without comparing the
// symbol or its colour.
void setMark(QLabel* label, bool ok) {
    label->setText(ok ? QStringLiteral("✔") : QStringLiteral("✘"));
    label->setProperty("ok", ok);
    DesktopTheme::apply(label, DesktopTheme::Role::outcomeText,
                        {.colour = ok ? DesktopTheme::success : DesktopTheme::error});
}

// A field with its label above and an optional mark at its right end.
QWidget* fieldRow(const QString& label, QWidget* field, QLabel* fieldMark = nullptr) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXxs);
    col->addWidget(createTintedLabel(label, DesktopTheme::secondaryText));
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    if (fieldMark) row->addWidget(fieldMark);
    // The field and its mark get w as their parent only here, because row belongs to no widget
    // until it is added to col.
    col->addLayout(row);
    return w;
}

QPushButton* tileButton(const QString& name) {
    auto* b = new QPushButton;
    b->setObjectName(name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    DesktopTheme::apply(b, DesktopTheme::Role::optionButton);
    return b;
}

} // namespace
} // namespace create_screen_detail

// Asks for the output kind in a modal popup and returns the chosen text, or nullopt when the
// dialog is dismissed. exec() runs its own event loop, so this coroutine does not suspend while
// the dialog is open, and the dialog can live as a local.
QCoro::Task<std::optional<QString>> showOptionDialog(QWidget* context, QString preselected) {
    const auto& l10n = AppLocalizations::current();
    QDialog dialog(context, Qt::Popup | Qt::FramelessWindowHint);
    dialog.setObjectName(QStringLiteral("cvOptionDialog"));
    dialog.setModal(true);
    dialog.setMinimumWidth(250);
    dialog.setMaximumWidth(300);
    DesktopTheme::apply(&dialog, DesktopTheme::Role::optionDialog, {.name = QStringLiteral("cvOptionDialog")});
    auto* col = new QVBoxLayout(&dialog);
    auto* title = plainLabel(l10n.text("cvSelectOption"), QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::apply(title, DesktopTheme::Role::boldTitle);
    col->addWidget(title);
    auto* group = new QButtonGroup(&dialog);
    const QStringList choices{kOutputPdf, kOutputPos, kOutputVirtual};
    for (int i = 0; i < choices.size(); ++i) {
        auto* radio = new QRadioButton(choices.at(i));
        radio->setObjectName(QStringLiteral("cvOption:") + choices.at(i));
        radio->setChecked(choices.at(i) == preselected);
        // The button id is the index into choices, which lets the checked id be turned back into
        // the output text at the end. With a preselected value that matches no choice, no button
        // starts checked.
        group->addButton(radio, i);
        col->addWidget(radio);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(l10n.text("cvCancel"));
    cancel->setObjectName(QStringLiteral("cvOptionCancel"));
    auto* confirm = new QPushButton(l10n.text("cvConfirm"));
    confirm->setObjectName(QStringLiteral("cvOptionConfirm"));
    confirm->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    if (QWidget* window = context ? context->window() : nullptr) {
        // The size must be settled before the move, since the offset is half of it: a dialog of
        // 280 by 200 is placed 140 left of and 100 above the window's centre. Without a context
        // the position is left to Qt.
        dialog.adjustSize();
        dialog.move(window->mapToGlobal(window->rect().center()) - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    if (dialog.exec() != QDialog::Accepted) co_return std::nullopt;
    const int id = group->checkedId();
    // checkedId() is -1 when no radio button is checked, so confirming without a choice gives the
    // same result as cancelling.
    if (id < 0) co_return std::nullopt;
    co_return choices.at(id);
}

CreateVoucherView::CreateVoucherView(CreateVoucherScreenDeps deps, QWidget* parent)
    : CreateScreenBase(QStringLiteral("CreateVoucherView"), parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("createVoucherView"));
    // bind() gets the member, because the deps argument has already been moved from. build() comes
    // after that initialisation as it reads deps_ while creating the code fields.
    bind(deps_);
    build();
    follow();
}

CreateVoucherView::~CreateVoucherView() = default;

void CreateVoucherView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The veil is in no layout, so its size has to be set by hand each time the view changes size.
    // The test covers a resize that arrives before the veil exists.
    if (veil_) veil_->setGeometry(rect());
}

void CreateVoucherView::build() {
    const auto& l10n = AppLocalizations::current();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->setSpacing(DesktopTheme::spaceNone);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("cvTitleBar"));
    DesktopTheme::apply(bar, DesktopTheme::Role::accentTitleBar, {.name = QStringLiteral("cvTitleBar")});
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceSPlus, DesktopTheme::spaceS,
                               DesktopTheme::spaceSPlus);
    auto* title = plainLabel(l10n.text("cvTitle"), QString(), PlainLabelLook{.wrap = true});
    DesktopTheme::apply(title, DesktopTheme::Role::boldTitle, {.size = 18});
    barRow->addWidget(title, 1);
    print_ = new QToolButton;
    print_->setObjectName(QStringLiteral("cvPrintTab"));
    print_->setIcon(AppIcons::icon(QStringLiteral("print"), DesktopTheme::onAccent, QStyle::SP_FileDialogDetailedView));
    print_->setToolTip(l10n.text("cvPrint"));
    print_->setAutoRaise(true);
    connect(print_, &QToolButton::clicked, this, [this] {
        // Both callbacks are copied before finish(), because closing the screen may destroy this
        // view and deps_ with it. From there on only the local copies are used.
        auto askPrinterTab = deps_.askPrinterTab;
        auto openPrinter = deps_.openPrinter;
        finish();
        if (askPrinterTab) askPrinterTab();
        if (openPrinter) openPrinter();
    });
    barRow->addWidget(print_);
    outer->addWidget(bar);
    pages_ = new QStackedWidget;
    // The order of the two pages matters: refresh() and showsForm() take index 0 as the form and
    // index 1 as the page for no plans.
    pages_->addWidget(buildForm());
    pages_->addWidget(buildEmpty());
    outer->addWidget(pages_, 1);

    // A direct child of the view outside the outer layout, so that it can lie over the title bar
    // and the pages instead of taking up space beside them.
    veil_ = new QWidget(this);
    veil_->setObjectName(QStringLiteral("cvBusyVeil"));
    veil_->setAttribute(Qt::WA_StyledBackground);
    DesktopTheme::apply(veil_, DesktopTheme::Role::busyVeil, {.name = QStringLiteral("cvBusyVeil")});
    auto* veilCol = new QVBoxLayout(veil_);
    veilCol->addStretch(1);
    auto* spinner = new Spinner(32);
    spinner->setColor(Qt::white);
    veilCol->addWidget(spinner, 0, Qt::AlignHCenter);
    veilText_ = plainLabel(QString(), QString(), PlainLabelLook{.wrap = true});
    veilText_->setObjectName(QStringLiteral("cvBusyText"));
    veilText_->setAlignment(Qt::AlignCenter);
    DesktopTheme::apply(veilText_, DesktopTheme::Role::veilText);
    veilCol->addWidget(veilText_);
    veilCol->addStretch(1);
    veil_->hide();
}

// Creates the form's controls and connects them, leaving most of their contents to refresh().
// Extra plan rows are not made here: addRow() puts them into rowsBox_, which sits between the
// first plan and the add line.
QWidget* CreateVoucherView::buildForm() {
    using namespace create_screen_detail;
    const auto& l10n = AppLocalizations::current();
    auto* scroll = downScroll();
    scroll->setObjectName(QStringLiteral("cvForm"));
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL, DesktopTheme::spaceL);
    col->setSpacing(DesktopTheme::spaceSPlus);

    server_ = new QComboBox;
    server_->setObjectName(QStringLiteral("cvServer"));
    // activated fires only when the user picks an entry, unlike the index change signals, so
    // refilling the box in refresh() does not select a server again.
    connect(server_, &QComboBox::activated, this, [this](int i) { deps_.plans->selectServer(server_->itemText(i)); });
    serverMark_ = mark(QStringLiteral("cvServerMark"));
    col->addWidget(fieldRow(l10n.text("cvServer"), server_, serverMark_));

    length_ = new QLineEdit(QStringLiteral("6"));
    length_->setObjectName(QStringLiteral("cvLength"));
    length_->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(length_, &QLineEdit::textChanged, this, [this] { refresh(); });
    lengthMark_ = mark(QStringLiteral("cvLengthMark"));
    col->addWidget(fieldRow(l10n.text("cvLength"), length_, lengthMark_));

    // The code fields receive a way to ask whether a refresh is running, since refresh() also
    // updates them and their signals may fire during that time.
    code_ = std::make_unique<CreateCodeFields>(this, deps_.vm, [this] { return refreshing_; });
    auto* typeMark = mark(QStringLiteral("cvPasswordTypeMark"));
    // Set once to ok and left alone: refresh() updates the marks for server, length and plan but
    // not this one.
    setMark(typeMark, true);
    col->addWidget(fieldRow(l10n.text("cvPasswordType"), code_->passwordType, typeMark));
    code_->letterCaseRow = fieldRow(l10n.text("cvLetterCase"), code_->letterCase);
    col->addWidget(code_->letterCaseRow);
    col->addWidget(code_->avoid);
    col->addWidget(code_->avoidSub);
    col->addWidget(code_->mixedNote);

    planTile_ = tileButton(QStringLiteral("cvPlanTile"));
    // A slot cannot wait for a coroutine, so the task is handed to detach() with a name for it.
    // The other buttons that start a coroutine do the same.
    connect(planTile_, &QPushButton::clicked, this, [this] { detach(pickFirstRow(), QStringLiteral("cvPlanTile")); });
    planMark_ = mark(QStringLiteral("cvPlanMark"));
    col->addWidget(fieldRow(l10n.text("cvPlan"), planTile_, planMark_));
    rowsBox_ = new QVBoxLayout;
    rowsBox_->setSpacing(DesktopTheme::spaceSPlus);
    col->addLayout(rowsBox_);
    const CreateAddPlanLine addLine = createAddPlanLine(l10n);
    addPlan_ = addLine.add;
    total_ = addLine.total;
    connect(addPlan_, &QPushButton::clicked, this, [this] { detach(addRow(), QStringLiteral("cvAddPlan")); });
    col->addLayout(addLine.row);

    resellerBox_ = createResellerBox(this, [this](int i) {
        // Entries are offset by one from resellers_, as refresh() puts the "no reseller" line at
        // entry 0 and the first reseller at entry 1.
        reseller_ = resellerAtEntry(resellers_, i);
        refresh();
    });
    // Reseller entries include a summary and can be long. This policy sizes the box from its
    // minimum contents length, so a long entry does not force the form wider.
    resellerBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    resellerRow_ = fieldRow(l10n.text("cvReseller"), resellerBox_);
    col->addWidget(resellerRow_);
    addCreditLines(col);
    create_ = new QPushButton(l10n.text("cvCreate"));
    create_->setIcon(AppIcons::icon(QStringLiteral("confirmation_number"), DesktopTheme::text));
    create_->setObjectName(QStringLiteral("cvCreate"));
    create_->setMinimumHeight(44);
    connect(create_, &QPushButton::clicked, this, [this] { detach(addUsers(), QStringLiteral("cvCreate")); });
    col->addWidget(create_);
    col->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

// Builds the page shown when loading is over and there is no plan to create vouchers from. The
// explaining line starts empty because refresh() picks between two reasons for it.
QWidget* CreateVoucherView::buildEmpty() {
    using namespace create_screen_detail;
    const auto& l10n = AppLocalizations::current();
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("cvEmpty"));
    auto* col = new QVBoxLayout(w);
    col->addStretch(1);
    auto* icon = new QLabel;
    icon->setAlignment(Qt::AlignCenter);
    AppIcons::show(icon, QStringLiteral("wifi_off"), 64, DesktopTheme::warning, QStyle::SP_MessageBoxWarning);
    col->addWidget(icon);
    auto* head = plainLabel(l10n.text("cvNoPlansFound"), QString(), PlainLabelLook{.wrap = true});
    head->setAlignment(Qt::AlignCenter);
    DesktopTheme::apply(head, DesktopTheme::Role::sectionHead);
    col->addWidget(head);
    emptyLine_ = createTintedLabel(QString(), DesktopTheme::secondaryText);
    emptyLine_->setObjectName(QStringLiteral("cvEmptyLine"));
    emptyLine_->setAlignment(Qt::AlignCenter);
    col->addWidget(emptyLine_);
    createPlan_ = new QPushButton(l10n.text("cvCreatePlan"));
    createPlan_->setIcon(AppIcons::icon(QStringLiteral("add"), DesktopTheme::text));
    createPlan_->setObjectName(QStringLiteral("cvCreatePlan"));
    connect(createPlan_, &QPushButton::clicked, this, [this] { detach(createPlan(), QStringLiteral("cvCreatePlan")); });
    col->addWidget(createPlan_, 0, Qt::AlignHCenter);
    col->addStretch(2);
    return w;
}

// Hands the view model the steps it needs to open the screen. They are callbacks that may run
// after the view has gone, so each one tests self, and creatable answers with an empty list in
// that case.
QCoro::Task<> CreateVoucherView::open() {
    QPointer<CreateVoucherView> self(this);
    opened_ = true;
    CreateScreenOpening steps;
    steps.screen = this;
    steps.plans = deps_.plans;
    steps.creatable = [self] { return self ? self->creatable() : QStringList(); };
    steps.logoUnreadable = [self] {
        if (self) self->failureSnack(AppLocalizations::current().text("cvLogoUnreadable"));
    };
    steps.loaded = [self]() -> QCoro::Task<> {
        // The reseller list is loaded detached, so the opening does not wait for it. The reseller
        // row stays hidden until loadResellers() has filled the list and refreshed.
        if (self && self->deps_.loadResellers) detach(self->loadResellers(), QStringLiteral("CreateVoucherView"));
        co_return;
    };
    co_await deps_.vm->openScreen(std::move(steps));
    if (self) refresh();
}

// Needs deps_.loadResellers to be set, which open() checks before calling.
QCoro::Task<> CreateVoucherView::loadResellers() {
    QPointer<CreateVoucherView> self(this);
    auto list = co_await deps_.loadResellers();
    if (!self) co_return;
    resellers_ = list;
    // The earlier choice is dropped with the old list, so no reseller stays selected that the new
    // list might not contain.
    reseller_.reset();
    refresh();
}

std::optional<QString> CreateVoucherView::shownPlan() const { return shownPlanOf(*deps_.plans, creatable()); }

// Covers the extra rows only. Callers add the first tile's plan themselves, since it comes from
// the plans state and not from rows_.
QSet<QString> CreateVoucherView::extraPlans() const {
    QSet<QString> out;
    for (const auto& r : rows_) out.insert(r->plan);
    return out;
}

// Lists the plans a picker may offer for one line, in the order of creatable(), so that no plan is
// used twice. A null row stands for the first tile. The line's own plan stays on offer: with
// creatable plans A, B and C, A in the first tile and B in a row, the first tile may pick A or C
// and the row B or C.
QStringList CreateVoucherView::plansFree(const ExtraRow* row) const {
    QSet<QString> used;
    for (const auto& r : rows_)
        if (r.get() != row) used.insert(r->plan);
    if (row)
        if (const auto first = shownPlan()) used.insert(*first);
    QStringList out;
    for (const QString& p : creatable())
        if (!used.contains(p)) out << p;
    return out;
}

QString CreateVoucherView::tileValue(const std::optional<QString>& plan, const QString& count) const {
    if (!plan) return {};
    const qint64 n = create_screen_detail::countOf(count);
    // A count below 1 is left out, so the tile shows only the plan name until a usable count is
    // entered.
    if (n < 1) return *plan;
    return *plan + QStringLiteral(" · ") + AppLocalizations::current().format("cvNCodes", {QString::number(n)});
}

QString CreateVoucherView::firstTileValue() const { return tileValue(shownPlan(), firstCount_); }

// Returns empty text for an index out of range and also when the row's plan is no longer among the
// creatable ones. The row itself keeps its plan and count.
QString CreateVoucherView::rowTileValue(int index) const {
    if (index < 0 || index >= int(rows_.size())) return {};
    const auto& row = *rows_.at(index);
    return creatable().contains(row.plan) ? tileValue(row.plan, row.count) : QString();
}

// Adds the first count and those of the extra rows, with unreadable ones as 0: a first count of 10
// and one row of 5 give 15.
qint64 CreateVoucherView::totalCount() const {
    qint64 n = create_screen_detail::countOf(firstCount_);
    for (const auto& r : rows_) n += create_screen_detail::countOf(r->count);
    return n;
}

qint64 CreateVoucherView::batchCost() const {
    // The first line uses the selected name held in the plans state, which can be missing, while
    // the extra rows carry their own plan names.
    QList<FilledPlan> lines{{deps_.plans->state().selectedName, create_screen_detail::countOf(firstCount_)}};
    for (const auto& r : rows_) lines.push_back({r->plan, create_screen_detail::countOf(r->count)});
    return filledPlansCost(*deps_.plans, lines);
}

bool CreateVoucherView::creditBlocks() const {
    // Without an allowance callback the view model is given nullopt, and it makes the decision
    // either way.
    return deps_.vm->creditBlocks(deps_.allowance ? deps_.allowance() : std::nullopt, batchCost());
}

// Passes the counts line by line, first tile first, instead of their sum. Empty when no reseller
// is chosen.
QString CreateVoucherView::resellerHint() const {
    if (!reseller_) return {};
    QList<qint64> counts{create_screen_detail::countOf(firstCount_)};
    for (const auto& r : rows_) counts << create_screen_detail::countOf(r->count);
    return resellerHintFor(*reseller_, counts);
}

bool CreateVoucherView::showsForm() const { return pages_->currentIndex() == 0; }

// isHidden() reflects only the veil's own hide or show state. isVisible() would also be false
// while the view itself is not on screen.
bool CreateVoucherView::veiled() const { return !veil_->isHidden(); }

QString CreateVoucherView::veilText() const { return veilText_->text(); }

// Rewrites the whole screen from the current state, and can be called after a change of any kind.
// Calls that arrive while it runs, for example from signals of the widgets it is filling, return
// at once.
void CreateVoucherView::refresh() {
    using namespace create_screen_detail;
    if (refreshing_) return;
    // The flag is cleared on the last line, and there is no return in between. An early exit added
    // below would leave it set and turn later refreshes into no-ops.
    refreshing_ = true;
    const auto& l10n = AppLocalizations::current();
    const auto& state = deps_.plans->state();
    QPointer<CreateVoucherView> self(this);
    const QStringList plans = creatable();
    // The form page also stays up while plans are loading, so the page for no plans does not
    // appear before the answer is known.
    const bool form = state.isLoading || !plans.isEmpty();
    pages_->setCurrentIndex(form ? 0 : 1);
    print_->setVisible(form);
    // Two cases lead to the empty page: there are no plans at all, or there are some but none can
    // be used here. Only the first one offers the button for creating a plan.
    emptyLine_->setText(state.profileNames.isEmpty() ? l10n.text("cvNoPlans") : l10n.text("cvNoCreatable"));
    createPlan_->setVisible(state.profileNames.isEmpty());

    const auto server = followServer(this, deps_.plans);
    server_->clear();
    server_->addItems(state.servers);
    // -1 leaves the box without a selection when there is no server to show. indexOf() gives the
    // same value if the name is not in the list.
    server_->setCurrentIndex(server ? int(state.servers.indexOf(*server)) : -1);
    setMark(serverMark_, server.has_value());
    // A code length needs to be at least 2 for the ok mark: the initial 6 passes, while 1 or
    // unreadable text gets the cross.
    setMark(lengthMark_, createFieldNumber(length_->text()).value_or(0) >= 2);

    code_->refresh(*deps_.vm);

    const auto plan = followPlan(this, deps_.plans, plans);
    const QString value = tileValue(plan, firstCount_);
    planTile_->setText(value);
    planTile_->setToolTip(value);
    // Both parts are needed for the ok mark, so a chosen plan with a count of 0 still shows the
    // cross.
    setMark(planMark_, plan.has_value() && countOf(firstCount_) >= 1);
    refreshRows();

    resellerRow_->setVisible(!resellers_.isEmpty());
    resellerBox_->clear();
    resellerBox_->addItem(l10n.text("cvNoReseller"));
    for (const auto& r : resellers_) {
        const QString text = r.name + QStringLiteral("  •  ") + r.summary();
        resellerBox_->addItem(text);
        resellerBox_->setItemData(resellerBox_->count() - 1, text, Qt::ToolTipRole);
    }
    // Entry 0, "no reseller", is the fallback when the chosen id is not in the list. The reseller
    // is matched by id because the box has just been rebuilt; the one at position 2 in resellers_
    // selects entry 3.
    int resellerIndex = 0;
    if (reseller_)
        for (int i = 0; i < resellers_.size(); ++i)
            if (resellers_.at(i).id == reseller_->id) resellerIndex = i + 1;
    resellerBox_->setCurrentIndex(resellerIndex);
    hint_->setVisible(reseller_.has_value());
    hint_->setText(resellerHint());

    const auto allowance = deps_.allowance ? deps_.allowance() : std::nullopt;
    // The credit line needs both an allowance and sale tracking switched on in the view model.
    const bool credit = allowance && deps_.vm->saleTracking();
    credit_->setVisible(credit);
    if (credit)
        credit_->setValues(*allowance, batchCost(), [self] {
            if (self) detach(self->openOwnCredit(), QStringLiteral("voucherCreditLine"));
        });

    const bool busy = deps_.vm->busy() || state.isLoading;
    // Creation is blocked while work is running and also when the cost of the batch is refused by
    // creditBlocks(), so changing a plan or count can switch the button.
    create_->setEnabled(!busy && !creditBlocks());
    veil_->setVisible(busy);
    if (busy) {
        // The size is set again when the veil comes up, and raising it puts it above its sibling
        // widgets so that it covers them.
        veil_->setGeometry(rect());
        veil_->raise();
    }
    // A status from the view model takes precedence, and the general loading text fills in when
    // there is none.
    QString veil = deps_.vm->status().isEmpty() ? l10n.text("cvLoading") : deps_.vm->status();
    // A long batch: the vouchers made so far, of how many.
    if (deps_.vm->busy() && deps_.vm->makingOf() > 0)
        veil += QLatin1Char('\n') + l10n.format("cvMadeOf", {QString::number(deps_.vm->madeSoFar()),
                                                             QString::number(deps_.vm->makingOf())});
    veilText_->setText(veil);
    refreshing_ = false;
}

// Renumbers the extra rows after one was added or removed and updates their texts, the add button
// and the total. Object names hold the current row index, so they change when an earlier row goes.
void CreateVoucherView::refreshRows() {
    const auto& l10n = AppLocalizations::current();
    for (int i = 0; i < int(rows_.size()); ++i) {
        auto& row = *rows_.at(i);
        row.widget->setObjectName(QStringLiteral("cvPlanRow%1").arg(i));
        row.tile->setObjectName(QStringLiteral("cvPlanRowTile%1").arg(i));
        // The label keeps one fixed object name and is found by it. The remove button is looked up
        // by type instead, since its name changes with the index, which relies on the row having a
        // single QToolButton. The first plan tile is number 1, so extra row 0 is labelled as plan
        // 2.
        if (auto* label = row.widget->findChild<QLabel*>(QStringLiteral("cvPlanRowLabel")))
            label->setText(l10n.format("cvPlanN", {QString::number(i + 2)}));
        if (auto* remove = row.widget->findChild<QToolButton*>())
            remove->setObjectName(QStringLiteral("cvRemovePlan%1").arg(i));
        row.tile->setText(rowTileValue(i));
    }
    // A set counts a plan once even if it occurs twice. Adding is possible while plans are left
    // over: with three creatable plans and two used, 2 is less than 3 and the button is enabled.
    QSet<QString> used = extraPlans();
    if (const auto plan = shownPlan()) used.insert(*plan);
    addPlan_->setEnabled(used.size() < creatable().size());
    total_->setVisible(!rows_.empty());
    total_->setText(l10n.format("cvTotal", {QString::number(totalCount())}));
}

// One entry point for the plan and count pickers, using the injected picker if there is one.
// Callers treat an empty result as dismissed and change nothing.
QCoro::Task<std::optional<PlanCount>> CreateVoucherView::pick(std::optional<QString> plan, QStringList plans,
                                                              QString title, std::optional<qint64> count) {
    if (deps_.pickPlanCount) {
        auto result = co_await deps_.pickPlanCount(this, plan, plans, title, count);
        co_return result;
    }
    auto result = co_await showPlanCountPicker(this, plan, plans, title, count);
    co_return result;
}

// Changes the first tile, whose plan belongs to the plans state while its count belongs to this
// view.
QCoro::Task<> CreateVoucherView::pickFirstRow() {
    QPointer<CreateVoucherView> self(this);
    const auto shown = shownPlan();
    const auto count = createFieldNumber(firstCount_);
    const auto result = co_await pick(shown, plansFree(nullptr), AppLocalizations::current().text("cvPlan"), count);
    if (!self || !result) co_return;
    firstCount_ = QString::number(result->count);
    // Selecting a profile is another wait, so it is skipped if only the count changed, and self
    // has to be tested again after it.
    if (result->plan != shown) {
        co_await deps_.plans->selectProfile(result->plan);
        if (!self) co_return;
    }
    refresh();
}

QCoro::Task<> CreateVoucherView::addRow() {
    QPointer<CreateVoucherView> self(this);
    QSet<QString> used = extraPlans();
    if (const auto plan = shownPlan()) used.insert(*plan);
    QStringList free;
    for (const QString& p : creatable())
        if (!used.contains(p)) free << p;
    // The add button is disabled in this case too, but the check is needed here because
    // free.first() below requires a non-empty list.
    if (free.isEmpty()) co_return;
    // The new row comes after the first tile and the existing rows, so with one extra row present
    // it is titled plan 3.
    const QString title = AppLocalizations::current().format("cvPlanN", {QString::number(qsizetype(rows_.size()) + 2)});
    const auto result = co_await pick(free.first(), free, title, std::nullopt);
    if (!self || !result) co_return;
    const auto& l10n = AppLocalizations::current();
    // The row is built only after the picker returned a result, so a dismissed picker leaves
    // nothing behind. Its label and tile text stay blank until refreshRows() fills them in.
    auto row = std::make_unique<ExtraRow>();
    row->plan = result->plan;
    row->count = QString::number(result->count);
    row->widget = new QWidget;
    auto* col = new QVBoxLayout(row->widget);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceXxs);
    auto* label = createTintedLabel(QString(), DesktopTheme::secondaryText);
    label->setObjectName(QStringLiteral("cvPlanRowLabel"));
    col->addWidget(label);
    auto* line = new QHBoxLayout;
    row->tile = create_screen_detail::tileButton(QString());
    auto* remove = new QToolButton;
    remove->setText(QStringLiteral("✕"));
    remove->setToolTip(l10n.text("cvRemovePlan"));
    DesktopTheme::setTextColour(remove, DesktopTheme::error);
    line->addWidget(row->tile, 1);
    line->addWidget(remove);
    col->addLayout(line);
    // The handlers keep the row's address instead of its index, because indexes shift when an
    // earlier row is removed. The address stays the same as rows_ moves only the owning pointer.
    // It is compared but not dereferenced, and a row that is gone gives -1, which both handlers
    // handle.
    ExtraRow* raw = row.get();
    const auto indexOf = [this](const ExtraRow* r) {
        for (int i = 0; i < int(rows_.size()); ++i)
            if (rows_.at(i).get() == r) return i;
        return -1;
    };
    connect(row->tile, &QPushButton::clicked, this, [this, raw, indexOf] {
        const int i = indexOf(raw);
        if (i >= 0) detach(pickExtraRow(i), QStringLiteral("cvPlanRow"));
    });
    connect(remove, &QToolButton::clicked, this, [this, raw, indexOf] { removeRow(indexOf(raw)); });
    rowsBox_->addWidget(row->widget);
    rows_.push_back(std::move(row));
    refresh();
}

QCoro::Task<> CreateVoucherView::pickExtraRow(int index) {
    QPointer<CreateVoucherView> self(this);
    if (index < 0 || index >= int(rows_.size())) co_return;
    // After the wait this pointer is used only once it has been found in rows_ again. Reusing the
    // index could write the result into a different row if one had been removed meanwhile.
    ExtraRow* row = rows_.at(index).get();
    const QString title = AppLocalizations::current().format("cvPlanN", {QString::number(index + 2)});
    const auto result = co_await pick(row->plan, plansFree(row), title, createFieldNumber(row->count));
    if (!self || !result) co_return;
    // The row may have gone while the picker was open.
    for (const auto& r : rows_)
        if (r.get() == row) {
            row->plan = result->plan;
            row->count = QString::number(result->count);
            refresh();
            co_return;
        }
}

// Ignores indexes out of range, including the -1 of a failed lookup. The widget is dropped first,
// because erasing the entry destroys the ExtraRow that holds the pointer to it.
void CreateVoucherView::removeRow(int index) {
    if (index < 0 || index >= int(rows_.size())) return;
    dropPlanLineWidget(rows_.at(index)->widget);
    rows_.erase(rows_.begin() + index);
    refresh();
}

void CreateVoucherView::snack(const QString& text, bool green) {
    lastSnack_ = text;
    lastSnackHistory_ = false;
    SnackBarOptions options;
    if (green) options.backgroundColor = DesktopTheme::success;
    showFloatingSnackBar(this, text, options);
}

// Stays up for 8 seconds and can carry an action that opens the history. That action can outlive
// the view, so it tests self as well as the callback when it runs.
void CreateVoucherView::failureSnack(const QString& text, bool history) {
    lastSnack_ = text;
    lastSnackHistory_ = history;
    SnackBarOptions options;
    options.backgroundColor = DesktopTheme::error;
    options.duration = std::chrono::milliseconds(8000);
    if (history) {
        QPointer<CreateVoucherView> self(this);
        options.action = SnackBarAction{AppLocalizations::current().text("cvHistory"), [self] {
                                            if (self && self->deps_.openHistory)
                                                detach(self->deps_.openHistory(self), QStringLiteral("cvHistory"));
                                        }};
    }
    showFloatingSnackBar(this, text, options);
}

// closed_ is set before the callback, so it already holds while the screen is closing. The view
// may be gone afterwards, so callers must copy what they still need beforehand.
void CreateVoucherView::finish() {
    closed_ = true;
    if (deps_.close) deps_.close();
}

// Gathers everything that needs deps_ first, then closes the screen and prints from local copies,
// since the view may not exist after finish(). The batches, shop and creator are taken by value so
// that they last through the final wait.
QCoro::Task<> CreateVoucherView::toPrinter(QList<CreatedVoucherBatch> batches, QString shop, QString creator) {
    // The batches go to the print queue, which prints them after the screen closed.
    PosPrintQueue* printer = deps_.printer;
    const QList<UsbPlanBatch> queued = deps_.vm->printQueueBatches(*deps_.plans, batches);
    QList<std::pair<int, QString>> handed;
    for (const CreatedVoucherBatch& b : batches) handed.append({int(b.codes.size()), b.plan});
    if (deps_.askPrint) deps_.askPrint(handed);
    auto openPrinter = deps_.openPrinter;
    finish();
    if (openPrinter) openPrinter();
    // With no printer or nothing to queue, the screen has still been closed and only the printing
    // is skipped.
    if (printer && !queued.isEmpty()) co_await printer->printBatches(queued, shop, creator);
}

// Runs one creation from the choice of output to the result. Dismissing the output or PDF dialog
// ends it before anything is submitted, and the form keeps its input.
QCoro::Task<> CreateVoucherView::addUsers() {
    QPointer<CreateVoucherView> self(this);
    auto* vm = deps_.vm;
    const QString preselected = vm->output().value_or(kOutputPos);
    std::optional<QString> output;
    if (deps_.chooseOutput)
        output = co_await deps_.chooseOutput(this, preselected);
    else
        output = co_await showOptionDialog(this, preselected);
    if (!self || !output) co_return;
    // The choice is stored before the PDF settings are shown, so it stays selected in the view
    // model even if those are cancelled.
    vm->selectOption(*output);

    const auto& state = deps_.plans->state();
    if (*output == kOutputPdf) {
        PdfSettingsInputs in;
        in.vm = vm;
        in.plans << state.selectedName.value_or(QStringLiteral("UnknownPlan"));
        for (const auto& r : rows_) in.plans << r->plan;
        in.shopName = deps_.shopName ? deps_.shopName() : QString();
        // With a single plan, an unreadable count is passed as 1. With extra rows the sum is used,
        // where such a count adds 0.
        in.totalCodes = rows_.empty() ? createFieldNumber(firstCount_).value_or(1) : totalCount();
        in.codeLengthText = length_->text();
        // An injected clock takes the place of the system clock, and the time is converted to
        // local time for the settings.
        in.openedAt = (deps_.clock ? *deps_.clock : Clock::system()).now().toLocalTime();
        in.failure = [self](QString text) {
            if (self) self->failureSnack(text);
        };
        bool generate = false;
        if (deps_.pdfSettings)
            generate = co_await deps_.pdfSettings(this, in);
        else
            generate = co_await showPdfSettingsDialog(this, in);
        if (!self || !generate) co_return;
    }

    CreateForm form;
    form.screen = CreateScreen::narrow;
    form.plansRouter = deps_.plans->plansRouter();
    form.output = *output;
    form.codeLength = create_screen_detail::countOf(length_->text());
    signCreateForm(form, deps_, reseller_);
    form.count = create_screen_detail::countOf(firstCount_);
    for (const auto& r : rows_)
        form.morePlans.push_back({r->plan, fullNameOf(r->plan), create_screen_detail::countOf(r->count)});
    // The form is moved into the submission and must not be read after this. The view can go away
    // during the wait, in which case the outcome is not shown or printed from here.
    const CreateOutcome outcome = co_await vm->submit(std::move(form));
    if (!self) co_return;
    if (outcome.message) {
        if (outcome.success)
            snack(*outcome.message, true);
        else
            failureSnack(*outcome.message, outcome.offerHistory);
    }
    // Printing goes first because toPrinter() closes the screen itself, so finish() runs once. An
    // outcome that has nothing to print and is not done leaves the screen open with its input.
    // Nothing may touch the view after either call.
    if (!outcome.print.isEmpty())
        co_await toPrinter(outcome.print, outcome.shopName, outcome.creatorName);
    else if (outcome.done)
        finish();
}

// Does nothing without a member uid or without the callback. refresh() connects this to the credit
// line.
QCoro::Task<> CreateVoucherView::openOwnCredit() {
    const QString uid = deps_.memberUid ? deps_.memberUid() : QString();
    if (uid.isEmpty() || !deps_.openOwnCredit) co_return;
    co_await deps_.openOwnCredit(this);
}

QCoro::Task<> CreateVoucherView::createPlan() {
    QPointer<CreateVoucherView> self(this);
    if (deps_.openPlanEditor) co_await deps_.openPlanEditor(this);
    if (!self) co_return;
    // The plans are reloaded however the editor was left, and even when there is no editor, so a
    // plan saved there can move the screen from the empty page to the form.
    co_await deps_.plans->loadProfilesAndServers();
    if (self) refresh();
}

} // namespace qm
