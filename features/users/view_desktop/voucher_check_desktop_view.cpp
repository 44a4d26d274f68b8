/*
 * Looks up one voucher by its code, shows its details and offers the actions that the view model
 * permits. Searches and actions go to the model; its signals lead back to rebuild(), which picks
 * one of four stacked pages and builds the detail page anew from the model's current voucher. Each
 * action is a coroutine that asks the user first, then awaits the model and reports the outcome in
 * a toast. The view may be destroyed during a wait, so these flows keep a QPointer to it and test
 * that before they use its members again. The model is held by reference and must outlive the
 * view.
 */
#include "features/users/view_desktop/voucher_check_desktop_view.h"

#include "core/desktop/kit/breakpoint.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/desktop/theme/status_palette.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/toast/app_toast.h"
#include "features/users/model/limit_forms.h"
#include "features/users/model/voucher_check_labels.h"
#include "features/users/model/voucher_check_texts.h"
#include "features/users/view_desktop/limit_dialogs.h"
#include "features/users/viewmodel/voucher_check_view_model.h"
#include "features/vouchers/api/voucher_widgets.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace voucher_check_desktop_view_detail {
namespace {

// Asks for the current texts on each call and caches nothing, so code that resumes after a wait
// can simply call it again.
const AppLocalizations& l10n() { return AppLocalizations::current(); }

// The words compared here are the ones VoucherInfo::status() returns, matched exactly, case
// included. A word without a branch is shown as it comes.
QString statusLabel(const QString& status) {
    const auto& l = l10n();
    if (status == QLatin1String("Online")) return l.text("voucherCheckStatusOnline");
    if (status == QLatin1String("Disabled")) return l.text("voucherCheckStatusDisabled");
    if (status == QLatin1String("Used (offline)")) return l.text("voucherCheckStatusUsedOffline");
    return status;
}

// Matches on the same status words as statusLabel(), so a changed word has to be changed in both.
// A word with no branch gets dark blue.
QColor statusColour(const QString& status) {
    if (status == QLatin1String("Online")) return StatusPalette::green;
    if (status == QLatin1String("Expired")) return StatusPalette::red;
    if (status == QLatin1String("Disabled")) return StatusPalette::grey;
    if (status == QLatin1String("Used (offline)")) return StatusPalette::orange;
    return StatusPalette::darkBlue;
}

// One row for fieldGroup(). A non-empty hint adds a mark with a tooltip, `warning` turns the value
// orange and lets it wrap, and `key` becomes the value label's object name.
struct Field {
    QString label;
    QString value;
    QString hint;
    bool warning = false;
    QString key;
};

// Puts labels in column 0, at least 120 wide, and values in column 1, which takes all the spare
// width. The returned box belongs to `parent`.
QWidget* fieldGroup(const QList<Field>& fields, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(DesktopTheme::noMargins);
    grid->setHorizontalSpacing(DesktopTheme::spaceM);
    grid->setVerticalSpacing(DesktopTheme::spaceS);
    grid->setColumnMinimumWidth(0, 120);
    grid->setColumnStretch(1, 1);
    int r = 0;
    for (const Field& f : fields) {
        auto* labelRow = new QHBoxLayout;
        auto* label = voucherLabel(f.label, box);
        setTextColour(label, DesktopTheme::secondaryText);
        labelRow->addWidget(label);
        if (!f.hint.isEmpty()) {
            auto* mark = voucherLabel(QStringLiteral("ⓘ"), box);
            // The mark's name derives from the row's key: "vcDataIn" gives "vcDataIn-hint", so
            // both labels can be found separately.
            mark->setObjectName(f.key + QStringLiteral("-hint"));
            mark->setToolTip(f.hint);
            setTextColour(mark, DesktopTheme::secondaryText);
            labelRow->addWidget(mark);
        }
        // Keeps the label and its mark together at the left when the column is wider than they
        // are.
        labelRow->addStretch();
        grid->addLayout(labelRow, r, 0, Qt::AlignTop);
        // A warning wraps; the other values keep to one line.
        auto* value = voucherLabel(f.value, box, f.warning);
        value->setObjectName(f.key);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (f.warning) setTextColour(value, StatusPalette::orange);
        grid->addWidget(value, r, 1);
        ++r;
    }
    return box;
}

QFrame* hline(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("divider", true);
    return line;
}

// Gives nothing on cancel and the text as typed on Save, which may be empty; it is neither trimmed
// nor checked here. `current` is taken by value because a coroutine's reference parameter could
// dangle once it is suspended.
QCoro::Task<std::optional<QString>> askMac(QWidget* parent, QString current) {
    const auto& l = l10n();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("vcEditMacDialog"));
    // The dialog deletes itself after closing, so neither it nor its field may be used once the
    // wait below is over.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(l.text("voucherCheckEditMacTitle"));
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceLPlus, DesktopTheme::spaceXl,
                            DesktopTheme::spaceL);
    auto* title = voucherLabel(l.text("voucherCheckEditMacTitle"), dialog);
    setPixelSize(title, 17, true);
    col->addWidget(title);
    auto* field = new QLineEdit(current, dialog);
    field->setObjectName(QStringLiteral("vcEditMacField"));
    field->setPlaceholderText(l.text("voucherCheckEditMacHint"));
    field->setMinimumWidth(320);
    col->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = voucherButton(l.text("voucherCheckCancel"), ButtonLook::text, dialog);
    cancel->setObjectName(QStringLiteral("vcEditMacCancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* save = voucherButton(l.text("voucherCheckSave"), ButtonLook::filled, dialog);
    save->setObjectName(QStringLiteral("vcEditMacSave"));
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    // Enter in the field does the same as Save.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(save);
    col->addLayout(row);
    field->setFocus();
    QPointer<QLineEdit> guard(field);
    QString typed;
    // Copies the text while the field still exists, as accepted() fires before the coroutine
    // resumes. Capturing `typed` by reference works because it lives in the coroutine's frame,
    // which is kept while the dialog is open.
    QObject::connect(dialog, &QDialog::accepted, dialog, [&typed, guard] {
        if (guard) typed = guard->text();
    });
    const int result = co_await openDialogAndWait(dialog);
    // Closing the window without Save also ends here, so the caller can tell a cancel from a
    // deliberately emptied field.
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return typed;
}

} // namespace
} // namespace voucher_check_desktop_view_detail

// buildUi() has to come first: rebuild(), run below and from the signals, uses the widgets it
// creates without testing them for null.
VoucherCheckDesktopView::VoucherCheckDesktopView(VoucherCheckViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("voucherCheckPanel"));
    setFocusPolicy(Qt::StrongFocus);
    buildUi();
    // Four different changes all lead to the same full rebuild, so the page needs no separate
    // update path for rights, errors or the busy state. Using `this` as receiver ends the
    // connections with the view.
    for (auto signal : {&VoucherCheckViewModel::voucherChanged, &VoucherCheckViewModel::busyChanged,
                        &VoucherCheckViewModel::errorChanged, &VoucherCheckViewModel::accessChanged})
        connect(&model_, signal, this, &VoucherCheckDesktopView::rebuild);
    rebuild();
    setFocus();
    code_->setFocus();
}

VoucherCheckDesktopView::~VoucherCheckDesktopView() = default;

// Creates the fixed frame once: the search bar, the stack with its four pages, and the scaffold
// with the refresh button. Nothing here depends on a voucher; the detail page's scroll area stays
// empty until rebuild() has one to show.
void VoucherCheckDesktopView::buildUi() {
    const auto& l = voucher_check_desktop_view_detail::l10n();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceSPlus);
    auto* bar = new QHBoxLayout;
    code_ = new QLineEdit(body);
    code_->setObjectName(QStringLiteral("VoucherCode"));
    code_->setPlaceholderText(l.text("voucherCheckCodeLabel"));
    code_->setMaximumWidth(360);
    connect(code_, &QLineEdit::returnPressed, this, &VoucherCheckDesktopView::lookupField);
    bar->addWidget(code_, 1);
    search_ = voucherButton(l.text("voucherCheckSearch"), ButtonLook::filled, body);
    search_->setObjectName(QStringLiteral("vcSearch"));
    connect(search_, &QPushButton::clicked, this, &VoucherCheckDesktopView::lookupField);
    bar->addWidget(search_);
    clear_ = voucherButton(l.text("voucherCheckClear"), ButtonLook::text, body);
    clear_->setObjectName(QStringLiteral("vcClear"));
    connect(clear_, &QPushButton::clicked, this, &VoucherCheckDesktopView::clearAll);
    bar->addWidget(clear_);
    bar->addStretch();
    col->addLayout(bar);
    col->addWidget(voucher_check_desktop_view_detail::hline(body));

    // Pages are chosen by pointer, so the order in which they are added has no effect on later
    // switches. The first one added is current until the constructor calls rebuild().
    body_ = new QStackedWidget(body);
    loadingView_ = new QWidget(body_);
    loadingView_->setObjectName(QStringLiteral("vcLoading"));
    auto* lc = new QVBoxLayout(loadingView_);
    lc->addStretch();
    lc->addWidget(new ProgressRing(32, loadingView_), 0, Qt::AlignHCenter);
    lc->addStretch();
    body_->addWidget(loadingView_);
    errorView_ = new QWidget(body_);
    errorView_->setObjectName(QStringLiteral("vcError"));
    auto* er = new QHBoxLayout(errorView_);
    auto* errMark = voucherLabel(QStringLiteral("ⓘ"), errorView_);
    setTextColour(errMark, StatusPalette::orange);
    er->addWidget(errMark, 0, Qt::AlignTop);
    // Wraps, as the error text can be of any length; rebuild() fills it in.
    errorText_ = voucherLabel(QString(), errorView_, true);
    errorText_->setObjectName(QStringLiteral("vcErrorText"));
    setTextColour(errorText_, StatusPalette::orange);
    er->addWidget(errorText_, 1, Qt::AlignTop);
    body_->addWidget(errorView_);
    promptView_ = new QWidget(body_);
    promptView_->setObjectName(QStringLiteral("vcPrompt"));
    auto* pr = new QHBoxLayout(promptView_);
    auto* prompt = voucherLabel(QStringLiteral("⌕  ") + l.text("voucherCheckPrompt"), promptView_);
    setTextColour(prompt, DesktopTheme::secondaryText);
    pr->addWidget(prompt, 1, Qt::AlignTop);
    body_->addWidget(promptView_);
    detailScroll_ = new QScrollArea(body_);
    detailScroll_->setObjectName(QStringLiteral("vcDetail"));
    // Lets the detail page grow and shrink with the viewport. Without it the page would keep its
    // own size and not fill the width.
    detailScroll_->setWidgetResizable(true);
    detailScroll_->setFrameShape(QFrame::NoFrame);
    body_->addWidget(detailScroll_);
    col->addWidget(body_, 1);

    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("vcRefresh"));
    refresh_->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::text, QStyle::SP_BrowserReload));
    refresh_->setToolTip(l.text("voucherCheckRefresh"));
    refresh_->setAutoRaise(true);
    // Refresh runs the same slot as Search, so it looks up what the field holds at that moment.
    connect(refresh_, &QToolButton::clicked, this, &VoucherCheckDesktopView::lookupField);
    auto* scaffold = new DesktopScaffold(l.text("voucherCheckTitle"), body, {refresh_});
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(DesktopTheme::noMargins);
    root->addWidget(scaffold);
}

// Gets keys pressed while the view itself has focus, and those a focused child leaves unhandled.
// The early returns matter: the base class would ignore the event and let it travel on to the
// parent.
void VoucherCheckDesktopView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Find)) {
        code_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        clearAll();
        return;
    }
    QWidget::keyPressEvent(e);
}

void VoucherCheckDesktopView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Rebuilds just when the width class crosses into or out of `expanded`; dragging within one
    // class costs no rebuild. wideLayout_ must be set before the call, since buildDetail() reads
    // it to place the two field groups.
    const bool wide = breakpointOf(this) == Breakpoint::expanded;
    if (wide != wideLayout_) {
        wideLayout_ = wide;
        shownInfo_ = nullptr;
        rebuild();
    }
}

// Returns without waiting for the lookup. Progress, result and error reach the page through the
// model's signals and rebuild().
void VoucherCheckDesktopView::lookupField() { detach(model_.lookup(code_->text()), QStringLiteral("VoucherCheck")); }

// Does not switch the page itself; that is left to rebuild(), run from the model's signals. The
// focus returns to the field so the next code can be typed straight away.
void VoucherCheckDesktopView::clearAll() {
    code_->clear();
    model_.clear();
    code_->setFocus();
}

// Shows the first state that applies: loading, then error, then no voucher, then the voucher. A
// model that holds both an old voucher and a new error therefore shows the error, and a running
// lookup hides both.
void VoucherCheckDesktopView::rebuild() {
    refresh_->setEnabled(!model_.loading());
    search_->setEnabled(!model_.loading());
    // Clear appears whenever there is a voucher or an error to remove, also during a lookup.
    clear_->setVisible(model_.info() || model_.error());
    if (model_.loading()) {
        body_->setCurrentWidget(loadingView_);
    } else if (model_.error()) {
        errorText_->setText(*model_.error());
        body_->setCurrentWidget(errorView_);
    } else if (!model_.info()) {
        body_->setCurrentWidget(promptView_);
    } else {
        // The old page is taken out first because setWidget() would delete it at once. This
        // rebuild may have been set off by a click on one of that page's own buttons, so its
        // deletion must wait until control is back in the event loop.
        if (QWidget* old = detailScroll_->takeWidget()) old->deleteLater();
        detailScroll_->setWidget(buildDetail(*model_.info()));
        body_->setCurrentWidget(detailScroll_);
    }
}

// Builds the whole page from `info` and the model's current rights, and returns it without a
// parent; the scroll area in rebuild() takes ownership. `info` is read during the build alone: the
// click handlers hold copies or ask the model again, so they don't depend on this reference.
QWidget* VoucherCheckDesktopView::buildDetail(const VoucherInfo& info) {
    const auto& l = voucher_check_desktop_view_detail::l10n();
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(DesktopTheme::noMargins);
    col->setSpacing(DesktopTheme::spaceM);
    // While an action runs, the buttons stay in place but are disabled, so no second one can be
    // started from this page. The rebuild on busyChanged enables them again.
    const bool acting = model_.busy();

    if (const auto& viewOnly = model_.viewOnly()) {
        auto* banner = new QFrame(page);
        banner->setObjectName(QStringLiteral("vcViewOnlyBanner"));
        DesktopTheme::apply(banner, DesktopTheme::Role::tintPanel,
                            {.name = QStringLiteral("vcViewOnlyBanner"), .colour = DesktopTheme::accentContainer});
        auto* row = new QHBoxLayout(banner);
        auto* eye = new QLabel(banner);
        AppIcons::show(eye, QStringLiteral("visibility"), 18, DesktopTheme::secondaryText,
                       QStyle::SP_FileDialogContentsView);
        row->addWidget(eye);
        auto* text = voucherLabel(voucherViewOnlyText(l, *viewOnly), banner);
        text->setObjectName(QStringLiteral("vcViewOnlyText"));
        row->addWidget(text, 1);
        // Other view-only reasons get the text alone. Here a new lookup may settle the matter, so
        // the banner offers one.
        if (*viewOnly == VoucherViewOnly::unchecked) {
            auto* retry = voucherButton(l.text("voucherCheckRetry"), ButtonLook::text, banner);
            retry->setObjectName(QStringLiteral("vcViewOnlyRetry"));
            retry->setEnabled(!model_.loading() && !acting);
            // Repeats the lookup for the voucher on display and not for the field, which the user
            // may have edited meanwhile. The name is copied because `info` need not exist any more
            // at the time of the click.
            const QString shown = info.name;
            connect(retry, &QPushButton::clicked, this,
                    [this, shown] { detach(model_.lookup(shown), QStringLiteral("VoucherCheck")); });
            row->addWidget(retry);
        }
        col->addWidget(banner);
    }

    auto* card = new QFrame(page);
    card->setObjectName(QStringLiteral("vcCard"));
    DesktopTheme::apply(card, DesktopTheme::Role::card,
                        {.name = QStringLiteral("vcCard"), .scope = DesktopTheme::Scope::frame});
    auto* cardCol = new QVBoxLayout(card);
    cardCol->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceMPlus, DesktopTheme::spaceL,
                                DesktopTheme::spaceMPlus);
    auto* head = new QHBoxLayout;
    auto* name = voucherLabel(info.name, card);
    name->setObjectName(QStringLiteral("vcCodeTitle"));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setPixelSize(name, 22, true);
    head->addWidget(name, 1);
    // One status word feeds both the chip's text and its colour, so the two can't disagree.
    const QString status = info.status();
    auto* chip = voucherLabel(voucher_check_desktop_view_detail::statusLabel(status), card);
    chip->setObjectName(QStringLiteral("vcStatusChip"));
    DesktopTheme::apply(chip, DesktopTheme::Role::statusPill,
                        {.colour = voucher_check_desktop_view_detail::statusColour(status)});
    head->addWidget(chip, 0, Qt::AlignTop);
    cardCol->addLayout(head);
    cardCol->addWidget(voucher_check_desktop_view_detail::hline(card));

    QList<voucher_check_desktop_view_detail::Field> voucherFields;
    voucherFields.append({l.text("voucherCheckPlan"), info.profile, {}, false, QStringLiteral("vcPlan")});
    // A voucher the router has not started gets a warning here, even if an end time could be read.
    // With neither case true, the row is left out.
    if (info.notStartedByRouter()) {
        voucherFields.append(
            {l.text("voucherCheckEnds"), l.text("voucherCheckNotStarted"), {}, true, QStringLiteral("vcEnds")});
    } else if (const auto end = info.times().end) {
        voucherFields.append(
            {l.text("voucherCheckEnds"), voucherEndValue(l, *end), {}, false, QStringLiteral("vcEnds")});
    }
    // An empty comment drops its row, while the MAC row below stays and says that there is no
    // binding.
    if (!info.shownComment().isEmpty())
        voucherFields.append(
            {l.text("voucherCheckComment"), info.shownComment(), {}, false, QStringLiteral("vcComment")});
    voucherFields.append({l.text("voucherCheckMacBinding"),
                          info.boundMac.isEmpty() ? l.text("voucherCheckNone") : info.boundMac,
                          {},
                          false,
                          QStringLiteral("vcMacBinding")});
    voucherFields.append(
        {l.text("voucherCheckPhone"), voucherPhoneRowValue(l, info.phone), {}, false, QStringLiteral("vcPhone")});

    // Goes to the uptime and the two data counters, not to the limits. Offline it is empty, and
    // fieldGroup() then adds no mark.
    const QString hint = info.online ? l.text("voucherCheckLiveHint") : QString();
    const qint64 uptime = info.totalUptimeSeconds();
    QList<voucher_check_desktop_view_detail::Field> usageFields;
    // From one second up, the total is formatted. Below that the voucher's own text is shown: a
    // total of 0 with the text "0s" gives "0s", and with no text a dash.
    usageFields.append(
        {l.text("voucherCheckUptimeUsed"),
         uptime >= 1 ? compactDurationText(uptime) : (info.uptime.isEmpty() ? QStringLiteral("—") : info.uptime), hint,
         false, QStringLiteral("vcUptimeUsed")});
    usageFields.append({l.text("voucherCheckUptimeLimit"),
                        info.limitUptime.isEmpty() ? l.text("voucherCheckNoLimit") : info.limitUptime,
                        {},
                        false,
                        QStringLiteral("vcUptimeLimit")});
    // counterBytesText() is given text, so the computed totals are turned into strings first; the
    // limit further down is text already.
    usageFields.append({l.text("voucherCheckDataIn"), counterBytesText(QString::number(info.totalBytesIn())), hint,
                        false, QStringLiteral("vcDataIn")});
    usageFields.append({l.text("voucherCheckDataOut"), counterBytesText(QString::number(info.totalBytesOut())), hint,
                        false, QStringLiteral("vcDataOut")});
    // The limit counts as absent when its text is empty; other text goes through the byte
    // formatter.
    usageFields.append(
        {l.text("voucherCheckDataLimit"),
         info.limitBytesTotal.isEmpty() ? l.text("voucherCheckNoLimit") : counterBytesText(info.limitBytesTotal),
         {},
         false,
         QStringLiteral("vcDataLimit")});

    // The cast gives both branches a common type, as QHBoxLayout* and QVBoxLayout* don't convert
    // to each other. The same stretch of 1 shares the space evenly between the groups, side by
    // side or stacked.
    QBoxLayout* groups = wideLayout_ ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    groups->setSpacing(DesktopTheme::spaceXl);
    groups->addWidget(voucher_check_desktop_view_detail::fieldGroup(voucherFields, card), 1);
    groups->addWidget(voucher_check_desktop_view_detail::fieldGroup(usageFields, card), 1);
    cardCol->addLayout(groups);

    // Session details exist for the reader just while the voucher is online; offline the divider
    // and heading go too.
    if (info.online) {
        cardCol->addWidget(voucher_check_desktop_view_detail::hline(card));
        auto* live = voucherLabel(l.text("voucherCheckLiveSession"), card);
        live->setObjectName(QStringLiteral("vcLiveSession"));
        setPixelSize(live, 14, true);
        setTextColour(live, StatusPalette::green);
        cardCol->addWidget(live);
        // Keeps a row in place when its value is empty, so the three session rows hold their
        // positions.
        const auto dash = [](const QString& v) { return v.isEmpty() ? QStringLiteral("—") : v; };
        cardCol->addWidget(voucher_check_desktop_view_detail::fieldGroup(
            {{QStringLiteral("IP"), dash(info.sessionAddress), {}, false, QStringLiteral("vcSessionIp")},
             {QStringLiteral("MAC"), dash(info.sessionMac), {}, false, QStringLiteral("vcSessionMac")},
             {l.text("voucherCheckSessionUptime"),
              dash(info.sessionUptime),
              {},
              false,
              QStringLiteral("vcSessionUptime")}},
            card));
    }
    col->addWidget(card);

    // Whether the voucher has started is read from the stamps in its comment and email. Extending
    // needs that as well as the right to extend, whereas a reset needs something to reset.
    const bool started = VoucherStamps::parse(info.comment, info.email).started;
    const bool offerReset = model_.canRenew() && info.hasSomethingToReset();
    const bool offerExtend = model_.canExtend() && started;
    // Without either offer the row is not created at all, which avoids an empty gap between the
    // card and the buttons below.
    if (offerReset || offerExtend) {
        auto* row = new QHBoxLayout;
        if (offerReset) {
            auto* b = voucherButton(l.text("voucherCheckResetUsage"), ButtonLook::outlined, page);
            b->setObjectName(QStringLiteral("vcResetUsage"));
            b->setEnabled(!acting);
            connect(b, &QPushButton::clicked, this, [this] { detach(resetFlow(), QStringLiteral("VoucherCheck")); });
            row->addWidget(b);
        }
        if (offerExtend) {
            auto* b = voucherButton(l.text("voucherCheckExtend"), ButtonLook::filled, page);
            b->setObjectName(QStringLiteral("vcExtend"));
            b->setEnabled(!acting);
            connect(b, &QPushButton::clicked, this, [this] { detach(extendFlow(), QStringLiteral("VoucherCheck")); });
            row->addWidget(b);
        }
        row->addStretch();
        col->addLayout(row);
    }
    auto* row = new QHBoxLayout;
    // Shares the wiring of four buttons by taking the flow as a member function pointer. The click
    // handler copies `this` and `flow`, because the helper's arguments are long gone when the user
    // clicks. Buttons are added in call order, so where a call stands relative to the stretch
    // decides its side of the row.
    const auto add = [&](const char* key, const QString& name, ButtonLook look,
                         QCoro::Task<> (VoucherCheckDesktopView::*flow)()) {
        auto* b = voucherButton(l.text(key), look, page);
        b->setObjectName(name);
        b->setEnabled(!acting);
        connect(b, &QPushButton::clicked, this,
                [this, flow] { detach((this->*flow)(), QStringLiteral("VoucherCheck")); });
        row->addWidget(b);
    };
    if (model_.canManage())
        add("voucherCheckEditMac", QStringLiteral("vcEditMac"), ButtonLook::outlined,
            &VoucherCheckDesktopView::editMacFlow);
    if (model_.canManage() && !info.disabled)
        add("voucherCheckClearMac", QStringLiteral("vcClearMac"), ButtonLook::outlined,
            &VoucherCheckDesktopView::clearMacFlow);
    if (model_.canManage() && info.online)
        add("voucherCheckKick", QStringLiteral("vcKick"), ButtonLook::danger, &VoucherCheckDesktopView::kickFlow);
    row->addStretch();
    // Added after the stretch, which pushes Delete to the far end, apart from the other actions.
    if (model_.canDelete())
        add("voucherCheckDelete", QStringLiteral("vcDelete"), ButtonLook::danger, &VoucherCheckDesktopView::deleteFlow);
    col->addLayout(row);
    // Takes up the spare height, so the card and buttons stay at the top when the page is shorter
    // than the viewport.
    col->addStretch();
    return page;
}

// An empty result means success and shows `success`. A value is the failure, which
// voucherCheckMessage() turns into the text to show.
void VoucherCheckDesktopView::toastResult(const std::optional<QString>& result, const QString& success) {
    showAppToast(this, result ? voucherCheckMessage(voucher_check_desktop_view_detail::l10n(), *result) : success);
}

// Asks first, then acts, then reports. Both waits can outlast the view, hence a test of `self`
// after each.
QCoro::Task<> VoucherCheckDesktopView::kickFlow() {
    QPointer<VoucherCheckDesktopView> self(this);
    const auto& l = voucher_check_desktop_view_detail::l10n();
    DestructiveConfirm spec{QStringLiteral("vcKick"),       l.text("voucherCheckKickTitle"),
                            l.text("voucherCheckKickBody"), l.text("voucherCheckCancel"),
                            l.text("voucherCheckKick"),     0};
    const bool yes = co_await askDestructive(this, spec);
    // If the view went away while the question was open, a yes is dropped as well, since model_
    // can't be reached through a destroyed object.
    if (!yes || !self) co_return;
    VoucherCheckViewModel* model = &model_;
    const auto result = co_await model->kick();
    if (self) self->toastResult(result, voucher_check_desktop_view_detail::l10n().text("voucherCheckKicked"));
}

QCoro::Task<> VoucherCheckDesktopView::deleteFlow() {
    QPointer<VoucherCheckDesktopView> self(this);
    if (!model_.info()) co_return;
    // Copied before the question because the toast needs the name after the deletion, when the
    // model may no longer hold the voucher.
    const QString code = model_.info()->name;
    const auto& l = voucher_check_desktop_view_detail::l10n();
    DestructiveConfirm spec{
        QStringLiteral("vcDelete"),   l.text("voucherCheckDeleteTitle"), l.format("voucherCheckDeleteBody", {code}),
        l.text("voucherCheckCancel"), l.text("voucherCheckDelete"),      0};
    const bool yes = co_await askDestructive(this, spec);
    if (!yes || !self) co_return;
    VoucherCheckViewModel* model = &model_;
    const auto result = co_await model->deleteVoucher();
    if (!self) co_return;
    // After success the field is emptied, so Enter or Refresh doesn't look up the deleted code.
    // After a failure the code stays, and toastResult() ignores its second argument because
    // `result` holds a value.
    if (!result) {
        code_->clear();
        showAppToast(this, voucher_check_desktop_view_detail::l10n().format("voucherCheckDeleted", {code}));
        code_->setFocus();
    } else {
        toastResult(result, QString());
    }
}

QCoro::Task<> VoucherCheckDesktopView::clearMacFlow() {
    QPointer<VoucherCheckDesktopView> self(this);
    if (!model_.info()) co_return;
    // The copy serves both the question and the toast, so they name the same voucher.
    const QString code = model_.info()->name;
    const auto& l = voucher_check_desktop_view_detail::l10n();
    DestructiveConfirm spec{QStringLiteral("vcClearMac"),       l.format("voucherCheckClearMacTitle", {code}),
                            l.text("voucherCheckClearMacBody"), l.text("voucherCheckCancel"),
                            l.text("voucherCheckClearMac"),     0};
    const bool yes = co_await askDestructive(this, spec);
    if (!yes || !self) co_return;
    VoucherCheckViewModel* model = &model_;
    const auto result = co_await model->clearMac();
    if (self)
        self->toastResult(result, voucher_check_desktop_view_detail::l10n().format("voucherCheckMacCleared", {code}));
}

// Has no separate confirmation: Save in the dialog is the consent. Cancel stops the flow, but an
// emptied field is still a value and goes on to updateMac().
QCoro::Task<> VoucherCheckDesktopView::editMacFlow() {
    QPointer<VoucherCheckDesktopView> self(this);
    if (!model_.info()) co_return;
    const auto typed = co_await voucher_check_desktop_view_detail::askMac(this, model_.info()->boundMac);
    if (!typed || !self) co_return;
    VoucherCheckViewModel* model = &model_;
    const auto result = co_await model->updateMac(*typed);
    if (self) self->toastResult(result, voucher_check_desktop_view_detail::l10n().text("voucherCheckMacSaved"));
}

// Collects the router's clock, the plans and the sale tracking before it opens the dialog, then
// sends the confirmed form to the model. The shared pointer keeps this voucher readable to the
// end, even if the model moves on to another.
QCoro::Task<> VoucherCheckDesktopView::extendFlow() {
    QPointer<VoucherCheckDesktopView> self(this);
    VoucherCheckViewModel* model = &model_;
    const std::shared_ptr<const VoucherInfo> voucher = model->info();
    if (!voucher) co_return;
    // Compares pointers, not codes: if the model comes to hold a different object during a wait,
    // even for the same code, the flow gives up. `self` is tested first, so the model isn't asked
    // once the view is gone.
    const auto same = [&] { return self && model->info() == voucher; };
    const auto now = co_await model->readRouterClock();
    if (!same()) co_return;
    // The form needs a clock reading, so the flow ends here without one and tells the user.
    // resetFlow() carries on in the same case.
    if (!now) {
        showAppToast(this, voucher_check_desktop_view_detail::l10n().text("voucherCheckNoClock"));
        co_return;
    }
    QStringList plans;
    std::optional<QString> plansError;
    // A failure here does not end the flow: `plans` stays empty and the dialog opens with the
    // error text. Anything thrown is caught, whatever its type.
    try {
        plans = co_await model->loadPlans();
    } catch (...) {
        // The plan list's failure is shown in the sheet in place of the plans.
        plansError = failureText(std::current_exception());
    }
    const SaleTracking tracking = co_await model->saleTracking();
    // Covers both waits above, so no dialog opens for a voucher that has been replaced or on a
    // view that is gone.
    if (!same()) co_return;
    ExtendForm form(*voucher, plans, *now);
    // The dialog edits its own copy of the form. `chosen` holds the confirmed version, or nothing
    // on cancel, and `form` keeps its starting values.
    const auto chosen = co_await showExtendDesktop(this, form, plansError, tracking);
    if (!chosen || !self) co_return;
    const ExtendResult result = co_await model->extend(chosen->edit(), chosen->planName());
    if (!self) co_return;
    // extend() returns a full outcome and not an optional error, so toastResult() doesn't fit;
    // success and failure both get their text from extendOutcomeText().
    showAppToast(
        this, voucherCheckMessage(voucher_check_desktop_view_detail::l10n(),
                                  extendOutcomeText(voucher_check_desktop_view_detail::l10n(), voucher->name, result)));
}

// Follows extendFlow() but needs the clock alone. The voucher is again compared by pointer after
// the wait, so a changed selection ends the flow before the dialog opens.
QCoro::Task<> VoucherCheckDesktopView::resetFlow() {
    QPointer<VoucherCheckDesktopView> self(this);
    VoucherCheckViewModel* model = &model_;
    const std::shared_ptr<const VoucherInfo> voucher = model->info();
    if (!voucher) co_return;
    const auto now = co_await model->readRouterClock();
    if (!self || model->info() != voucher) co_return;
    // `now` is passed on even when the router gave no time; the form takes it as an optional
    // value.
    ResetForm form(*voucher, now);
    const auto chosen = co_await showResetUsageDesktop(this, form);
    if (!chosen || !self) co_return;
    // Both choices, for data and for expiry, go to the model in one call, so there is a single
    // result to report.
    const auto result = co_await model->resetUsage(chosen->data(), chosen->expiry());
    if (self)
        self->toastResult(result,
                          voucher_check_desktop_view_detail::l10n().format("voucherCheckResetDone", {voucher->name}));
}

} // namespace qm
