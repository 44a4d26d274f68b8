/*
 * Builds the desktop panel of active sessions and runs its actions: filtering, copying a code,
 * naming a port and ending one or many sessions. The view model holds the sessions and the port
 * and seller filters; the view keeps the filter text, the selected id and the loading flag of the
 * seller menu. Five view model signals lead to rebuild(), which derives button states, bars, chips
 * and the table config afresh from that state. User actions start coroutines through detach();
 * those that touch the view after a wait hold a QPointer and check it first. The kick flows note
 * the router id before asking, then pass it with the write.
 */
#include "features/users/view_desktop/active_users_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/scripts/port_labels.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/lifecycle/first_show.h"
#include "core/widgets/ports/port_name_dialog.h"
#include "core/widgets/toast/app_toast.h"
#include "core/widgets/ui_clock.h"
#include "features/users/widgets/users_view_kit.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "l10n/app_localizations.h"
#include "features/vouchers/api/voucher_widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace active_users_view_detail {
namespace {

const QString kTag = QStringLiteral("ActiveUsers");
// A value no e-mail can be: the "All" entry of the seller menu.
const QString kAllSellers = QStringLiteral("\n*all*");

// For display only: the sort keys use the raw field, so an empty value is not sorted as a dash.
QString dashIfEmpty(const QString& t) { return t.isEmpty() ? QStringLiteral("\u2014") : t; }

} // namespace
} // namespace active_users_view_detail

// The order matters: buildUi() must come first because rebuild() dereferences the widgets it
// creates. The signals are connected after startScreen(), so whatever that call changes at once is
// picked up by the single rebuild() at the end.
ActiveUsersDesktopView::ActiveUsersDesktopView(ActiveUsersViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), filterTimer_(uiClock().createTimer()) {
    setObjectName(QStringLiteral("activeUsersPanel"));
    buildUi();
    model_.startScreen();
    // The braced list needs one common pointer type, so a signal added here must have the same
    // signature as the others.
    for (auto signal :
         {&ActiveUsersViewModel::rowsChanged, &ActiveUsersViewModel::busyChanged, &ActiveUsersViewModel::errorChanged,
          &ActiveUsersViewModel::progressChanged, &ActiveUsersViewModel::filterChanged})
        connect(&model_, signal, this, &ActiveUsersDesktopView::rebuild);
    rebuild();
}

// Defined here because the header only forward-declares Timer, and the unique_ptr needs the full
// type to destroy it. Cancelling drops a creator lookup still waiting on the filter delay.
ActiveUsersDesktopView::~ActiveUsersDesktopView() { filterTimer_->cancel(); }

void ActiveUsersDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The first load is tied to showing the panel. It makes the same fetchActiveUsers() call as
    // the refresh, reconnect and try-again buttons, and started_ is kept as a member so that it
    // lasts from one show to the next.
    startOnFirstShow(
        this, started_, [this] { return model_.fetchActiveUsers(); }, active_users_view_detail::kTag);
}

// Creates the widgets once and wires them; rebuild() later changes only their state, apart from
// the chips, which are made anew. Texts that depend on the model start out empty here.
void ActiveUsersDesktopView::buildUi() {
    using namespace active_users_view_detail;
    kick_ = usersToolButton(QStringLiteral("activeKick"), QStringLiteral("logout"), usersText("activeKick"), this);
    kickRemove_ = usersToolButton(QStringLiteral("activeKickRemove"), QStringLiteral("person_remove"),
                                  usersText("activeKickRemove"), this);
    refresh_ =
        usersToolButton(QStringLiteral("activeRefresh"), QStringLiteral("refresh"), usersText("activeRefresh"), this);
    // The selection is looked up at click time, so a session that has left the list since it was
    // chosen gives nullopt and the click does nothing.
    connect(kick_, &QToolButton::clicked, this, [this] {
        if (const auto s = selected()) detach(kickFlow(*s, false), kTag);
    });
    connect(kickRemove_, &QToolButton::clicked, this, [this] {
        if (const auto s = selected()) detach(kickFlow(*s, true), kTag);
    });
    connect(refresh_, &QToolButton::clicked, this, [this] { detach(model_.fetchActiveUsers(), kTag); });

    auto* body = new QWidget(this);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
    col->setSpacing(DesktopTheme::spaceS);

    auto* toolbar = new QHBoxLayout;
    filter_ = new QLineEdit(body);
    filter_->setObjectName(QStringLiteral("activeFilter"));
    filter_->setPlaceholderText(usersText("activeFilter"));
    filter_->addAction(AppIcons::icon(QStringLiteral("search"), DesktopTheme::secondaryText),
                       QLineEdit::LeadingPosition);
    filter_->setMaximumWidth(260);
    // Typing goes through onFilterChanged() rather than straight to rebuild(), because it may also
    // schedule a seller lookup.
    connect(filter_, &QLineEdit::textChanged, this, &ActiveUsersDesktopView::onFilterChanged);
    toolbar->addWidget(filter_);
    seller_ = voucherButton(usersText("activeSeller"), ButtonLook::outlined, body);
    seller_->setObjectName(QStringLiteral("activeSellerMenu"));
    seller_->setIcon(AppIcons::icon(QStringLiteral("person"), DesktopTheme::accent));
    connect(seller_, &QPushButton::clicked, this, [this] { detach(sellerMenu(), kTag); });
    toolbar->addWidget(seller_);
    chips_ = new QWidget(body);
    chipRow_ = new QHBoxLayout(chips_);
    chipRow_->setContentsMargins(DesktopTheme::noMargins);
    chipRow_->setSpacing(DesktopTheme::spaceXsPlus);
    toolbar->addWidget(chips_);
    count_ = voucherLabel(QString(), body);
    count_->setObjectName(QStringLiteral("activeCount"));
    setTextColour(count_, DesktopTheme::secondaryText);
    toolbar->addWidget(count_);
    toolbar->addStretch();
    kickAll_ = voucherButton(usersText("activeKickAll"), ButtonLook::outlined, body);
    kickAll_->setObjectName(QStringLiteral("activeKickAll"));
    kickAll_->setToolTip(usersText("activeKickAllTip"));
    kickAll_->setIcon(AppIcons::icon(QStringLiteral("logout"), DesktopTheme::warning));
    setTextColour(kickAll_, DesktopTheme::warning);
    connect(kickAll_, &QPushButton::clicked, this, [this] { detach(kickAllFlow(false), kTag); });
    toolbar->addWidget(kickAll_);
    kickRemoveAll_ = voucherButton(usersText("activeKickRemoveAll"), ButtonLook::danger, body);
    kickRemoveAll_->setObjectName(QStringLiteral("activeKickRemoveAll"));
    kickRemoveAll_->setToolTip(usersText("activeKickRemoveAllTip"));
    kickRemoveAll_->setIcon(AppIcons::icon(QStringLiteral("cleaning_services"), DesktopTheme::error));
    connect(kickRemoveAll_, &QPushButton::clicked, this, [this] { detach(kickAllFlow(true), kTag); });
    toolbar->addWidget(kickRemoveAll_);
    col->addLayout(toolbar);

    // The step of a kick-all run: a small spinner and its text.
    progressBar_ = new QWidget(body);
    progressBar_->setObjectName(QStringLiteral("activeProgressBar"));
    auto* progressRow = new QHBoxLayout(progressBar_);
    progressRow->setContentsMargins(DesktopTheme::noMargins);
    progressRow->setSpacing(DesktopTheme::spaceS);
    auto* progressRing = new ProgressRing(16, progressBar_);
    progressRing->setObjectName(QStringLiteral("activeProgressSpinner"));
    progressRow->addWidget(progressRing);
    progress_ = voucherLabel(QString(), progressBar_);
    progress_->setObjectName(QStringLiteral("activeProgress"));
    progressRow->addWidget(progress_, 1);
    col->addWidget(progressBar_);
    // usersBar() hands its button back through this pointer, so the connect below must come after
    // the call.
    QPushButton* reconnect = nullptr;
    errorBar_ =
        usersBar(QStringLiteral("activeError"), QString(), true, &reconnect, usersText("activeReconnect"), body);
    // Found by object name, so the name must match the one usersBar() gives its label. A mismatch
    // would leave errorText_ null, and rebuild() uses it without a check.
    errorText_ = errorBar_->findChild<QLabel*>(QStringLiteral("activeErrorText"));
    connect(reconnect, &QPushButton::clicked, this, [this] { detach(model_.fetchActiveUsers(), kTag); });
    col->addWidget(errorBar_);
    QPushButton* tryAgain = nullptr;
    ownershipBar_ = usersBar(QStringLiteral("activeOwnership"), usersText("activeNotYours"), false, &tryAgain,
                             usersText("activeTryAgain"), body);
    connect(tryAgain, &QPushButton::clicked, this, [this] { detach(model_.fetchActiveUsers(), kTag); });
    col->addWidget(ownershipBar_);

    // The page order is a contract with rebuild(): index 0 is the spinner and index 1 the table.
    content_ = new QStackedWidget(body);
    auto* spinner = new QWidget(content_);
    auto* spinCol = new QVBoxLayout(spinner);
    auto* ring = new ProgressRing(36, spinner);
    ring->setObjectName(QStringLiteral("activeSpinner"));
    spinCol->addWidget(ring, 0, Qt::AlignCenter);
    content_->addWidget(spinner);
    table_ = new DesktopTable<ActiveUser>(content_);
    table_->setObjectName(QStringLiteral("activeTable"));
    content_->addWidget(table_);
    col->addWidget(content_, 1);

    auto* scaffold = new DesktopScaffold(usersText("activeTitle"), body, {kick_, kickRemove_, refresh_});
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);
}

// Trims and lowercases the filter text, then keeps sessions whose code, IP or MAC address contains
// it. Typing " Ab " searches for "ab" and so matches the code "xAB1". Host name, port and seller
// are not searched, and a blank filter returns the whole list.
QList<ActiveUser> ActiveUsersDesktopView::rows() const {
    const QString f = filter_->text().trimmed().toLower();
    const QList<ActiveUser> all = model_.activeUsers();
    if (f.isEmpty()) return all;
    QList<ActiveUser> out;
    for (const ActiveUser& u : all)
        if (u.user.toLower().contains(f) || u.address.toLower().contains(f) || u.macAddress.toLower().contains(f))
            out << u;
    return out;
}

// Only the id is stored, so the session returned here carries the current data of the list. The
// search runs over activeUsers() and not rows(), so typing a filter that hides the row does not
// clear the selection.
std::optional<ActiveUser> ActiveUsersDesktopView::selected() const {
    if (!selectedId_) return std::nullopt;
    for (const ActiveUser& u : model_.activeUsers())
        if (u.id == *selectedId_) return u;
    return std::nullopt;
}

// Empties the row and fills it again from portCounts(): first the "All" chip, then one chip for
// each port. The layout hands over just its item from takeAt(), so the widget has to be deleted
// separately.
void ActiveUsersDesktopView::rebuildChips() {
    while (QLayoutItem* item = chipRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<ActivePortCount> counts = model_.portCounts();
    chips_->setVisible(!counts.isEmpty());
    if (counts.isEmpty()) return;
    // The "All" chip shows the sum of the port counts: ports with 3 and 2 sessions give 5.
    int total = 0;
    for (const auto& c : counts) total += c.count;
    auto addChip = [this](const QString& name, const QString& label, bool chosen, std::optional<QString> port) {
        auto* chip = voucherButton(label, chosen ? ButtonLook::filled : ButtonLook::outlined, chips_);
        chip->setObjectName(name);
        chip->setCheckable(true);
        chip->setChecked(chosen);
        chip->setEnabled(!model_.isLoading());
        // A chip works as a toggle: clicking the chosen one clears the port filter, clicking
        // another sets it. The "All" chip passes nullopt as its port, so both cases clear the
        // filter.
        connect(chip, &QPushButton::clicked, this,
                [this, chosen, port] { model_.setPortFilter(chosen ? std::nullopt : port); });
        chipRow_->addWidget(chip);
    };
    addChip(QStringLiteral("activePortChipAll"), usersText("activeAll") + QLatin1Char(' ') + QString::number(total),
            !model_.portFilter(), std::nullopt);
    for (const ActivePortCount& c : counts) {
        // With no port filter set, the optional compares unequal to each port, even an empty one.
        // An empty port therefore counts as chosen only when the filter holds an empty string.
        const bool chosen = model_.portFilter() == c.port;
        addChip(QStringLiteral("activePortChip:") + c.port,
                portChipLabel(c, model_.portNames(), usersText("activeUnknownPort")), chosen, c.port);
        // The pencil follows the chosen chip only, needs a real port to name, and appears only
        // when the model allows naming.
        if (!chosen || c.port.isEmpty() || !model_.canNamePorts()) continue;
        auto* pencil = new QToolButton(chips_);
        pencil->setObjectName(QStringLiteral("activePortNamePencil"));
        pencil->setIcon(AppIcons::icon(QStringLiteral("edit"), DesktopTheme::accent));
        pencil->setToolTip(PortNameEdit::title(AppLocalizations::current()));
        pencil->setAutoRaise(true);
        pencil->setEnabled(!model_.isLoading());
        // Copied for the click handler, since c refers into a list that ends with this method.
        const QString port = c.port;
        connect(pencil, &QToolButton::clicked, this,
                [this, port] { detach(editPortName(port), active_users_view_detail::kTag); });
        chipRow_->addWidget(pencil);
    }
}

// Takes the port by value because the coroutine outlives the click that started it. The save
// callback holds the model and its own copies, not the view, and passes the router id noted when
// the dialog was opened, so a later switch of router does not change what it sends.
QCoro::Task<> ActiveUsersDesktopView::editPortName(QString port) {
    ActiveUsersViewModel* model = &model_;
    const QString listedOn = model_.listRouter() ? model_.listRouter()->id() : QString();
    PortNameSave save = [model, port, listedOn](QString name) { return model->setPortName(port, name, listedOn); };
    // Read in its own statement because port is moved in the call below; the order in which
    // arguments are evaluated is not fixed.
    std::optional<QString> current = model_.portNameOf(port);
    co_await showPortNameDesktopDialog(this, std::move(current), std::move(port), std::move(save));
}

// Brings the whole panel in line with the model, the filter text and the selection. It is called
// from the model's signals and directly by the view after changes the model knows nothing about,
// such as a new selection or sellersLoading_.
void ActiveUsersDesktopView::rebuild() {
    using namespace active_users_view_detail;
    const bool loading = model_.isLoading();
    const QList<ActiveUser> shown = rows();
    const bool any = !model_.activeUsers().isEmpty();
    // Ending all sessions needs a non-empty list, no load in progress and a list the model does
    // not report as narrowed.
    const bool allowed = any && !loading && !model_.isNarrowed();
    kickAll_->setEnabled(allowed);
    kickRemoveAll_->setEnabled(allowed);
    const bool hasSelection = selected().has_value();
    kick_->setEnabled(hasSelection && !loading);
    kickRemove_->setEnabled(hasSelection && !loading);
    refresh_->setEnabled(!loading);
    seller_->setVisible(model_.showsOwnerFilter());
    // Also disabled while sellerMenu() waits for its counts, so a second click cannot start
    // another lookup.
    seller_->setEnabled(!loading && !sellersLoading_);
    seller_->setText(buttonLabel(model_.creatorFilter().value_or(usersText("activeSeller"))) +
                     QStringLiteral(" \u25BE"));
    setButtonLook(seller_, model_.creatorFilter() ? ButtonLook::filled : ButtonLook::outlined);
    rebuildChips();
    // Counts the rows left after the text filter, not the model's whole list.
    count_->setText(usersText("activeOnline", {QString::number(shown.size())}));
    progressBar_->setVisible(model_.progressText().has_value());
    progress_->setText(model_.progressText().value_or(QString()));
    const auto& error = model_.errorMessage();
    // An empty message counts as no error; report() applies the same rule.
    errorBar_->setVisible(error && !error->isEmpty());
    errorText_->setText(error.value_or(QString()));
    ownershipBar_->setVisible(model_.scopeFailed());
    // The spinner page is used only when there is nothing to show yet. A refresh with 12 sessions
    // already listed stays on the table.
    content_->setCurrentIndex(loading && !any ? 0 : 1);

    DesktopTableConfig<ActiveUser> cfg;
    cfg.rows = std::vector<ActiveUser>(shown.cbegin(), shown.cend());
    // The column callbacks that need the model capture this pointer instead of the view. The view
    // does not own the model, which must outlive it.
    ActiveUsersViewModel* vm = &model_;
    // Fills in the parts the columns share. The text parameter is generic because each lambda has
    // its own type, and a width of nullopt sets no fixed width.
    auto col = [](QString label, std::optional<double> width, Breakpoint bp, auto text) {
        DesktopColumn<ActiveUser> c;
        c.label = std::move(label);
        c.width = width;
        c.minBreakpoint = bp;
        c.text = text;
        return c;
    };
    auto code = col(usersText("activeCode"), 150, Breakpoint::compact, [](const ActiveUser& u) { return u.user; });
    code.cell = [](const ActiveUser& u) {
        TableCell cell;
        cell.text = u.user;
        cell.dot = DesktopTheme::success;
        cell.strong = true;
        return cell;
    };
    // Lowercased so that "ab1" and "AB1" sort as equals.
    code.sortKey = [](const ActiveUser& u) { return QVariant(u.user.toLower()); };
    cfg.columns.push_back(code);
    auto ip = col(usersText("activeIp"), 130, Breakpoint::compact,
                  [](const ActiveUser& u) { return dashIfEmpty(u.address); });
    ip.sortKey = [](const ActiveUser& u) { return QVariant(u.address); };
    cfg.columns.push_back(ip);
    auto mac = col(usersText("activeMac"), 150, Breakpoint::medium,
                   [](const ActiveUser& u) { return dashIfEmpty(u.macAddress); });
    mac.sortKey = [](const ActiveUser& u) { return QVariant(u.macAddress); };
    cfg.columns.push_back(mac);
    auto device = col(usersText("activeDevice"), 140, Breakpoint::expanded,
                      [](const ActiveUser& u) { return dashIfEmpty(u.hostName); });
    device.sortKey = [](const ActiveUser& u) { return QVariant(u.hostName); };
    cfg.columns.push_back(device);
    auto port = col(QStringLiteral("Port"), std::nullopt, Breakpoint::compact, [vm](const ActiveUser& u) {
        return u.port.isEmpty() ? QStringLiteral("\u2014") : portLabelText(u.port, vm->portNameOf(u.port));
    });
    // Known ports in natural order, unknown ones last.
    port.sortKey = [](const ActiveUser& u) { return QVariant(portSortKey(u.port)); };
    cfg.columns.push_back(port);
    // The column follows the same condition as the seller button, so the two appear and disappear
    // together.
    if (model_.showsOwnerFilter()) {
        auto seller = col(usersText("activeSeller"), std::nullopt, Breakpoint::expanded, [vm](const ActiveUser& u) {
            return vm->creatorOf(u.user).value_or(QStringLiteral("\u2014"));
        });
        // In plain character order "~" comes after ASCII letters and digits, so sessions with no
        // known seller go behind the named ones in an ascending sort.
        seller.sortKey = [vm](const ActiveUser& u) {
            return QVariant(vm->creatorOf(u.user).value_or(QStringLiteral("~")));
        };
        cfg.columns.push_back(seller);
    }
    auto uptime = col(usersText("activeUptime"), 90, Breakpoint::compact,
                      [](const ActiveUser& u) { return dashIfEmpty(u.uptime); });
    // Sorted by duration, as text order would put "10m" before "9m".
    uptime.sortKey = [](const ActiveUser& u) { return QVariant(uptimeSeconds(u.uptime)); };
    cfg.columns.push_back(uptime);
    auto down = col(usersText("activeDown"), 90, Breakpoint::medium,
                    [](const ActiveUser& u) { return formatSessionBytes(u.bytesIn); });
    down.numeric = true;
    down.sortKey = [](const ActiveUser& u) { return QVariant(u.bytesIn); };
    cfg.columns.push_back(down);
    auto up = col(usersText("activeUp"), 90, Breakpoint::medium,
                  [](const ActiveUser& u) { return formatSessionBytes(u.bytesOut); });
    up.numeric = true;
    up.sortKey = [](const ActiveUser& u) { return QVariant(u.bytesOut); };
    cfg.columns.push_back(up);
    auto total = col(usersText("activeSessionTotal"), 110, Breakpoint::expanded,
                     [](const ActiveUser& u) { return formatSessionBytes(u.bytesIn + u.bytesOut); });
    total.numeric = true;
    total.cell = [](const ActiveUser& u) {
        TableCell cell;
        cell.text = formatSessionBytes(u.bytesIn + u.bytesOut);
        cell.strong = true;
        cell.tooltip = usersText("activeSessionTotalTip");
        return cell;
    };
    // Sorts by the raw sum; the formatted text would not order sizes by magnitude.
    total.sortKey = [](const ActiveUser& u) { return QVariant(u.bytesIn + u.bytesOut); };
    cfg.columns.push_back(total);

    QPointer<ActiveUsersDesktopView> self(this);
    // Stores the id and rebuilds, which is what enables the kick buttons in the title bar.
    cfg.onActivate = [self](const ActiveUser& u) {
        if (!self) return;
        self->selectedId_ = u.id;
        self->rebuild();
    };
    DesktopRowAction<ActiveUser> copy;
    copy.label = usersText("activeCopyCode");
    copy.enabledFor = [](const ActiveUser& u) { return !u.user.isEmpty(); };
    copy.onSelected = [self](const ActiveUser& u) {
        if (self) self->copyCode(u.user);
    };
    DesktopRowAction<ActiveUser> kick;
    kick.label = usersText("activeKick");
    // Row actions use the session of their own row, so they work without a selection and leave
    // selectedId_ alone when they start.
    kick.onSelected = [self](const ActiveUser& u) {
        if (self) detach(self->kickFlow(u, false), kTag);
    };
    DesktopRowAction<ActiveUser> kickRemove;
    kickRemove.label = usersText("activeKickRemove");
    kickRemove.destructive = true;
    kickRemove.onSelected = [self](const ActiveUser& u) {
        if (self) detach(self->kickFlow(u, true), kTag);
    };
    cfg.actions = {copy, kick, kickRemove};
    // Chosen now and captured by value, so the empty label shows the text that was right when this
    // config was built.
    const QString emptyText = model_.showingOwnOnly() ? usersText("activeNoneYours") : usersText("activeNone");
    cfg.empty = [emptyText] {
        auto* label = voucherLabel(emptyText);
        label->setObjectName(QStringLiteral("activeEmpty"));
        setTextColour(label, DesktopTheme::secondaryText);
        return label;
    };
    table_->build(std::move(cfg));
}

// Filters the visible rows at once, while the seller lookup waits until typing pauses.
void ActiveUsersDesktopView::onFilterChanged() {
    rebuild();
    // Cancelled before the early return, so clearing the field also drops a lookup that is still
    // pending.
    filterTimer_->cancel();
    if (filter_->text().trimmed().isEmpty() || !model_.showsOwnerFilter()) return;
    QPointer<ActiveUsersDesktopView> self(this);
    // Each change restarts the 400 ms wait, so a code typed quickly leads to one lookup instead of
    // one for each letter.
    filterTimer_->start(std::chrono::milliseconds(400), [self] {
        if (!self) return;
        // Read again when the timer fires, because the list may have changed during the wait.
        const QList<ActiveUser> shown = self->rows();
        // Only 1 to 30 rows are looked up. With 31 the sellers stay as they are until the filter
        // is narrower.
        if (shown.isEmpty() || shown.size() > 30) return;
        QStringList codes;
        for (const ActiveUser& u : shown) codes << u.user;
        detach(self->model_.resolveCreators(codes), active_users_view_detail::kTag);
    });
}

void ActiveUsersDesktopView::keyPressEvent(QKeyEvent* e) {
    // The copy shortcut is consumed here even when nothing is selected; other keys go on to the
    // base class.
    if (e->matches(QKeySequence::Copy)) {
        if (const auto s = selected()) copyCode(s->user);
        return;
    }
    QWidget::keyPressEvent(e);
}

void ActiveUsersDesktopView::copyCode(const QString& code) {
    if (code.isEmpty()) return;
    QApplication::clipboard()->setText(code);
    showAppToast(this, usersText("activeCopied"));
}

// Shows one toast after an action, by priority: the model's error, then its notice, then the given
// success text. The success text is therefore shown only when the model reports neither.
void ActiveUsersDesktopView::report(const QString& success) {
    const auto& error = model_.errorMessage();
    if (error && !error->isEmpty())
        showAppToast(this, *error);
    else if (model_.notice())
        showAppToast(this, *model_.notice());
    else
        showAppToast(this, success);
}

// Asks, performs the write, then refreshes and reports. The session is taken by value because the
// caller's row may be gone by the time the question is answered. With remove set, the question is
// the destructive one and the write also gets the session's code.
QCoro::Task<> ActiveUsersDesktopView::kickFlow(ActiveUser session, bool remove) {
    QPointer<ActiveUsersDesktopView> self(this);
    // The router the row was listed on, before any question: a switch meanwhile refuses the write.
    const QString listedOn = model_.listRouter() ? model_.listRouter()->id() : QString();
    bool yes = false;
    if (remove) {
        const DestructiveConfirm ask1{QStringLiteral("activeKickRemove"),
                                      usersText("activeKickRemove"),
                                      usersText("activeKickRemoveAsk", {session.user}),
                                      usersText("activeCancel"),
                                      usersText("activeKickRemove"),
                                      380,
                                      usersText("activeKickRemoveNote")};
        yes = co_await askDestructive(this, ask1);
    } else {
        const QString body = usersText("activeKickAsk", {session.user});
        const QString name = QStringLiteral("activeKick");
        const QString title = usersText("activeKick");
        yes = co_await askPlain(this, name, title, body, title, usersText("activeKickNote"));
    }
    // The view may have been destroyed while the question was open, so self is checked before any
    // member is used, and again after the write.
    if (!yes || !self) co_return;
    if (remove)
        co_await model_.kickAndRemove(session.id, session.user, listedOn);
    else
        co_await model_.kick(session.id, listedOn);
    if (!self) co_return;
    // The session's code was to be removed as well, so its row is no longer kept as the selection.
    // After a plain kick the id stays, and selected() decides whether it is still listed.
    if (remove) selectedId_.reset();
    rebuild();
    report(usersText("activeDisconnected", {session.user}));
}

// Works like kickFlow() but for the whole list, and uses the destructive question for both
// variants. An empty list ends it without a question.
QCoro::Task<> ActiveUsersDesktopView::kickAllFlow(bool remove) {
    QPointer<ActiveUsersDesktopView> self(this);
    // Taken from the model's list and not from rows(), so the number in the question ignores the
    // filter text.
    const qsizetype n = model_.activeUsers().size();
    if (n == 0) co_return;
    // The router of the list counted, before the question: a switch meanwhile refuses the write.
    const QString listedOn = model_.listRouter() ? model_.listRouter()->id() : QString();
    const QString name = remove ? QStringLiteral("activeKickRemoveAll") : QStringLiteral("activeKickAll");
    // Text keys, not texts: the ternaries pick the variant once and usersText() resolves them
    // below.
    const char* ask = remove ? "activeKickRemoveAllAsk" : "activeKickAllAsk";
    const char* note = remove ? "activeKickRemoveAllTip" : "activeKickAllTip";
    const char* title = remove ? "activeKickRemoveAll" : "activeKickAll";
    const DestructiveConfirm ask2{
        name, usersText(title), usersText(ask, {QString::number(n)}), usersText("activeCancel"), usersText(title),
        380,  usersText(note)};
    const bool yes = co_await askDestructive(this, ask2);
    if (!yes || !self) co_return;
    if (remove)
        co_await model_.kickAndRemoveAll(listedOn);
    else
        co_await model_.kickAll(listedOn);
    if (!self) co_return;
    selectedId_.reset();
    rebuild();
    report(usersText("activeAllDisconnected"));
}

// Loads the session counts by seller, then opens a menu in which choosing an entry sets the seller
// filter. The button is disabled during the wait.
QCoro::Task<> ActiveUsersDesktopView::sellerMenu() {
    using namespace active_users_view_detail;
    QPointer<ActiveUsersDesktopView> self(this);
    sellersLoading_ = true;
    rebuild();
    QList<ActiveCreatorCount> counts;
    // Carries the failure out of the catch block, so that the button is enabled again on both
    // paths before the result is handled.
    bool failed = false;
    try {
        counts = co_await model_.creatorCounts();
    } catch (...) {
        // Counts that cannot be read show the fixed "not yours" toast below.
        failed = true;
    }
    if (!self) co_return;
    sellersLoading_ = false;
    rebuild();
    if (failed) {
        showAppToast(this, usersText("activeNotYours"));
        co_return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("activeSellerMenuPopup"));
    // popup() returns at once and the coroutine ends while the menu is still open, so the menu has
    // to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(260);
    menu->setMaximumWidth(420);
    // Trimmed and lowercased like the creators it is compared with. It is empty when there is no
    // signed-in e-mail, and then no entry gets the "me" mark.
    const QString me = model_.signedInEmail().value_or(QString()).trimmed().toLower();
    auto add = [&](const QString& key, const QString& label, int count, bool chosen, const QString& value) {
        QAction* a = menu->addAction(buttonLabel(label + QStringLiteral("  ") + QString::number(count)));
        a->setObjectName(key);
        a->setCheckable(true);
        a->setChecked(chosen);
        // The handler runs after this coroutine has finished, so it copies the value and refers to
        // none of the locals here.
        connect(a, &QAction::triggered, this, [this, value] {
            // Turns the "All" entry's marker back into nullopt, which clears the seller filter;
            // another value is passed on as the creator.
            detach(model_.setCreatorFilter(value == kAllSellers ? std::nullopt : std::optional<QString>(value)), kTag);
        });
    };
    // The number comes from allUsers(), not from activeUsers() or a sum of the sellers' counts.
    add(QStringLiteral("activeSellerMenuAll"), usersText("activeAll"), int(model_.allUsers().size()),
        !model_.creatorFilter(), kAllSellers);
    for (const ActiveCreatorCount& c : counts) {
        QString label = c.creator;
        if (!me.isEmpty() && c.creator.trimmed().toLower() == me)
            label += QStringLiteral("  (") + usersText("activeMe") + QLatin1Char(')');
        add(QStringLiteral("activeSellerMenu:") + c.creator, label, c.count, model_.creatorFilter() == c.creator,
            c.creator);
    }
    // Opens at the button's left edge, 4 pixels below it.
    menu->popup(seller_->mapToGlobal(QPoint(0, seller_->height() + 4)));
}

} // namespace qm
