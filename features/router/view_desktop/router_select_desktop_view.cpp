/*
 * Shows the member's routers in a table and runs what can be done with one: connect, edit, copy
 * its tunnel address or remove it. RouterInitView is the page before it, which loads the list
 * behind a spinner and then goes to "/router-select". In the list view, signals of the view model
 * and the sessions lead to refreshState or refreshTable, which redraw from current data. A user
 * action goes through a short method that detaches a coroutine. The coroutines hold the view in a
 * QPointer, and most of them share a Session, so they can finish after the view is gone.
 */
#include "features/router/view_desktop/router_select_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/shell/desktop_shell.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/dialogs/busy_dialog.h"
#include "core/widgets/dialogs/dialog_frame.h"
#include "core/widgets/icons/app_icons.h"
#include "core/widgets/text/plain_label.h"
#include "core/widgets/tiles/mode_tile.h"
#include "core/utils/async.h"
#include "core/utils/redact.h"
#include "core/utils/router_address.h"
#include "core/widgets/fields/inline_button.h"
#include "core/widgets/toast/app_toast.h"
#include "features/auth/api/member_session.h"
#include "features/home/api/shop_session.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "features/router/widgets/login_failure_dialog.h"
#include "features/router/view_desktop/password_widgets.h"
#include "features/router/widgets/router_auth_recovery_dialog.h"
#include "features/router/view_desktop/router_removal_dialog.h"
#include "features/router/viewmodel/router_opening_flow.h"
#include "features/router/viewmodel/router_view_model.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {

// The permission that editing, removing and revealing a saved password depend on.
const QString kRouterAdmin = QStringLiteral("router.admin");

QString rsText(const char* key) { return AppLocalizations::current().text(key); }
QString rsFormat(const char* key, std::initializer_list<QString> args) {
    return AppLocalizations::current().format(key, args);
}
// Answers of our own start at 2 because QDialog already uses 0 for Rejected and 1 for Accepted.
// kEditSave and kModeLocal may both be 2, as they belong to different dialogs.
constexpr int kEditSave = 2;
constexpr int kModeLocal = 2;
constexpr int kModeRemote = 3;

// Only a disabled router sets the text colour; an active one keeps the table's own and differs by
// its dot.
TableCell statusCell(const RouterModel& r) {
    TableCell cell;
    cell.text = rsText(r.isActive ? "rtrStatusActive" : "rtrStatusDisabled");
    cell.dot = r.isActive ? DesktopTheme::success : DesktopTheme::neutral;
    if (!r.isActive) cell.color = DesktopTheme::secondaryText;
    return cell;
}

// Given to the table as a function, so each call builds a new widget. The stretches above and
// below keep the block in the vertical middle.
QWidget* emptyRouters() {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->addStretch();
    auto* icon = new QLabel(box);
    AppIcons::show(icon, QStringLiteral("router"), 64, DesktopTheme::hint, QStyle::SP_DriveNetIcon);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = plainLabel(rsText("rtrNoRouters"), QString(),
                             styledLook(DesktopTheme::Type::subtitle, DesktopTheme::Tone::normal, box));
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    auto* hint = plainLabel(rsText("rtrNoRoutersHint"), QString(),
                            styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::muted, box));
    hint->setAlignment(Qt::AlignCenter);
    col->addWidget(hint);
    col->addStretch();
    return box;
}

// A click closes the dialog with `answer`, which is the value runPickMode then receives from its
// wait.
QPushButton* modeTile(QDialog* dialog, const QString& name, const QString& icon, const QString& title,
                      const QString& subtitle, int answer) {
    auto* tile = new ModeTile(
        icon, title, subtitle, [dialog, answer] { dialog->done(answer); }, dialog);
    tile->setObjectName(name);
    return tile;
}

// A dialog that a click outside it dismisses (as a popup window, which
// closes on a press outside and takes the input while open).
void dismissibleOutside(QDialog* dialog) { frameDialog(dialog, true); }

// Places a popup dialog in the middle of the window.
void centreOnWindow(QDialog* dialog, QWidget* window) { centreDialogOn(dialog, window); }

// The busy dialog of an opening or an edit.
class RouterBusyDialog : public BusyDialog {
public:
    RouterBusyDialog(const QString& text, QWidget* parent)
        : BusyDialog(text, parent, QStringLiteral("routerBusyDialog"), QStringLiteral("routerBusyText")) {}
    // Lets showBusy end the dialog through BusyDialog's finish().
    void closeByCode() { finish(); }
};

} // namespace

// What a running action needs besides the view itself. Coroutines hold it through a shared_ptr, so
// the pointers and the navigation stay reachable after the view is destroyed. The objects pointed
// to are not owned and must outlive the view and its actions.
struct RouterSelectDesktopView::Session {
    RouterViewModel* routers;
    ShopSession* home;
    MemberSession* auth;
    RouterNavigation nav;
    ClearPrefs clearPrefs;
};

// Builds the page once: a stack with the spinner and the list, set in a scaffold with the reload
// and logout buttons. The rows come later, through refresh() and the signals connected at the end.
RouterSelectDesktopView::RouterSelectDesktopView(RouterViewModel& routers, ShopSession& home, MemberSession& auth,
                                                 RouterNavigation nav, ClearPrefs clearPrefs, QWidget* parent)
    : QWidget(parent), session_(std::make_shared<Session>()), nav_(nav) {
    setObjectName(QStringLiteral("routerSelectPanel"));
    session_->routers = &routers;
    session_->home = &home;
    session_->auth = &auth;
    // `nav_` took its copy in the initialiser list, so the parameter can be moved from here.
    session_->nav = std::move(nav);
    session_->clearPrefs = std::move(clearPrefs);
    const auto& l = AppLocalizations::current();

    auto* body = new QWidget;
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(DesktopTheme::noMargins);
    stack_ = new QStackedWidget(body);
    bodyCol->addWidget(stack_);

    auto* loading = new QWidget(stack_);
    loading->setObjectName(QStringLiteral("routerListLoading"));
    auto* loadCol = new QVBoxLayout(loading);
    auto* spinner = new Spinner(32, loading);
    loadCol->addStretch();
    loadCol->addWidget(spinner, 0, Qt::AlignCenter);
    loadCol->addStretch();
    // Becomes page 0 of the stack and the list below becomes page 1. refreshState selects them by
    // number, so the order of the two addWidget calls matters.
    stack_->addWidget(loading);

    auto* content = new QWidget(stack_);
    content->setObjectName(QStringLiteral("routerListContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl, DesktopTheme::spaceXl);
    col->setSpacing(DesktopTheme::spaceM);
    startErrorBox_ = new QFrame(content);
    startErrorBox_->setObjectName(QStringLiteral("routerStartError"));
    DesktopTheme::apply(startErrorBox_, DesktopTheme::Role::infoBox, {.name = QStringLiteral("routerStartError")});
    auto* errRow = new QHBoxLayout(startErrorBox_);
    auto* wifiOff = new QLabel(startErrorBox_);
    AppIcons::show(wifiOff, QStringLiteral("wifi_off"), 20, DesktopTheme::warning, QStyle::SP_MessageBoxWarning);
    errRow->addWidget(wifiOff);
    startErrorText_ =
        plainLabel(QString(), QString(),
                   styledLook(DesktopTheme::Type::bodySmall, DesktopTheme::Tone::normal, startErrorBox_, true));
    errRow->addWidget(startErrorText_, 1);
    // Hidden until refreshState finds a start error; a hidden widget takes no room in the layout.
    startErrorBox_->hide();
    col->addWidget(startErrorBox_);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    auto* add =
        new QPushButton(AppIcons::icon(QStringLiteral("add"), DesktopTheme::onAccent), l.text("rtrAddRouter"), content);
    add->setObjectName(QStringLiteral("addRouterButton"));
    // Pushed on top instead of replacing the page, so the list stays underneath to come back to.
    connect(add, &QPushButton::clicked, this, [this] { nav_.pushTo(QStringLiteral("/router-create")); });
    bar->addWidget(add);
    col->addLayout(bar);
    table_ = new DesktopTable<RouterModel>(content);
    table_->setObjectName(QStringLiteral("routerTable"));
    col->addWidget(table_, 1);
    stack_->addWidget(content);

    auto* reloadButton = new QToolButton;
    reloadButton->setObjectName(QStringLiteral("routerListReload"));
    // A first colour only; showEvent sets the icons again once it is known where the page sits.
    reloadButton->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent, QStyle::SP_BrowserReload));
    reloadButton->setToolTip(l.text("rtrReload"));
    connect(reloadButton, &QToolButton::clicked, this, [this] { reload(); });
    auto* logoutButton = new QToolButton;
    logoutButton->setObjectName(QStringLiteral("routerListLogout"));
    logoutButton->setIcon(AppIcons::icon(QStringLiteral("logout"), DesktopTheme::accent, QStyle::SP_DialogCloseButton));
    logoutButton->setToolTip(l.text("rtrLogout"));
    connect(logoutButton, &QToolButton::clicked, this, [this] { logout(); });

    auto* scaffold =
        new DesktopScaffold(l.text("rtrWorkspaces"), body, {reloadButton, logoutButton}, nullptr, QString(), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(DesktopTheme::noMargins);
    outer->addWidget(scaffold);

    // The table follows the list and the member's standing; the rest is cheap to redraw.
    connect(&routers, &RouterViewModel::routersChanged, this, [this] { refreshTable(); });
    connect(&routers, &RouterViewModel::loadingChanged, this, [this] { refreshState(); });
    connect(&home, &ShopSession::changed, this, [this] { refreshState(); });
    connect(&auth, &MemberSession::standingChanged, this, [this] { refreshTable(); });
    // Draws the first state by hand, because the signals connected above only report later
    // changes.
    refresh();
}

RouterSelectDesktopView::~RouterSelectDesktopView() = default;

// Runs on each showing, so the icon colours follow the place the view is shown in. That cannot be
// settled in the constructor, where the view may not yet be inside the shell. The list is loaded
// on the first showing only.
void RouterSelectDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // White on the page's blue bar, blue on a panel's white header.
    const QColor ink = DesktopShellScope::isInside(this) ? DesktopTheme::accent : DesktopTheme::onAccent;
    if (auto* b = findChild<QToolButton*>(QStringLiteral("routerListReload")))
        b->setIcon(AppIcons::icon(QStringLiteral("refresh"), ink, QStyle::SP_BrowserReload));
    if (auto* b = findChild<QToolButton*>(QStringLiteral("routerListLogout")))
        b->setIcon(AppIcons::icon(QStringLiteral("logout"), ink, QStyle::SP_DialogCloseButton));
    // A view that is hidden and shown again keeps its rows; after the first time only the reload
    // button loads them from here.
    if (loadedOnce_) return;
    loadedOnce_ = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { reload(); });
}

// Nobody waits for the result: the view model's signals bring the new list and the loading state
// back into the view.
void RouterSelectDesktopView::reload() { detach(session_->routers->loadRouters(), QStringLiteral("ROUTER LIST")); }

// A missing address, or one with nothing left after the cut and the trimming, gives a dash, so the
// cell is not left blank.
QString RouterSelectDesktopView::tunnelText(const RouterModel& router) {
    const QString tunnel = router.remoteIp ? RouterViewModel::beforeSlash(*router.remoteIp).trimmed() : QString();
    return tunnel.isEmpty() ? QStringLiteral("—") : tunnel;
}

// Builds the complete table description from the current list and permissions. Nothing in it
// updates by itself, so a changed list or standing needs a new call through refreshTable.
DesktopTableConfig<RouterModel> RouterSelectDesktopView::tableConfig() {
    DesktopTableConfig<RouterModel> cfg;
    const QList<RouterModel>& list = session_->routers->routers();
    // The rows are copied, so the table does not hold references into the view model's list while
    // that is reloaded.
    cfg.rows.assign(list.begin(), list.end());
    cfg.rowHeight = 44;
    cfg.empty = &emptyRouters;
    // Rows are told apart by id, because the name can be edited freely and two routers may share
    // one.
    cfg.keyOf = [](const RouterModel& r) { return r.id; };

    DesktopColumn<RouterModel> name;
    name.label = rsText("rtrColName");
    name.flex = 3;
    name.text = [](const RouterModel& r) { return r.shownName(); };
    // Lower case makes the order independent of capitals: compared by character code, "Zeta" (Z is
    // 90) would come before "beta" (b is 98).
    name.sortKey = [](const RouterModel& r) { return QVariant(r.shownName().toLower()); };
    DesktopColumn<RouterModel> model;
    model.label = rsText("rtrColModel");
    model.flex = 2;
    model.minBreakpoint = Breakpoint::medium;
    model.text = [](const RouterModel& r) { return r.hardwareModel; };
    model.sortKey = [](const RouterModel& r) { return QVariant(r.hardwareModel); };
    DesktopColumn<RouterModel> serial;
    serial.label = rsText("rtrColSerial");
    serial.flex = 2;
    serial.minBreakpoint = Breakpoint::expanded;
    serial.text = [](const RouterModel& r) { return r.shownSerial(); };
    DesktopColumn<RouterModel> ip;
    ip.label = rsText("rtrColRouterIp");
    ip.width = 130;
    ip.text = [](const RouterModel& r) { return r.routerIp; };
    DesktopColumn<RouterModel> tunnel;
    tunnel.label = rsText("rtrColTunnelIp");
    tunnel.width = 130;
    tunnel.text = [](const RouterModel& r) { return tunnelText(r); };
    DesktopColumn<RouterModel> status;
    status.label = rsText("rtrColStatus");
    status.width = 110;
    status.cell = [](const RouterModel& r) { return statusCell(r); };
    // Active routers get 0 and disabled ones 1, so an ascending sort puts the active ones first.
    status.sortKey = [](const RouterModel& r) { return QVariant(r.isActive ? 0 : 1); };
    DesktopColumn<RouterModel> added;
    added.label = rsText("rtrColAdded");
    added.width = 110;
    added.minBreakpoint = Breakpoint::medium;
    added.text = [](const RouterModel& r) {
        // The locale is fixed to English, so the month abbreviations do not follow the system's
        // language.
        return QLocale(QLocale::English).toString(r.createdAt, QStringLiteral("d MMM yyyy"));
    };
    // Sorts by the time value, not by the shown text, in which a day "10" would come before a day
    // "9".
    added.sortKey = [](const RouterModel& r) { return QVariant(r.createdAt); };
    cfg.columns = {name, model, serial, ip, tunnel, status, added};

    // The table keeps the callbacks below, so they hold the view weakly and do nothing once it is
    // gone.
    QPointer<RouterSelectDesktopView> self(this);
    cfg.onActivate = [self](const RouterModel& r) {
        if (self) self->pickModeAndConnect(r);
    };
    // Wraps a row action so that `run` is called only while the view exists and gets it as a plain
    // pointer. The lambdas passed in therefore need no check of their own.
    auto action = [self](QString label, QIcon icon,
                         std::function<void(RouterSelectDesktopView*, const RouterModel&)> run) {
        DesktopRowAction<RouterModel> a;
        a.label = std::move(label);
        a.icon = std::move(icon);
        a.onSelected = [self, run](const RouterModel& r) {
            if (self) run(self, r);
        };
        return a;
    };
    cfg.actions.push_back(action(
        rsText("rtrConnectLocal"), AppIcons::icon(QStringLiteral("wifi"), DesktopTheme::text, QStyle::SP_DriveNetIcon),
        [](RouterSelectDesktopView* v, const RouterModel& r) { v->connectIn(r, ChannelMode::local); }));
    cfg.actions.push_back(
        action(rsText("rtrConnectRemote"),
               AppIcons::icon(QStringLiteral("cloud_done"), DesktopTheme::text, QStyle::SP_DialogApplyButton),
               [](RouterSelectDesktopView* v, const RouterModel& r) { v->connectIn(r, ChannelMode::remote); }));
    // Tested while the table is built, so the entry follows the member's standing as of the last
    // rebuild; standingChanged triggers a new one.
    if (session_->auth->can(kRouterAdmin)) {
        cfg.actions.push_back(
            action(rsText("rtrEditSettings"),
                   AppIcons::icon(QStringLiteral("edit"), DesktopTheme::text, QStyle::SP_FileDialogDetailedView),
                   [](RouterSelectDesktopView* v, const RouterModel& r) { v->editSettings(r); }));
    }
    cfg.actions.push_back(
        action(rsText("rtrCopyTunnelIp"),
               AppIcons::icon(QStringLiteral("content_copy"), DesktopTheme::text, QStyle::SP_FileLinkIcon),
               [](RouterSelectDesktopView* v, const RouterModel& r) { v->copyTunnelIp(r); }));
    // A second test of the same permission instead of one shared block, so that removal comes
    // last, after the copy action everyone has.
    if (session_->auth->can(kRouterAdmin)) {
        DesktopRowAction<RouterModel> remove =
            action(AppLocalizations::current().text("rtrRemoveTitle"),
                   AppIcons::icon(QStringLiteral("delete"), DesktopTheme::error, QStyle::SP_TrashIcon),
                   [](RouterSelectDesktopView* v, const RouterModel& r) { v->removeRouter(r); });
        remove.destructive = true;
        cfg.actions.push_back(std::move(remove));
    }
    return cfg;
}

void RouterSelectDesktopView::refresh() {
    refreshState();
    refreshTable();
}

// The start error sits on page 1, so it cannot be seen while the spinner is up. Its box is updated
// all the same and is right as soon as the list appears.
void RouterSelectDesktopView::refreshState() {
    const bool loading = session_->routers->isLoading();
    stack_->setCurrentIndex(loading ? 0 : 1);
    const auto& startError = session_->home->startError();
    startErrorBox_->setVisible(startError.has_value());
    startErrorText_->setText(startError.value_or(QString()));
}

void RouterSelectDesktopView::refreshTable() { table_->build(tableConfig()); }

void RouterSelectDesktopView::copyTunnelIp(const RouterModel& router) {
    QApplication::clipboard()->setText(tunnelText(router));
}

// Opens the busy dialog and returns the function that closes it. That function may be called more
// than once, and also after the dialog or this view has gone: it owns only a weak pointer and a
// shared flag. The dialog belongs to the window, not to the view, so it can outlast the view.
std::function<void()> RouterSelectDesktopView::showBusy(const QString& text) {
    auto* raw = new RouterBusyDialog(text, window());
    QPointer<RouterBusyDialog> dialog = raw;
    auto open = std::make_shared<bool>(true);
    // Records an end that did not come through the returned function, so that function does not
    // close the dialog a second time.
    QObject::connect(raw, &QDialog::finished, raw, [open] { *open = false; });
    raw->open();
    return [dialog, open] {
        // On the first call the flag is cleared before the dialog is closed; a second call stops
        // here.
        if (!*open || !dialog) return;
        *open = false;
        dialog->closeByCode();
        dialog->deleteLater();
    };
}

void RouterSelectDesktopView::pickModeAndConnect(const RouterModel& router) {
    detach(runPickMode(QPointer<RouterSelectDesktopView>(this), router), QStringLiteral("ROUTER LIST"));
}

// Takes a copy of the router, because the row behind the caller's reference can be replaced by a
// table rebuild while the dialog is open.
QCoro::Task<> RouterSelectDesktopView::runPickMode(QPointer<RouterSelectDesktopView> self, RouterModel router) {
    QPointer<QDialog> dialog = new QDialog(self);
    dialog->setObjectName(QStringLiteral("connectModeDialog"));
    dismissibleOutside(dialog);
    auto* col = new QVBoxLayout(dialog.data());
    constexpr int dialogEdge = 18;
    col->setContentsMargins(DesktopTheme::spaceLPlus, dialogEdge, DesktopTheme::spaceLPlus, dialogEdge);
    col->setSpacing(DesktopTheme::spaceSPlus);
    col->addWidget(plainLabel(rsFormat("rtrConnectTo", {router.shownName()}), QString(),
                              styledLook(DesktopTheme::Type::dialogTitle, DesktopTheme::Tone::normal, dialog)));
    col->addWidget(modeTile(dialog, QStringLiteral("modeTileLocal"), QStringLiteral("wifi"), rsText("rtrLocalAccess"),
                            rsText("rtrLocalAccessSub"), kModeLocal));
    col->addWidget(modeTile(dialog, QStringLiteral("modeTileRemote"), QStringLiteral("cloud_done"),
                            rsText("rtrRemoteAccess"), rsText("rtrRemoteAccessSub"), kModeRemote));
    centreOnWindow(dialog, self->window());
    const int answer = co_await openDialogAndWait(dialog);
    // The dialog is a child of the view, so it may already have been destroyed together with it
    // during the wait.
    if (dialog) dialog->deleteLater();
    if (!self) co_return;
    // Dismissing the dialog gives neither of the two codes, and nothing is connected.
    if (answer == kModeLocal)
        self->connectIn(router, ChannelMode::local);
    else if (answer == kModeRemote)
        self->connectIn(router, ChannelMode::remote);
}

// Hands over the shared Session next to the weak view pointer, so an opening can go on when the
// view disappears halfway.
void RouterSelectDesktopView::connectIn(const RouterModel& router, ChannelMode mode) {
    detach(runConnect(QPointer<RouterSelectDesktopView>(this), session_, router, mode), QStringLiteral("ROUTER LIST"));
}

// Runs one opening from start to end: openRouter does the work and calls back for the busy dialog
// and for new credentials, then the outcome decides between the dashboard, a quiet end and the
// failure dialog.
QCoro::Task<> RouterSelectDesktopView::runConnect(QPointer<RouterSelectDesktopView> self,
                                                  std::shared_ptr<Session> session, RouterModel router,
                                                  ChannelMode mode) {
    RouterOpening opening;
    opening.routers = session->routers;
    opening.home = session->home;
    opening.ui.showBusy = [self](const RouterModel& attempt) -> std::function<void()> {
        // With the view gone there is nothing to show a dialog on, so an empty function is
        // returned in place of a closing one.
        if (!self) return {};
        return self->showBusy(rsFormat("rtrConnecting", {attempt.shownName()}));
    };
    // A plain lambda that returns the task of askCredentials and is not a coroutine itself. The
    // view pointer, the session and the router are copied into that task's frame, so the task does
    // not depend on the lambda staying alive.
    opening.ui.askCredentials = [self, session](RouterModel r) -> QCoro::Task<std::optional<RouterModel>> {
        return askCredentials(self, session, std::move(r));
    };
    const RouterOpeningResult result = co_await openRouter(std::move(opening), router, mode);
    if (!self) co_return;
    switch (result.outcome) {
    case ConnectRecoveryOutcome::connected: session->nav.goTo(QStringLiteral("/dashboard")); co_return;
    // The user gave up, so no failure dialog follows. An earlier router may have been let go by
    // then, which leaveIfNoneOpen looks after.
    case ConnectRecoveryOutcome::cancelled: leaveIfNoneOpen(self, session); co_return;
    case ConnectRecoveryOutcome::failed:
    case ConnectRecoveryOutcome::stillRefused: break;
    }
    // The restore callback below gets its own copies of the navigation and the id, so it needs
    // neither the view nor the session.
    const RouterNavigation nav = session->nav;
    const QString routerId = router.id;
    // Named outside the co_await expression (g++ 12 destroys its temporaries twice).
    std::function<void()> restore = [nav, routerId] {
        // Opens basic set-up with a fixed address instead of the router's saved one. The id under
        // "reprovision" tells that screen which router record is being restored.
        nav.pushTo(QStringLiteral("/router-basic-config"),
                   QVariantMap{{QStringLiteral("ip"), QStringLiteral("192.168.88.1")},
                               {QStringLiteral("reprovision"), routerId}});
    };
    // An outcome without a problem attached gives a default one, so the dialog has something to
    // work with.
    const RouterLoginProblem problem = result.problem.value_or(RouterLoginProblem{});
    co_await showLoginFailureDialogDesktop(self, problem, std::move(restore));
    leaveIfNoneOpen(self, session);
}

// Does nothing when the view is gone, when it is not shown as a panel in the shell, or when a
// router is still selected. Otherwise it stops the dashboard first and then replaces the page.
void RouterSelectDesktopView::leaveIfNoneOpen(QPointer<RouterSelectDesktopView> self,
                                              const std::shared_ptr<Session>& session) {
    // The panel over a dashboard whose router an opening let go: the dashboard
    // behind it shows no router now, so the shop goes back to the router list.
    if (!self || !self->shellPanel_ || session->routers->selectedRouter()) return;
    session->home->stopDashboard();
    const RouterNavigation nav = session->nav;
    nav.goTo(QStringLiteral("/router-select"));
}

// Answers with nullopt, meaning no credentials, when the view has gone and there is nothing to put
// the dialog over. `session` is held by value, which keeps it alive while the dialog is open.
QCoro::Task<std::optional<RouterModel>> RouterSelectDesktopView::askCredentials(QPointer<RouterSelectDesktopView> self,
                                                                                std::shared_ptr<Session> session,
                                                                                RouterModel router) {
    if (!self) co_return std::nullopt;
    co_return co_await showRouterAuthRecoveryDialogDesktop(self, *session->routers, std::move(router));
}

// Tests the permission again, because the menu entry only reflects the standing at the last table
// build.
void RouterSelectDesktopView::editSettings(const RouterModel& router) {
    if (!session_->auth->can(kRouterAdmin)) return;
    detach(runEdit(QPointer<RouterSelectDesktopView>(this), session_, router), QStringLiteral("ROUTER LIST"));
}

// Shows the edit form, waits, and sends the changes through the view model. The field pointers are
// plain ones and valid only while the dialog exists, so their texts are copied out before the next
// wait.
QCoro::Task<> RouterSelectDesktopView::runEdit(QPointer<RouterSelectDesktopView> self, std::shared_ptr<Session> session,
                                               RouterModel router) {
    if (!self) co_return;
    const auto& l = AppLocalizations::current();
    QPointer<QDialog> dialog = new QDialog(self);
    dialog->setObjectName(QStringLiteral("editRouterDialog"));
    dismissibleOutside(dialog);
    // Leaves 380 px for the dialog between the shadow margins: with a margin of 10 px the window
    // is 400 px wide.
    dialog->setFixedWidth(380 + 2 * dialogShadowMargin());
    auto* outer = new QVBoxLayout(dialog.data());
    outer->addWidget(plainLabel(rsText("rtrEditTitle"), QString(),
                                styledLook(DesktopTheme::Type::dialogTitle, DesktopTheme::Tone::normal, dialog)));
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget;
    auto* col = new QVBoxLayout(form);
    // Adds a caption with its line edit below and returns the edit, so the texts can be read after
    // the dialog closes.
    auto field = [form, col](const QString& label, const QString& name, const QString& value) {
        col->addWidget(
            plainLabel(label, QString(), styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::normal, form)));
        auto* edit = new QLineEdit(value, form);
        edit->setObjectName(name);
        col->addWidget(edit);
        return edit;
    };
    QLineEdit* name = field(l.text("rtrRouterName"), QStringLiteral("editRouterName"), router.name);
    QLineEdit* shop = field(l.text("rtrShopName"), QStringLiteral("editShopName"), router.shopName.value_or(QString()));
    auto* help = plainLabel(l.text("rtrShopNameHelp"), QString(),
                            styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::muted, form, true));
    // Caps the help text at three lines and 4 px of slack: with a line spacing of 16 px that is 52
    // px.
    help->setMaximumHeight(help->fontMetrics().lineSpacing() * 3 + 4);
    col->addWidget(help);
    QLineEdit* ip = field(rsText("rtrColRouterIp"), QStringLiteral("editRouterIp"), router.routerIp);
    // An empty or malformed address is refused here: saved, it could no longer be opened.
    auto* ipError = plainLabel(QString(), QString(),
                               styledLook(DesktopTheme::Type::caption, DesktopTheme::Tone::error, form, true));
    ipError->setObjectName(QStringLiteral("editRouterIpError"));
    // Keeps one line free while there is no error, so the fields below do not jump as the user
    // types.
    ipError->setMinimumHeight(ipError->fontMetrics().lineSpacing());
    col->addWidget(ipError);
    QLineEdit* user = field(rsText("rtrUsername"), QStringLiteral("editUsername"), router.username);
    col->addWidget(plainLabel(rsText("rtrEditPassword"), QString(),
                              styledLook(DesktopTheme::Type::body, DesktopTheme::Tone::normal, form)));
    auto* pwRow = new QHBoxLayout;
    // Starts with the saved password, so saving without touching this field sends the same one
    // back.
    auto* password = new QLineEdit(router.password, form);
    password->setObjectName(QStringLiteral("editPassword"));
    password->setEchoMode(QLineEdit::Password);
    routerview::plainPasswordInput(password);
    pwRow->addWidget(password, 1);
    // Revealing the saved password is for router admins only.
    if (session->auth->can(kRouterAdmin)) {
        auto* eye = new QToolButton(form);
        eye->setObjectName(QStringLiteral("editPasswordReveal"));
        // Takes the state to show as an argument; the button keeps none of its own.
        auto showEye = [eye](bool masked) {
            eye->setIcon(AppIcons::icon(masked ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                        DesktopTheme::secondaryText, QStyle::SP_FileDialogContentsView));
            eye->setToolTip(rsText(masked ? "rtrShow" : "rtrHide"));
        };
        showEye(true);
        // `masked` is the state before the click. If it was true, the field turns readable and
        // showEye(false) draws the crossed eye.
        QObject::connect(eye, &QToolButton::clicked, password, [showEye, password] {
            const bool masked = password->echoMode() == QLineEdit::Password;
            password->setEchoMode(masked ? QLineEdit::Normal : QLineEdit::Password);
            showEye(!masked);
        });
        placeInside(password, eye);
    }
    col->addLayout(pwRow);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(rsText("rtrCancel"), dialog);
    cancel->setObjectName(QStringLiteral("editCancel"));
    cancel->setProperty("kind", QStringLiteral("secondary"));
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    buttons->addWidget(cancel);
    auto* save = new QPushButton(rsText("rtrSaveChanges"), dialog);
    save->setObjectName(QStringLiteral("editSave"));
    save->setAutoDefault(false);
    // The click handler below uses this pointer and also has it as its context, so the connection
    // ends with the dialog.
    QDialog* raw = dialog.data();
    // Tests the address and brings the error line, the field's look and the save button in step
    // with the result.
    auto checkAddress = [ip, ipError, save] {
        const bool ok = isRouterAddress(ip->text());
        ipError->setText(ok ? QString() : AppLocalizations::current().text("routerAddressInvalid"));
        ip->setProperty("error", !ok);
        // Qt does not reapply style sheet rules by itself when a property they select on changes;
        // unpolish and polish make the new "error" value visible.
        ip->style()->unpolish(ip);
        ip->style()->polish(ip);
        save->setEnabled(ok);
        return ok;
    };
    // Run once before the first keystroke, because the saved address may itself be invalid and
    // textChanged has not fired yet.
    checkAddress();
    QObject::connect(ip, &QLineEdit::textChanged, save, [checkAddress] { checkAddress(); });
    // Tests once more at the click, so the dialog cannot close with kEditSave while the address is
    // refused.
    QObject::connect(save, &QPushButton::clicked, raw, [raw, checkAddress] {
        if (checkAddress()) raw->done(kEditSave);
    });
    buttons->addWidget(save);
    outer->addLayout(buttons);
    name->setFocus();
    centreOnWindow(dialog, self->window());

    const int answer = co_await openDialogAndWait(dialog);
    // The fields may only be read if the dialog still exists, and the busy dialog needs the view.
    // Cancelling and dismissing the dialog also end here.
    if (!dialog || !self || answer != kEditSave) {
        if (dialog) dialog->deleteLater();
        co_return;
    }
    // Address, user name and password lose blanks at both ends; the router and shop names are
    // passed on exactly as typed.
    const QString newIp = ip->text().trimmed();
    const QString newUser = user->text().trimmed();
    const QString newPassword = password->text().trimmed();
    const QString newName = name->text();
    const QString newShop = shop->text();
    dialog->deleteLater();
    // Using `self` without a new test is fine here, because nothing has been awaited since the
    // check above.
    std::function<void()> closeBusy = self->showBusy(rsText("rtrUpdatingSettings"));
    RouterViewModel* routers = session->routers;
    RouterSettingsEdit edit{newIp, newUser, newPassword, newName, newShop};
    const bool ok = co_await routers->editRouterSettings(router, std::move(edit));
    // Called before the view is tested, since the busy dialog hangs on the window and would
    // otherwise stay open if the view went away during the update.
    closeBusy();
    if (!self) co_return;
    SnackBarOptions options;
    options.duration = std::chrono::milliseconds(4000);
    if (ok) {
        options.backgroundColor = DesktopTheme::success;
        showFloatingSnackBar(self, rsText("rtrSettingsUpdated"), options);
    } else {
        options.backgroundColor = DesktopTheme::error;
        // Prefers the view model's own message and falls back to the general text when it has
        // none.
        showFloatingSnackBar(self, routers->errorMessage().value_or(rsText("rtrUpdateFailed")), options);
    }
}

// Tests the permission again as editSettings does. The question, the removal and the report happen
// in the shared dialog code.
void RouterSelectDesktopView::removeRouter(const RouterModel& router) {
    if (!session_->auth->can(kRouterAdmin)) return;
    detach(confirmAndForgetRouter(QPointer<QWidget>(this), session_->routers, router), QStringLiteral("ROUTER LIST"));
}

void RouterSelectDesktopView::logout() {
    detach(runLogout(QPointer<RouterSelectDesktopView>(this), session_), QStringLiteral("ROUTER LIST"));
}

// Clears the device preferences first, if a function for that was given, then signs out. The login
// page is opened only after a successful sign-out; otherwise the user stays on the list.
QCoro::Task<> RouterSelectDesktopView::runLogout(QPointer<RouterSelectDesktopView> self,
                                                 std::shared_ptr<Session> session) {
    ClearPrefs clear = session->clearPrefs;
    if (clear) co_await clear();
    if (!self) co_return;
    MemberSession* auth = session->auth;
    const Outcome<void> signedOut = co_await auth->logout();
    if (!signedOut || !self) co_return;
    session->nav.goTo(QStringLiteral("/login"));
}

// The constructor only places the spinner; loading starts with the first showEvent.
RouterInitView::RouterInitView(RouterViewModel& routers, RouterNavigation nav, QWidget* parent)
    : QWidget(parent), routers_(&routers), nav_(std::move(nav)) {
    setObjectName(QStringLiteral("routerInitPage"));
    auto* col = new QVBoxLayout(this);
    auto* spinner = new Spinner(32, this);
    spinner->setObjectName(QStringLiteral("routerInitProgress"));
    col->addStretch();
    col->addWidget(spinner, 0, Qt::AlignCenter);
    col->addStretch();
}

void RouterInitView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Showing the page again must not start a second load.
    if (started_) return;
    started_ = true;
    // Started from the event loop: it may navigate, which must not happen inside the navigation that shows this page.
    QPointer<RouterInitView> self(this);
    // The queued call gets copies, so it does not read members of a page that may be gone when it
    // runs. Its receiver is the application, so the call itself still happens then.
    RouterViewModel* routers = routers_;
    const RouterNavigation nav = nav_;
    QMetaObject::invokeMethod(
        qApp, [self, routers, nav] { detach(run(self, routers, nav), QStringLiteral("ROUTER INIT")); },
        Qt::QueuedConnection);
}

QCoro::Task<> RouterInitView::run(QPointer<RouterInitView> self, RouterViewModel* routers, RouterNavigation nav) {
    // Drops the old list before loading, so that rows from before are not carried into the new
    // one.
    routers->clearRouters();
    co_await routers->loadRouters();
    // If the page was closed or another one took its place during the load, navigating now would
    // pull the user away from where they went.
    if (!self || !self->isVisible()) co_return;
    // Reached whatever came of the load, because its result is not looked at here; the list page
    // does its own load when first shown.
    nav.goTo(QStringLiteral("/router-select"));
}

} // namespace qm
