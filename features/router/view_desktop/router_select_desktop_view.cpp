#include "features/router/view_desktop/router_select_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/async.h"
#include "core/widgets/toast/app_toast.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "features/home/viewmodel/home_view_model.h"
#include "core/widgets/dialogs/dialog_wait.h"
#include "features/router/view_desktop/login_failure_dialog.h"
#include "features/router/view_desktop/password_widgets.h"
#include "features/router/view_desktop/router_auth_recovery_dialog.h"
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
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {

const QString kRouterAdmin = QStringLiteral("router.admin");
constexpr int kEditSave = 2;
constexpr int kModeLocal = 2;
constexpr int kModeRemote = 3;

QLabel* selectPlainLabel(const QString& text, QWidget* parent, const QString& style = QString()) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

QWidget* statusCell(const RouterModel& r) {
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    auto* dot = new QLabel(cell);
    dot->setFixedSize(9, 9);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                           .arg(r.isActive ? QStringLiteral("#2E7D32") : QStringLiteral("#9E9E9E")));
    row->addWidget(dot);
    auto* word = selectPlainLabel(r.isActive ? QStringLiteral("Active") : QStringLiteral("Disabled"), cell,
                                  r.isActive ? QString() : QStringLiteral("color: #757575;"));
    word->setObjectName(QStringLiteral("statusWord"));
    row->addWidget(word);
    row->addStretch();
    return cell;
}

QWidget* emptyRouters() {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->addStretch();
    auto* icon = new QLabel(box);
    icon->setPixmap(box->style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto* title =
        selectPlainLabel(QStringLiteral("No routers yet"), box, QStringLiteral("font-size: 16px; font-weight: 600;"));
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    auto* hint = selectPlainLabel(QStringLiteral("Add the first router to start selling vouchers."), box,
                                  QStringLiteral("color: #757575;"));
    hint->setAlignment(Qt::AlignCenter);
    col->addWidget(hint);
    col->addStretch();
    return box;
}

QPushButton* modeTile(QDialog* dialog, const QString& name, const QString& icon, const QString& title,
                      const QString& subtitle, int answer) {
    auto* tile = new QPushButton(dialog);
    tile->setObjectName(name);
    tile->setAutoDefault(false);
    tile->setFixedWidth(360);
    tile->setMinimumHeight(64);
    tile->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #E0E0E0; border-radius: 10px; text-align: left; }"));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 8, 12, 8);
    auto* glyph = selectPlainLabel(
        icon, tile,
        QStringLiteral("font-size: 22px; color: #0D47A1; background: #E3F2FD; border-radius: 8px; padding: 6px;"));
    row->addWidget(glyph);
    auto* texts = new QVBoxLayout;
    texts->addWidget(selectPlainLabel(title, tile, QStringLiteral("font-size: 14px; font-weight: 600;")));
    texts->addWidget(selectPlainLabel(subtitle, tile, QStringLiteral("font-size: 12px; color: #757575;")));
    row->addLayout(texts, 1);
    QObject::connect(tile, &QPushButton::clicked, dialog, [dialog, answer] { dialog->done(answer); });
    return tile;
}

// A dialog that a click outside it dismisses (as a popup window, which
// closes on a press outside and takes the input while open).
void dismissibleOutside(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setStyleSheet(
        QStringLiteral("QDialog { background: white; border: 1px solid #E0E0E0; border-radius: 8px; }"));
}

// Places a popup dialog in the middle of the window.
void centreOnWindow(QDialog* dialog, QWidget* window) {
    dialog->adjustSize();
    const QRect area = window->geometry();
    dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

// A white dialog with a spinner that the user cannot dismiss.
class BusyDialog : public QDialog {
public:
    BusyDialog(const QString& text, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("routerBusyDialog"));
        setModal(true);
        setStyleSheet(QStringLiteral("QDialog { background: white; }"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(24, 20, 24, 20);
        auto* spinner = new QProgressBar(this);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(22, 22);
        row->addWidget(spinner);
        auto* label = selectPlainLabel(text, this, QStringLiteral("font-size: 14px;"));
        label->setObjectName(QStringLiteral("routerBusyText"));
        row->addWidget(label);
    }
    void reject() override {}
    void closeByCode() { QDialog::done(QDialog::Accepted); }
};

} // namespace

struct RouterSelectDesktopView::Session {
    RouterViewModel* routers;
    HomeViewModel* home;
    AuthViewModel* auth;
    RouterNavigation nav;
    ClearPrefs clearPrefs;
};

RouterSelectDesktopView::RouterSelectDesktopView(RouterViewModel& routers, HomeViewModel& home, AuthViewModel& auth,
                                                 RouterNavigation nav, ClearPrefs clearPrefs, QWidget* parent)
    : QWidget(parent), session_(std::make_shared<Session>()), nav_(nav) {
    setObjectName(QStringLiteral("routerSelectPanel"));
    session_->routers = &routers;
    session_->home = &home;
    session_->auth = &auth;
    session_->nav = std::move(nav);
    session_->clearPrefs = clearPrefs ? std::move(clearPrefs) : ClearPrefs(&SharedPrefsService::clearAll);
    const auto& l = AppLocalizations::current();

    auto* body = new QWidget;
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(body);
    bodyCol->addWidget(stack_);

    auto* loading = new QWidget(stack_);
    loading->setObjectName(QStringLiteral("routerListLoading"));
    auto* loadCol = new QVBoxLayout(loading);
    auto* spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    loadCol->addStretch();
    loadCol->addWidget(spinner, 0, Qt::AlignCenter);
    loadCol->addStretch();
    stack_->addWidget(loading);

    auto* content = new QWidget(stack_);
    content->setObjectName(QStringLiteral("routerListContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(12);
    startErrorBox_ = new QFrame(content);
    startErrorBox_->setObjectName(QStringLiteral("routerStartError"));
    startErrorBox_->setStyleSheet(QStringLiteral(
        "QFrame#routerStartError { background: #E3F2FD; border: 1px solid #1565C0; border-radius: 8px; }"));
    auto* errRow = new QHBoxLayout(startErrorBox_);
    errRow->addWidget(
        selectPlainLabel(QStringLiteral("⚠"), startErrorBox_, QStringLiteral("color: #F57C00; font-size: 16px;")));
    startErrorText_ = selectPlainLabel(QString(), startErrorBox_, QStringLiteral("font-size: 13px;"));
    startErrorText_->setWordWrap(true);
    errRow->addWidget(startErrorText_, 1);
    startErrorBox_->hide();
    col->addWidget(startErrorBox_);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    auto* add = new QPushButton(QStringLiteral("+  Add router"), content);
    add->setObjectName(QStringLiteral("addRouterButton"));
    add->setStyleSheet(
        QStringLiteral("QPushButton { background: #0D47A1; color: white; padding: 6px 14px; border-radius: 6px; }"));
    connect(add, &QPushButton::clicked, this, [this] { nav_.pushTo(QStringLiteral("/router-create")); });
    bar->addWidget(add);
    col->addLayout(bar);
    table_ = new DesktopTable<RouterModel>(content);
    table_->setObjectName(QStringLiteral("routerTable"));
    col->addWidget(table_, 1);
    stack_->addWidget(content);

    auto* reloadButton = new QToolButton;
    reloadButton->setObjectName(QStringLiteral("routerListReload"));
    reloadButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    reloadButton->setToolTip(QStringLiteral("Reload"));
    connect(reloadButton, &QToolButton::clicked, this, [this] { reload(); });
    auto* logoutButton = new QToolButton;
    logoutButton->setObjectName(QStringLiteral("routerListLogout"));
    logoutButton->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    logoutButton->setToolTip(l.text("rtrLogout"));
    connect(logoutButton, &QToolButton::clicked, this, [this] { logout(); });

    auto* scaffold =
        new DesktopScaffold(l.text("rtrWorkspaces"), body, {reloadButton, logoutButton}, nullptr, QString(), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scaffold);

    connect(&routers, &RouterViewModel::changed, this, [this] { refresh(); });
    connect(&home, &HomeViewModel::changed, this, [this] { refresh(); });
    connect(&auth, &AuthViewModel::changed, this, [this] { refresh(); });
    refresh();
}

RouterSelectDesktopView::~RouterSelectDesktopView() = default;

void RouterSelectDesktopView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (loadedOnce_) return;
    loadedOnce_ = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { reload(); });
}

void RouterSelectDesktopView::reload() { detach(session_->routers->loadRouters(), QStringLiteral("ROUTER LIST")); }

QString RouterSelectDesktopView::tunnelText(const RouterModel& router) {
    const QString tunnel = router.remoteIp ? RouterViewModel::beforeSlash(*router.remoteIp).trimmed() : QString();
    return tunnel.isEmpty() ? QStringLiteral("—") : tunnel;
}

DesktopTableConfig<RouterModel> RouterSelectDesktopView::tableConfig() {
    DesktopTableConfig<RouterModel> cfg;
    const QList<RouterModel>& list = session_->routers->routers();
    cfg.rows.assign(list.begin(), list.end());
    cfg.rowHeight = 44;
    cfg.empty = &emptyRouters;
    cfg.keyOf = [](const RouterModel& r) { return r.id; };

    DesktopColumn<RouterModel> name;
    name.label = QStringLiteral("Name");
    name.flex = 3;
    name.text = [](const RouterModel& r) { return r.name; };
    name.sortKey = [](const RouterModel& r) { return QVariant(r.name.toLower()); };
    DesktopColumn<RouterModel> model;
    model.label = QStringLiteral("Model");
    model.flex = 2;
    model.minBreakpoint = Breakpoint::medium;
    model.text = [](const RouterModel& r) { return r.hardwareModel; };
    model.sortKey = [](const RouterModel& r) { return QVariant(r.hardwareModel); };
    DesktopColumn<RouterModel> serial;
    serial.label = QStringLiteral("Serial");
    serial.flex = 2;
    serial.minBreakpoint = Breakpoint::expanded;
    serial.text = [](const RouterModel& r) { return r.hardwareSerial ? *r.hardwareSerial : r.serialNumber; };
    DesktopColumn<RouterModel> ip;
    ip.label = QStringLiteral("Router IP");
    ip.width = 130;
    ip.text = [](const RouterModel& r) { return r.routerIp; };
    DesktopColumn<RouterModel> tunnel;
    tunnel.label = QStringLiteral("Tunnel IP");
    tunnel.width = 130;
    tunnel.text = [](const RouterModel& r) { return tunnelText(r); };
    DesktopColumn<RouterModel> status;
    status.label = QStringLiteral("Status");
    status.width = 110;
    status.cell = [](const RouterModel& r) { return statusCell(r); };
    status.text = [](const RouterModel& r) {
        return r.isActive ? QStringLiteral("Active") : QStringLiteral("Disabled");
    };
    status.sortKey = [](const RouterModel& r) { return QVariant(r.isActive ? 0 : 1); };
    DesktopColumn<RouterModel> added;
    added.label = QStringLiteral("Added");
    added.width = 110;
    added.minBreakpoint = Breakpoint::medium;
    added.text = [](const RouterModel& r) {
        return QLocale(QLocale::English).toString(r.createdAt, QStringLiteral("d MMM yyyy"));
    };
    added.sortKey = [](const RouterModel& r) { return QVariant(r.createdAt); };
    cfg.columns = {name, model, serial, ip, tunnel, status, added};

    QPointer<RouterSelectDesktopView> self(this);
    cfg.onActivate = [self](const RouterModel& r) {
        if (self) self->pickModeAndConnect(r);
    };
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
    QStyle* st = style();
    cfg.actions.push_back(
        action(QStringLiteral("Connect (local)"), st->standardIcon(QStyle::SP_DriveNetIcon),
               [](RouterSelectDesktopView* v, const RouterModel& r) { v->connectIn(r, ChannelMode::local); }));
    cfg.actions.push_back(
        action(QStringLiteral("Connect (remote)"), st->standardIcon(QStyle::SP_DialogApplyButton),
               [](RouterSelectDesktopView* v, const RouterModel& r) { v->connectIn(r, ChannelMode::remote); }));
    if (session_->auth->can(kRouterAdmin)) {
        cfg.actions.push_back(action(QStringLiteral("Edit settings…"),
                                     st->standardIcon(QStyle::SP_FileDialogDetailedView),
                                     [](RouterSelectDesktopView* v, const RouterModel& r) { v->editSettings(r); }));
    }
    cfg.actions.push_back(action(QStringLiteral("Copy tunnel IP"), st->standardIcon(QStyle::SP_FileLinkIcon),
                                 [](RouterSelectDesktopView* v, const RouterModel& r) { v->copyTunnelIp(r); }));
    return cfg;
}

void RouterSelectDesktopView::refresh() {
    const bool loading = session_->routers->isLoading();
    stack_->setCurrentIndex(loading ? 0 : 1);
    const auto& startError = session_->home->startError();
    startErrorBox_->setVisible(startError.has_value());
    startErrorText_->setText(startError.value_or(QString()));
    table_->build(tableConfig());
}

void RouterSelectDesktopView::copyTunnelIp(const RouterModel& router) {
    QApplication::clipboard()->setText(tunnelText(router));
}

std::function<void()> RouterSelectDesktopView::showBusy(const QString& text) {
    auto* raw = new BusyDialog(text, window());
    QPointer<BusyDialog> dialog = raw;
    auto open = std::make_shared<bool>(true);
    QObject::connect(raw, &QDialog::finished, raw, [open] { *open = false; });
    raw->open();
    return [dialog, open] {
        if (!*open || !dialog) return;
        *open = false;
        dialog->closeByCode();
        dialog->deleteLater();
    };
}

void RouterSelectDesktopView::pickModeAndConnect(const RouterModel& router) {
    detach(runPickMode(QPointer<RouterSelectDesktopView>(this), router), QStringLiteral("ROUTER LIST"));
}

QCoro::Task<> RouterSelectDesktopView::runPickMode(QPointer<RouterSelectDesktopView> self, RouterModel router) {
    QPointer<QDialog> dialog = new QDialog(self);
    dialog->setObjectName(QStringLiteral("connectModeDialog"));
    dismissibleOutside(dialog);
    auto* col = new QVBoxLayout(dialog.data());
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(10);
    col->addWidget(selectPlainLabel(QStringLiteral("Connect to ") + router.name, dialog,
                                    QStringLiteral("font-size: 17px; font-weight: 600;")));
    col->addWidget(modeTile(dialog, QStringLiteral("modeTileLocal"), QStringLiteral("📶"),
                            QStringLiteral("Local access"), QStringLiteral("This machine is on the router's network"),
                            kModeLocal));
    col->addWidget(modeTile(dialog, QStringLiteral("modeTileRemote"), QStringLiteral("☁"),
                            QStringLiteral("Remote access"), QStringLiteral("From anywhere, through the cloud tunnel"),
                            kModeRemote));
    centreOnWindow(dialog, self->window());
    const int answer = co_await openDialogAndWait(dialog);
    if (dialog) dialog->deleteLater();
    if (!self) co_return;
    if (answer == kModeLocal)
        self->connectIn(router, ChannelMode::local);
    else if (answer == kModeRemote)
        self->connectIn(router, ChannelMode::remote);
}

void RouterSelectDesktopView::connectIn(const RouterModel& router, ChannelMode mode) {
    detach(runConnect(QPointer<RouterSelectDesktopView>(this), session_, router, mode), QStringLiteral("ROUTER LIST"));
}

QCoro::Task<> RouterSelectDesktopView::runConnect(QPointer<RouterSelectDesktopView> self,
                                                  std::shared_ptr<Session> session, RouterModel router,
                                                  ChannelMode mode) {
    RouterOpening opening;
    opening.routers = session->routers;
    opening.home = session->home;
    opening.ui.showBusy = [self](const RouterModel& attempt) -> std::function<void()> {
        if (!self) return {};
        return self->showBusy(QStringLiteral("Connecting to ") + attempt.name + QStringLiteral("…"));
    };
    opening.ui.askCredentials = [self, session](RouterModel r) -> QCoro::Task<std::optional<RouterModel>> {
        return askCredentials(self, session, std::move(r));
    };
    const RouterOpeningResult result = co_await openRouter(std::move(opening), router, mode);
    if (!self) co_return;
    switch (result.outcome) {
    case ConnectRecoveryOutcome::connected: session->nav.goTo(QStringLiteral("/dashboard")); co_return;
    case ConnectRecoveryOutcome::cancelled: co_return;
    case ConnectRecoveryOutcome::failed:
    case ConnectRecoveryOutcome::stillRefused: break;
    }
    const RouterNavigation nav = session->nav;
    const QString routerId = router.id;
    // Named outside the co_await expression (g++ 12 destroys its temporaries twice).
    std::function<void()> restore = [nav, routerId] {
        nav.pushTo(QStringLiteral("/router-basic-config"),
                   QVariantMap{{QStringLiteral("ip"), QStringLiteral("192.168.88.1")},
                               {QStringLiteral("reprovision"), routerId}});
    };
    const RouterLoginProblem problem = result.problem.value_or(RouterLoginProblem{});
    co_await showLoginFailureDialogDesktop(self, problem, std::move(restore));
}

QCoro::Task<std::optional<RouterModel>> RouterSelectDesktopView::askCredentials(QPointer<RouterSelectDesktopView> self,
                                                                                std::shared_ptr<Session> session,
                                                                                RouterModel router) {
    if (!self) co_return std::nullopt;
    co_return co_await showRouterAuthRecoveryDialogDesktop(self, *session->routers, std::move(router));
}

void RouterSelectDesktopView::editSettings(const RouterModel& router) {
    if (!session_->auth->can(kRouterAdmin)) return;
    detach(runEdit(QPointer<RouterSelectDesktopView>(this), session_, router), QStringLiteral("ROUTER LIST"));
}

QCoro::Task<> RouterSelectDesktopView::runEdit(QPointer<RouterSelectDesktopView> self, std::shared_ptr<Session> session,
                                               RouterModel router) {
    if (!self) co_return;
    const auto& l = AppLocalizations::current();
    QPointer<QDialog> dialog = new QDialog(self);
    dialog->setObjectName(QStringLiteral("editRouterDialog"));
    dismissibleOutside(dialog);
    dialog->setFixedWidth(380);
    auto* outer = new QVBoxLayout(dialog.data());
    outer->addWidget(selectPlainLabel(QStringLiteral("Edit router settings"), dialog,
                                      QStringLiteral("font-size: 17px; font-weight: 600;")));
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget;
    auto* col = new QVBoxLayout(form);
    auto field = [form, col](const QString& label, const QString& name, const QString& value) {
        col->addWidget(selectPlainLabel(label, form));
        auto* edit = new QLineEdit(value, form);
        edit->setObjectName(name);
        col->addWidget(edit);
        return edit;
    };
    QLineEdit* name = field(l.text("rtrRouterName"), QStringLiteral("editRouterName"), router.name);
    QLineEdit* shop = field(l.text("rtrShopName"), QStringLiteral("editShopName"), router.shopName.value_or(QString()));
    auto* help = selectPlainLabel(l.text("rtrShopNameHelp"), form, QStringLiteral("color: #757575; font-size: 12px;"));
    help->setWordWrap(true);
    help->setMaximumHeight(help->fontMetrics().lineSpacing() * 3 + 4);
    col->addWidget(help);
    QLineEdit* ip = field(QStringLiteral("Router IP"), QStringLiteral("editRouterIp"), router.routerIp);
    QLineEdit* user = field(QStringLiteral("Username"), QStringLiteral("editUsername"), router.username);
    col->addWidget(selectPlainLabel(QStringLiteral("Password"), form));
    auto* pwRow = new QHBoxLayout;
    auto* password = new QLineEdit(router.password, form);
    password->setObjectName(QStringLiteral("editPassword"));
    password->setEchoMode(QLineEdit::Password);
    routerview::plainPasswordInput(password);
    pwRow->addWidget(password, 1);
    // Revealing the saved password is for router admins only.
    if (session->auth->can(kRouterAdmin)) {
        auto* eye = new QToolButton(form);
        eye->setObjectName(QStringLiteral("editPasswordReveal"));
        eye->setText(QStringLiteral("👁"));
        eye->setToolTip(QStringLiteral("Show"));
        QObject::connect(eye, &QToolButton::clicked, password, [eye, password] {
            const bool masked = password->echoMode() == QLineEdit::Password;
            password->setEchoMode(masked ? QLineEdit::Normal : QLineEdit::Password);
            eye->setText(masked ? QStringLiteral("⊘") : QStringLiteral("👁"));
            eye->setToolTip(masked ? QStringLiteral("Hide") : QStringLiteral("Show"));
        });
        pwRow->addWidget(eye);
    }
    col->addLayout(pwRow);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("editCancel"));
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    buttons->addWidget(cancel);
    auto* save = new QPushButton(QStringLiteral("Save changes"), dialog);
    save->setObjectName(QStringLiteral("editSave"));
    save->setAutoDefault(false);
    QDialog* raw = dialog.data();
    QObject::connect(save, &QPushButton::clicked, raw, [raw] { raw->done(kEditSave); });
    buttons->addWidget(save);
    outer->addLayout(buttons);
    name->setFocus();
    centreOnWindow(dialog, self->window());

    const int answer = co_await openDialogAndWait(dialog);
    if (!dialog || !self || answer != kEditSave) {
        if (dialog) dialog->deleteLater();
        co_return;
    }
    const QString newIp = ip->text().trimmed();
    const QString newUser = user->text().trimmed();
    const QString newPassword = password->text().trimmed();
    const QString newName = name->text();
    const QString newShop = shop->text();
    dialog->deleteLater();
    std::function<void()> closeBusy = self->showBusy(QStringLiteral("Updating settings…"));
    RouterViewModel* routers = session->routers;
    RouterSettingsEdit edit{newIp, newUser, newPassword, newName, newShop};
    const bool ok = co_await routers->editRouterSettings(router, std::move(edit));
    closeBusy();
    if (!self) co_return;
    SnackBarOptions options;
    options.duration = std::chrono::milliseconds(4000);
    if (ok) {
        options.backgroundColor = QColor(0x2E, 0x7D, 0x32);
        showFloatingSnackBar(self, QStringLiteral("Router settings updated."), options);
    } else {
        options.backgroundColor = DesktopTheme::error;
        showFloatingSnackBar(self, routers->errorMessage().value_or(QStringLiteral("Update failed.")), options);
    }
}

void RouterSelectDesktopView::logout() {
    detach(runLogout(QPointer<RouterSelectDesktopView>(this), session_), QStringLiteral("ROUTER LIST"));
}

QCoro::Task<> RouterSelectDesktopView::runLogout(QPointer<RouterSelectDesktopView> self,
                                                 std::shared_ptr<Session> session) {
    ClearPrefs clear = session->clearPrefs;
    co_await clear();
    if (!self) co_return;
    AuthViewModel* auth = session->auth;
    co_await auth->logout();
    if (!self) co_return;
    session->nav.goTo(QStringLiteral("/login"));
}

RouterInitView::RouterInitView(RouterViewModel& routers, RouterNavigation nav, QWidget* parent)
    : QWidget(parent), routers_(&routers), nav_(std::move(nav)) {
    setObjectName(QStringLiteral("routerInitPage"));
    auto* col = new QVBoxLayout(this);
    auto* spinner = new QProgressBar(this);
    spinner->setObjectName(QStringLiteral("routerInitProgress"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    col->addStretch();
    col->addWidget(spinner, 0, Qt::AlignCenter);
    col->addStretch();
}

void RouterInitView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (started_) return;
    started_ = true;
    // Started from the event loop: it may navigate, which must not happen inside the navigation that shows this page.
    QPointer<RouterInitView> self(this);
    RouterViewModel* routers = routers_;
    const RouterNavigation nav = nav_;
    QMetaObject::invokeMethod(
        qApp, [self, routers, nav] { detach(run(self, routers, nav), QStringLiteral("ROUTER INIT")); },
        Qt::QueuedConnection);
}

QCoro::Task<> RouterInitView::run(QPointer<RouterInitView> self, RouterViewModel* routers, RouterNavigation nav) {
    routers->clearRouters();
    co_await routers->loadRouters();
    if (!self || !self->isVisible()) co_return;
    nav.goTo(QStringLiteral("/router-select"));
}

} // namespace qm
