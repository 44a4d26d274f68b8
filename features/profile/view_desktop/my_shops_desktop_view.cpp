#include "features/profile/view_desktop/my_shops_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/log/desktop_log.h"
#include "core/utils/async.h"
#include "core/utils/redact.h"
#include "core/widgets/focus/focus_trace.h"
#include "core/widgets/icons/app_icons.h"
#include "features/auth/viewmodel/auth_view_model.h"
#include "features/home/viewmodel/home_view_model.h"
#include "features/profile/view_desktop/profile_widgets.h"
#include "features/router/view_desktop/login_failure_dialog.h"
#include "features/router/view_desktop/router_auth_recovery_dialog.h"
#include "features/router/viewmodel/router_view_model.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace qm {

namespace profileview {

QString routerDisplayName(const RouterModel& r) { return r.name.isEmpty() ? r.routerIp : r.name; }

QString tunnelCellText(const RouterModel& r) {
    const QString t = r.allowedIp.section(QLatin1Char('/'), 0, 0);
    return t.isEmpty() ? QStringLiteral("—") : t;
}

namespace {

TableCell shopsNameCell(const RouterModel& r, const QIcon& icon) {
    TableCell cell;
    cell.text = routerDisplayName(r);
    cell.icon = icon;
    return cell;
}

// The router's RouterOS version (the one seen in this run, else the stored
// one), dimmed while it is not known.
TableCell shopsRouterOsCell(const RouterViewModel* vm, const RouterModel& r) {
    QString version = r.routerOsVersion.value_or(QString());
    if (vm) version = vm->seenOsVersions().value(r.id, version);
    TableCell cell;
    cell.text = version.isEmpty() ? QStringLiteral("—") : version;
    if (version.isEmpty()) cell.color = DesktopTheme::hint;
    return cell;
}

} // namespace

ShopRouterTable::ShopRouterTable(QString shopId, std::function<cloud::DocumentStore&()> documents,
                                 RouterViewModel* router, std::function<void(RouterModel)> open, QWidget* parent)
    : QWidget(parent), shopId_(std::move(shopId)), router_(router), open_(std::move(open)) {
    setObjectName(QStringLiteral("myShopsRouterTable"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    cloud::Query q(QStringLiteral("routers"));
    q.whereEqual(QStringLiteral("shop_id"), shopId_);
    QPointer<ShopRouterTable> self(this);
    listener_ = documents().listenQuery(
        std::move(q),
        [self](const cloud::QuerySnapshot& snap) {
            if (!self) return;
            QList<RouterModel> routers;
            const QDateTime readAt = QDateTime::currentDateTimeUtc();
            for (const auto& doc : snap.docs) {
                try {
                    routers.append(RouterModel::fromMap(doc.id, doc.data, readAt));
                } catch (...) {
                    qWarning().noquote() << "[MyShops] skipped router document" << doc.id << ":"
                                         << exceptionText(std::current_exception());
                }
            }
            self->routers_ = routers;
            self->loading_ = false;
            self->error_.reset();
            self->render();
        },
        [self](const cloud::CloudException& e) {
            if (!self) return;
            self->loading_ = false;
            self->error_ = e.message();
            self->render();
        });
    render();
}

ShopRouterTable::~ShopRouterTable() = default;

DesktopTableView* ShopRouterTable::table() const { return qobject_cast<DesktopTableView*>(content_); }

void ShopRouterTable::render() {
    const auto& l = AppLocalizations::current();
    if (content_ && loading_ == false && !error_ && table()) {
        // Same table, new rows.
    } else {
        if (content_) {
            layout_->removeWidget(content_);
            content_->deleteLater();
            content_ = nullptr;
        }
        if (loading_) {
            content_ = progressRing(QStringLiteral("myShopsRoutersLoading"));
        } else if (error_) {
            content_ = new CentredMessage(
                AppIcons::icon(QStringLiteral("error_outline"), DesktopTheme::error, QStyle::SP_MessageBoxCritical),
                l.text("myShopsLoadFailed"), *error_, true);
            content_->setObjectName(QStringLiteral("myShopsRoutersError"));
        } else {
            content_ = new DesktopTable<RouterModel>;
        }
        layout_->addWidget(content_);
    }
    auto* t = static_cast<DesktopTable<RouterModel>*>(table());
    if (!t) return;
    const QIcon routerIcon =
        AppIcons::icon(QStringLiteral("router"), DesktopTheme::secondaryText, QStyle::SP_DriveNetIcon);
    const RouterViewModel* vm = router_;
    DesktopTableConfig<RouterModel> cfg;
    cfg.rows = std::vector<RouterModel>(routers_.begin(), routers_.end());
    DesktopColumn<RouterModel> name;
    name.label = l.text("myShopsColName");
    name.flex = 3;
    name.sortKey = [](const RouterModel& r) { return QVariant(routerDisplayName(r).toLower()); };
    name.cell = [routerIcon](const RouterModel& r) { return shopsNameCell(r, routerIcon); };
    DesktopColumn<RouterModel> serial;
    serial.label = l.text("myShopsColSerial");
    serial.width = 160;
    serial.minBreakpoint = Breakpoint::medium;
    serial.sortKey = [](const RouterModel& r) { return QVariant(r.hardwareSerial.value_or(QString())); };
    serial.text = [](const RouterModel& r) {
        const QString s = r.hardwareSerial.value_or(QString());
        return s.isEmpty() ? QStringLiteral("—") : s;
    };
    DesktopColumn<RouterModel> model;
    model.label = l.text("myShopsColModel");
    model.width = 170;
    model.minBreakpoint = Breakpoint::expanded;
    model.text = [](const RouterModel& r) { return r.hardwareModel; };
    DesktopColumn<RouterModel> os;
    os.label = l.text("myShopsColRouterOs");
    os.width = 150;
    os.minBreakpoint = Breakpoint::medium;
    os.sortKey = [](const RouterModel& r) { return QVariant(r.routerOsVersion.value_or(QString())); };
    os.cell = [vm](const RouterModel& r) { return shopsRouterOsCell(vm, r); };
    DesktopColumn<RouterModel> ip;
    ip.label = l.text("myShopsColRouterIp");
    ip.width = 130;
    ip.text = [](const RouterModel& r) { return r.routerIp; };
    DesktopColumn<RouterModel> tunnel;
    tunnel.label = l.text("myShopsColTunnelIp");
    tunnel.width = 130;
    tunnel.minBreakpoint = Breakpoint::medium;
    tunnel.text = [](const RouterModel& r) { return tunnelCellText(r); };
    cfg.columns = {name, serial, model, os, ip, tunnel};
    QPointer<ShopRouterTable> self(this);
    auto openRow = [self](const RouterModel& r) {
        if (self && self->open_) self->open_(r);
    };
    cfg.onActivate = openRow;
    DesktopRowAction<RouterModel> openAction;
    openAction.label = l.text("myShopsOpenRouter");
    openAction.icon = AppIcons::icon(QStringLiteral("login"), DesktopTheme::text, QStyle::SP_DialogOkButton);
    openAction.onSelected = openRow;
    cfg.actions = {openAction};
    const QString emptyText = l.text("myShopsNoRouters");
    cfg.empty = [emptyText] {
        auto* e = new QLabel(emptyText);
        e->setObjectName(QStringLiteral("myShopsNoRouters"));
        e->setAlignment(Qt::AlignCenter);
        return static_cast<QWidget*>(e);
    };
    cfg.rowHeight = 44;
    cfg.keyOf = [](const RouterModel& r) { return r.id; };
    t->build(std::move(cfg));
}

} // namespace profileview

namespace {

QWidget* shopsDivider(bool vertical) { return DesktopTheme::divider(vertical); }

// One row of the shop list.
class MyShopsShopRow : public QPushButton {
public:
    MyShopsShopRow(const QString& id, const QVariantMap& data, bool shown) {
        const auto& l = AppLocalizations::current();
        setObjectName(QStringLiteral("myShopsShopRow"));
        setProperty("shopId", id);
        setProperty("shown", shown);
        setFlat(true);
        setMinimumHeight(48);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(
            shown ? QStringLiteral(
                        "QPushButton { text-align: left; border: none; border-left: 4px solid %1; background: %2; }")
                        .arg(DesktopTheme::css(DesktopTheme::accent), DesktopTheme::css(DesktopTheme::accentContainer))
                  : QStringLiteral(
                        "QPushButton { text-align: left; border: none; border-left: 4px solid transparent; }"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 4, 12, 4);
        auto* name = new QLabel(shopNameOr(data, l.text("myShopsUnnamedShop")));
        name->setObjectName(QStringLiteral("myShopsShopName"));
        name->setTextFormat(Qt::PlainText);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = name->font();
        f.setWeight(shown ? QFont::Bold : QFont::Normal);
        name->setFont(f);
        row->addWidget(name, 1);
        const QString status = shopStatusOf(data);
        auto* st = new QLabel(status.toUpper());
        st->setObjectName(QStringLiteral("myShopsShopStatus"));
        st->setTextFormat(Qt::PlainText);
        st->setAttribute(Qt::WA_TransparentForMouseEvents);
        const bool active = shopStatusIsActive(status);
        st->setProperty("active", active);
        DesktopTheme::style(st, DesktopTheme::Type::label,
                            active ? DesktopTheme::Tone::success : DesktopTheme::Tone::error);
        row->addWidget(st);
    }
};

struct MyShopsOpeningState {
    QPointer<MyShopsDesktopView> view;
    RouterViewModel* router = nullptr;
    HomeViewModel* home = nullptr;
    AuthViewModel* auth = nullptr;
    QString shopId;
    std::optional<RouterLoginProblem> problem;
    std::optional<QString> failure;
};

QCoro::Task<ConnectAttempt> shopsOpeningAttempt(std::shared_ptr<MyShopsOpeningState> st, RouterModel a) {
    QPointer<profileview::BusyDialog> busy;
    if (st->view) {
        busy = new profileview::BusyDialog(AppLocalizations::current().text("myShopsAuthenticating"), st->view);
        busy->open();
    }
    st->problem.reset();
    st->failure.reset();
    bool connected = false;
    RouterViewModel* router = st->router;
    try {
        const bool ok = co_await router->selectRouter(a);
        if (!ok) {
            st->problem = router->loginProblem();
            throw AppException(AppLocalizations::current().text("myShopsRouterRefused"));
        }
        // The shop changes (with its membership watch) only once the router is open.
        AuthViewModel* auth = st->auth;
        co_await auth->adoptOpenedShop(st->shopId);
        HomeViewModel* home = st->home;
        co_await home->init();
        co_await home->checkVpnBlockedStatus();
        connected = true;
    } catch (...) {
        if (!st->problem) st->failure = redactSecrets(exceptionText(std::current_exception()), QStringList{a.password});
    }
    if (busy) {
        busy->finish();
        busy->deleteLater();
    }
    if (connected) co_return ConnectAttempt::connected;
    co_return router->authError() ? ConnectAttempt::authRefused : ConnectAttempt::failed;
}

QCoro::Task<std::optional<RouterModel>> shopsRecovery(std::shared_ptr<MyShopsOpeningState> st, MyShopsDeps deps,
                                                      RouterModel rec) {
    if (!st->view) co_return std::nullopt;
    std::optional<RouterModel> next = co_await deps.recoveryDialog(st->view, *st->router, std::move(rec));
    co_return next;
}

} // namespace

MyShopsDesktopView::MyShopsDesktopView(MyShopsDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("myShopsDesktopView"));
    if (!deps_.documents)
        deps_.documents = []() -> cloud::DocumentStore& { return cloud::Cloud::instance().documents(); };
    if (!deps_.recoveryDialog) deps_.recoveryDialog = &showRouterAuthRecoveryDialogDesktop;
    if (!deps_.failureDialog) {
        deps_.failureDialog = [](QWidget* parent, RouterLoginProblem problem) {
            return showLoginFailureDialogDesktop(parent, std::move(problem));
        };
    }
    auto* body = new QWidget;
    bodyLayout_ = new QVBoxLayout(body);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    auto* frame = new DesktopScaffold(AppLocalizations::current().text("myShopsTitle"), body);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(frame);
    if (deps_.auth) connect(deps_.auth, &AuthViewModel::changed, this, [this] { followUser(); });
    followUser();
    if (!shopsListener_) render();
}

MyShopsDesktopView::~MyShopsDesktopView() = default;

std::function<bool()> MyShopsDesktopView::traceEnabled = [] { return FocusTrace::enabled(); };

void MyShopsDesktopView::followUser() {
    const auto& user = deps_.auth ? deps_.auth->user() : std::optional<AuthUser>();
    const bool has = user.has_value();
    const QString uid = has ? user->uid : QString();
    if (has == hasUser_ && uid == uid_) return;
    hasUser_ = has;
    uid_ = uid;
    shopsListener_.reset();
    ++generation_;
    docs_.clear();
    state_ = ShopsState::loading;
    if (hasUser_) listenShops();
    render();
}

void MyShopsDesktopView::listenShops() {
    cloud::Query q(QStringLiteral("shops"));
    std::vector<cloud::Filter> either;
    either.push_back(cloud::Filter::equal(QStringLiteral("owner_id"), uid_));
    either.push_back(cloud::Filter::arrayContains(QStringLiteral("allowed_users"), uid_));
    q.where(cloud::Filter::anyOf(std::move(either)));
    QPointer<MyShopsDesktopView> self(this);
    const quint64 generation = generation_;
    shopsListener_ = deps_.documents().listenQuery(
        std::move(q),
        [self, generation](const cloud::QuerySnapshot& snap) {
            if (!self || self->generation_ != generation) return;
            ShopDocs docs;
            for (const auto& d : snap.docs) docs.append({d.id, d.data});
            self->onShops(std::move(docs));
        },
        [self, generation](const cloud::CloudException& e) {
            if (!self || self->generation_ != generation) return;
            self->state_ = ShopsState::error;
            self->error_ = e.message();
            self->render();
        });
}

void MyShopsDesktopView::onShops(ShopDocs docs) {
    if (traceEnabled && traceEnabled()) {
        const QString line = myShopsTraceLine(uid_, docs);
        if (line != lastTrace_) {
            lastTrace_ = line;
            DesktopLog::write(line);
            qDebug().noquote() << line;
        }
    }
    docs_ = std::move(docs);
    state_ = ShopsState::ready;
    render();
}

QString MyShopsDesktopView::shownShopId() const { return qm::shownShopId(docs_, selected_); }

void MyShopsDesktopView::selectShop(const QString& shopId) {
    selected_ = shopId;
    render();
}

profileview::ShopRouterTable* MyShopsDesktopView::routerTable() const { return table_.data(); }

void MyShopsDesktopView::setBody(QWidget* w) {
    if (bodyContent_ == w) return;
    if (bodyContent_) {
        bodyLayout_->removeWidget(bodyContent_);
        bodyContent_->hide();
        bodyContent_->deleteLater();
    }
    bodyContent_ = w;
    if (w) bodyLayout_->addWidget(w);
}

QWidget* MyShopsDesktopView::buildShopList() {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("myShopsShopList"));
    list->setFixedWidth(300);
    auto* lay = new QVBoxLayout(list);
    lay->setContentsMargins(0, 8, 0, 8);
    lay->setSpacing(2);
    const QString shown = shownShopId();
    for (const auto& [id, data] : docs_) {
        auto* row = new MyShopsShopRow(id, data, id == shown);
        const QString rowId = id;
        QPointer<MyShopsDesktopView> self(this);
        connect(row, &QPushButton::clicked, this, [self, rowId] {
            if (self) self->selectShop(rowId);
        });
        lay->addWidget(row);
    }
    lay->addStretch(1);
    return list;
}

void MyShopsDesktopView::render() {
    const auto& l = AppLocalizations::current();
    if (!hasUser_) {
        auto* msg = new QLabel(l.text("myShopsAuthError"));
        msg->setObjectName(QStringLiteral("myShopsAuthError"));
        msg->setAlignment(Qt::AlignCenter);
        setBody(msg);
        return;
    }
    if (state_ == ShopsState::loading) {
        setBody(profileview::progressRing(QStringLiteral("myShopsLoading")));
        return;
    }
    if (state_ == ShopsState::error) {
        auto* m = new profileview::CentredMessage(
            AppIcons::icon(QStringLiteral("error_outline"), DesktopTheme::error, QStyle::SP_MessageBoxCritical),
            l.text("myShopsLoadFailed"), error_, true);
        m->setObjectName(QStringLiteral("myShopsError"));
        setBody(m);
        return;
    }
    if (docs_.isEmpty()) {
        auto* m = new profileview::CentredMessage(
            AppIcons::icon(QStringLiteral("cloud_off"), DesktopTheme::secondaryText, QStyle::SP_DriveNetIcon),
            l.text("myShopsNoShops"), l.text("myShopsNoShopsDetail"), false);
        m->setObjectName(QStringLiteral("myShopsEmpty"));
        setBody(m);
        return;
    }
    const QString shown = shownShopId();
    QVariantMap shownData;
    for (const auto& d : docs_) {
        if (d.first == shown) shownData = d.second;
    }
    // The detail (and its live router query) stays while its shop is shown.
    if (detail_ && detailShopId_ != shown) {
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
        table_ = nullptr;
    }
    if (!detail_) {
        auto* detail = new QWidget;
        detail->setObjectName(QStringLiteral("myShopsDetail"));
        auto* dl = new QVBoxLayout(detail);
        dl->setContentsMargins(16, 12, 16, 12);
        detailName_ = new QLabel;
        detailName_->setObjectName(QStringLiteral("myShopsDetailName"));
        detailName_->setTextFormat(Qt::PlainText);
        QFont f = detailName_->font();
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 1.3);
        detailName_->setFont(f);
        dl->addWidget(detailName_);
        dl->addWidget(shopsDivider(false));
        QPointer<MyShopsDesktopView> self(this);
        const QString shopId = shown;
        auto* table =
            new profileview::ShopRouterTable(shown, deps_.documents, deps_.router, [self, shopId](RouterModel r) {
                if (self) detach(self->openRouter(std::move(r), shopId), QStringLiteral("MY SHOPS OPEN"));
            });
        dl->addWidget(table, 1);
        detail_ = detail;
        table_ = table;
        detailShopId_ = shown;
    }
    detailName_->setText(shopNameOr(shownData, l.text("myShopsUnnamedShop")));

    auto* split = new QWidget;
    split->setObjectName(QStringLiteral("myShopsSplit"));
    auto* row = new QHBoxLayout(split);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildShopList());
    row->addWidget(shopsDivider(true));
    // Moved out of the previous split before that one goes.
    detail_->setParent(split);
    row->addWidget(detail_, 1);
    detail_->show();
    setBody(split);
}

QCoro::Task<> MyShopsDesktopView::openRouter(RouterModel router, QString shopId) {
    if (!deps_.router || !deps_.home || !deps_.auth) co_return;
    QPointer<MyShopsDesktopView> self(this);
    const std::optional<QString> mode = co_await profileview::showConnectionModeDialog(this, router.routerIp);
    if (!self || !mode) co_return;
    RouterModel::Changes c;
    c.mode = *mode;
    const RouterModel chosen = router.copyWith(c);
    auto st = std::make_shared<MyShopsOpeningState>();
    st->view = this;
    st->router = deps_.router;
    st->home = deps_.home;
    st->auth = deps_.auth;
    st->shopId = shopId;
    MyShopsDeps deps = deps_;
    ConnectAttemptFn attempt = [st](RouterModel a) { return shopsOpeningAttempt(st, std::move(a)); };
    CredentialsFn credentials = [st, deps](RouterModel rec) { return shopsRecovery(st, deps, std::move(rec)); };
    const ConnectRecoveryResult result = co_await connectWithAuthRecovery(attempt, credentials, chosen);
    if (!self) co_return;
    switch (result.outcome) {
    case ConnectRecoveryOutcome::connected:
        if (deps.navigate) deps.navigate(QStringLiteral("/dashboard"));
        break;
    case ConnectRecoveryOutcome::cancelled: break;
    case ConnectRecoveryOutcome::failed:
    case ConnectRecoveryOutcome::stillRefused: {
        RouterLoginProblem problem =
            loginFailureAfter(result.outcome, st->problem, st->failure, RouterViewModel::beforeSlash(router.routerIp));
        co_await deps.failureDialog(this, std::move(problem));
        break;
    }
    }
}

} // namespace qm
