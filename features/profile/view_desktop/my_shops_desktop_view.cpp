#include "features/profile/view_desktop/my_shops_desktop_view.h"

#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/table/desktop_table.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/log/desktop_log.h"
#include "core/utils/async.h"
#include "core/widgets/focus/focus_trace.h"
#include "core/widgets/icons/app_icons.h"
#include "features/auth/api/member_session.h"
#include "features/home/api/shop_session.h"
#include "features/profile/view_desktop/profile_widgets.h"
#include "features/router/api/router_opener.h"
#include "l10n/app_localizations.h"
#include "features/profile/profile_log.h"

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

} // namespace

ShopRouterTable::ShopRouterTable(QString shopId, DocumentsProvider documents, RouterOpener* router,
                                 std::function<void(RouterModel)> open, QWidget* parent)
    : QWidget(parent), router_(router), open_(std::move(open)),
      routers_(new ShopRoutersViewModel(std::move(shopId), std::move(documents), this)) {
    setObjectName(QStringLiteral("myShopsRouterTable"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(DesktopTheme::noMargins);
    connect(routers_, &ShopRoutersViewModel::changed, this, [this] { render(); });
    render();
}

const QString& ShopRouterTable::shopId() const { return routers_->shopId(); }
const QList<RouterModel>& ShopRouterTable::routers() const { return routers_->routers(); }
bool ShopRouterTable::loading() const { return routers_->loading(); }

ShopRouterTable::~ShopRouterTable() = default;

DesktopTableView* ShopRouterTable::table() const { return qobject_cast<DesktopTableView*>(content_); }

void ShopRouterTable::render() {
    const auto& l = AppLocalizations::current();
    const bool loading = routers_->loading();
    const auto& error = routers_->error();
    if (content_ && !loading && !error && table()) {
        // Same table, new rows.
    } else {
        if (content_) {
            layout_->removeWidget(content_);
            content_->deleteLater();
            content_ = nullptr;
        }
        if (loading) {
            content_ = progressRing(QStringLiteral("myShopsRoutersLoading"));
        } else if (error) {
            content_ = new CentredMessage(
                AppIcons::icon(QStringLiteral("error_outline"), DesktopTheme::error, QStyle::SP_MessageBoxCritical),
                l.text("myShopsLoadFailed"), *error, true);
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
    DesktopTableConfig<RouterModel> cfg;
    const QList<RouterModel>& rows = routers_->routers();
    cfg.rows = std::vector<RouterModel>(rows.begin(), rows.end());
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
    // One state per router: the selected router's version is read once when unknown.
    QHash<QString, std::shared_ptr<RouterOsCell>> states;
    for (const RouterModel& r : rows) {
        auto state = osStates_.value(r.id);
        if (!state)
            state = router_ ? router_->osCell(r.id, r.routerOsVersion) : storedRouterOsCell(r.id, r.routerOsVersion);
        state->setStored(r.routerOsVersion);
        states.insert(r.id, state);
    }
    osStates_ = states;
    os.cell = [states](const RouterModel& r) {
        const auto state = states.value(r.id);
        return state ? state->cell() : TableCell{};
    };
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
    for (const auto& state : states) {
        state->start(this, [self] {
            if (self) self->render();
        });
    }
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
        DesktopTheme::apply(this, DesktopTheme::Role::railButton, {.on = shown});
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(DesktopTheme::spaceM, DesktopTheme::spaceXs, DesktopTheme::spaceM,
                                DesktopTheme::spaceXs);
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

} // namespace

MyShopsDesktopView::MyShopsDesktopView(MyShopsDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("myShopsDesktopView"));
    RouterOpener* opener = deps_.router;
    if (!deps_.recoveryDialog && opener) {
        deps_.recoveryDialog = [opener](QWidget* parent, RouterModel router) {
            return opener->recoverCredentials(parent, std::move(router));
        };
    }
    if (!deps_.failureDialog && opener) {
        deps_.failureDialog = [opener](QWidget* parent, RouterLoginProblem problem) {
            return opener->showLoginFailure(parent, std::move(problem));
        };
    }
    auto* body = new QWidget;
    bodyLayout_ = new QVBoxLayout(body);
    bodyLayout_->setContentsMargins(DesktopTheme::noMargins);
    auto* frame = new DesktopScaffold(AppLocalizations::current().text("myShopsTitle"), body);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(DesktopTheme::noMargins);
    lay->addWidget(frame);
    shops_ = new MyShopsViewModel(
        deps_.auth, deps_.documents, [] { return traceEnabled && traceEnabled(); }, this);
    connect(shops_, &MyShopsViewModel::shopsChanged, this, [this] { render(); });
    render();
}

MyShopsDesktopView::~MyShopsDesktopView() = default;

std::function<bool()> MyShopsDesktopView::traceEnabled = [] { return FocusTrace::enabled(); };

const QString& MyShopsDesktopView::lastTraceLine() const { return shops_->lastTraceLine(); }

QString MyShopsDesktopView::shownShopId() const { return qm::shownShopId(shops_->shops(), selected_); }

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
    lay->setContentsMargins(DesktopTheme::spaceNone, DesktopTheme::spaceS, DesktopTheme::spaceNone,
                            DesktopTheme::spaceS);
    lay->setSpacing(DesktopTheme::spaceXxs);
    const QString shown = shownShopId();
    for (const auto& [id, data] : shops_->shops()) {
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
    if (!shops_->hasUser()) {
        auto* msg = new QLabel(l.text("myShopsAuthError"));
        msg->setObjectName(QStringLiteral("myShopsAuthError"));
        msg->setAlignment(Qt::AlignCenter);
        setBody(msg);
        return;
    }
    if (shops_->state() == MyShopsViewModel::State::loading) {
        setBody(profileview::progressRing(QStringLiteral("myShopsLoading")));
        return;
    }
    if (shops_->state() == MyShopsViewModel::State::error) {
        auto* m = new profileview::CentredMessage(
            AppIcons::icon(QStringLiteral("error_outline"), DesktopTheme::error, QStyle::SP_MessageBoxCritical),
            l.text("myShopsLoadFailed"), shops_->error(), true);
        m->setObjectName(QStringLiteral("myShopsError"));
        setBody(m);
        return;
    }
    if (shops_->shops().isEmpty()) {
        auto* m = new profileview::CentredMessage(
            AppIcons::icon(QStringLiteral("cloud_off"), DesktopTheme::secondaryText, QStyle::SP_DriveNetIcon),
            l.text("myShopsNoShops"), l.text("myShopsNoShopsDetail"), false);
        m->setObjectName(QStringLiteral("myShopsEmpty"));
        setBody(m);
        return;
    }
    const QString shown = shownShopId();
    QVariantMap shownData;
    for (const auto& d : shops_->shops()) {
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
        dl->setContentsMargins(DesktopTheme::spaceL, DesktopTheme::spaceM, DesktopTheme::spaceL, DesktopTheme::spaceM);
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
            new profileview::ShopRouterTable(shown, shops_->documents(), deps_.router, [self, shopId](RouterModel r) {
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
    row->setContentsMargins(DesktopTheme::noMargins);
    row->setSpacing(DesktopTheme::spaceNone);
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
    const std::optional<ChannelMode> mode = co_await profileview::showConnectionModeDialog(this, router.routerIp);
    if (!self || !mode) co_return;
    MyShopsDeps deps = deps_;
    RouterOpenRequest opening;
    opening.home = deps.home;
    opening.auth = deps.auth;
    opening.adoptShopId = shopId;
    opening.refusedText = AppLocalizations::current().text("myShopsRouterRefused");
    opening.showBusy = [self](const RouterModel&) -> std::function<void()> {
        if (!self) return {};
        QPointer<profileview::BusyDialog> busy =
            new profileview::BusyDialog(AppLocalizations::current().text("myShopsAuthenticating"), self);
        busy->open();
        return [busy] {
            if (!busy) return;
            busy->finish();
            busy->deleteLater();
        };
    };
    opening.askCredentials = [self, deps](RouterModel rec) -> QCoro::Task<std::optional<RouterModel>> {
        return askCredentials(self, deps, std::move(rec));
    };
    const RouterOpenResult result = co_await deps.router->open(std::move(opening), router, *mode);
    if (!self) co_return;
    switch (result.outcome) {
    case ConnectRecoveryOutcome::connected:
        if (deps.navigate) deps.navigate(QStringLiteral("/dashboard"));
        break;
    case ConnectRecoveryOutcome::cancelled: break;
    case ConnectRecoveryOutcome::failed:
    case ConnectRecoveryOutcome::stillRefused: {
        RouterLoginProblem problem = result.problem.value_or(RouterLoginProblem{});
        co_await deps.failureDialog(this, std::move(problem));
        break;
    }
    }
}

QCoro::Task<std::optional<RouterModel>> MyShopsDesktopView::askCredentials(QPointer<MyShopsDesktopView> self,
                                                                           MyShopsDeps deps, RouterModel router) {
    if (!self) co_return std::nullopt;
    std::optional<RouterModel> next = co_await deps.recoveryDialog(self, std::move(router));
    co_return next;
}

} // namespace qm
