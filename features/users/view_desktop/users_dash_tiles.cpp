/*
 * Turns the state held by two view models into dashboard items: a count of active users, and a
 * panel listing expired ones with a reload button. follow() passes on the models' change signals,
 * load() starts a fetch and waits for it, and tiles() and panels() build their result afresh from
 * what the models hold at that moment. Rows from a list read for a router other than the view's
 * are left out. The models are held through QPointer, so a missing or destroyed one gives
 * placeholders.
 */
#include "features/users/view_desktop/users_dash_tiles.h"

#include "core/desktop/theme/desktop_theme.h"
#include "core/services/router/bound_router.h"
#include "core/utils/async.h"
#include "core/widgets/icons/app_icons.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "features/users/viewmodel/expired_users_view_model.h"

#include <QToolButton>

#include <algorithm>

namespace qm {

namespace users_dash_tiles_detail {
namespace {

// Caps the rows, not the count: with 45 expired users the panel lists 30 and its subtitle says 45.
constexpr int kListRows = 30;

// A view without a router id takes any list. With one, the list's origin must be known and hold
// that id, so an empty `from` gives false.
bool shownRouter(const DashTileView& view, const std::optional<BoundRouter>& from) {
    return !view.routerId || (from && from->holds(*view.routerId));
}

} // namespace
} // namespace users_dash_tiles_detail

using namespace users_dash_tiles_detail;

ActiveUsersTiles::ActiveUsersTiles(ActiveUsersViewModel* users) : users_(users) {}

// Qt drops these connections when either the context or the view model is destroyed, so nothing
// here has to disconnect.
void ActiveUsersTiles::follow(QObject* context, std::function<void()> changed) {
    if (!users_) return;
    for (auto signal :
         {&ActiveUsersViewModel::rowsChanged, &ActiveUsersViewModel::busyChanged, &ActiveUsersViewModel::errorChanged})
        QObject::connect(users_.data(), signal, context, changed);
}

QList<DashStatTile::Spec> ActiveUsersTiles::tiles(const DashTileView& view) const {
    DashStatTile::Spec active{QStringLiteral("wifi_tethering"),
                              dash_tiles::text("dashActiveUsers"),
                              dash_tiles::kNoFigure,
                              dash_tiles::text("dashOnThisRouter"),
                              DashTone::normal,
                              false};
    if (users_) {
        const bool mine = shownRouter(view, users_->listRouter());
        const auto n = mine ? users_->scopedUsers().size() : 0;
        // Before loading, an empty list keeps the no-figure mark and 3 rows already give "3"; once
        // loaded, an empty list gives "0".
        if (mine && (view.loaded || n > 0)) active.value = QString::number(n);
        active.busy = users_->isLoading();
        if (mine) dash_tiles::markFailed(active, users_->errorMessage());
    }
    return {active};
}

QCoro::Task<> ActiveUsersTiles::load(QDateTime) {
    QPointer<ActiveUsersViewModel> users(users_);
    if (users) co_await users->fetchActiveUsers();
}

ExpiredUsersTiles::ExpiredUsersTiles(ExpiredUsersViewModel* users) : users_(users) {}

void ExpiredUsersTiles::follow(QObject* context, std::function<void()> changed) {
    if (!users_) return;
    for (auto signal : {&ExpiredUsersViewModel::rowsChanged, &ExpiredUsersViewModel::busyChanged,
                        &ExpiredUsersViewModel::errorChanged})
        QObject::connect(users_.data(), signal, context, changed);
}

QList<DashPanel*> ExpiredUsersTiles::panels(const DashTileView& view) const {
    // Expired users, with a reload of their list.
    DashPanel* expired = dash_tiles::panel("dashExpiredPanel", "dashExpiredTitle");
    const bool mine = users_ && shownRouter(view, users_->listRouter());
    const QList<ExpiredUser> users = mine ? users_->users() : QList<ExpiredUser>{};
    QWidget* body = nullptr;
    // The order decides: a lost connection hides rows still held, and so does a running reload.
    if (!view.connected)
        body = dash_tiles::empty("dashNoRouter");
    else if (users_ && users_->isLoading())
        body = dash_tiles::spinner();
    else if (users.isEmpty())
        body = dash_tiles::empty("dashNothingLoadedYet");
    else {
        QList<DashRowSpec> rows;
        for (int i = 0; i < std::min<int>(kListRows, int(users.size())); ++i)
            rows << DashRowSpec{users[i].name,    std::nullopt, std::nullopt, QStringLiteral("person_off"),
                                DashTone::normal, true};
        body = dashList(rows);
    }
    expired->setBody(body);
    if (!users.isEmpty()) expired->setSubtitle(QString::number(users.size()));
    auto* reload = new QToolButton;
    reload->setObjectName(QStringLiteral("dashExpiredReload"));
    reload->setAutoRaise(true);
    reload->setToolTip(dash_tiles::text("dashReloadFromRouter"));
    reload->setIcon(AppIcons::icon(QStringLiteral("refresh"), DesktopTheme::accent, QStyle::SP_BrowserReload));
    reload->setEnabled(view.connected && users_);
    QPointer<ExpiredUsersViewModel> vm(users_);
    // The handler keeps a guarded pointer to the model and not `this`, as the button may outlive
    // both.
    QObject::connect(reload, &QToolButton::clicked, reload, [vm] {
        if (vm) detach(vm->initialize(), QStringLiteral("ExpiredUsersViewModel"));
    });
    expired->setTrailing(reload);
    return {expired};
}

QCoro::Task<> ExpiredUsersTiles::load(QDateTime) {
    QPointer<ExpiredUsersViewModel> users(users_);
    if (users) co_await users->initialize();
}

} // namespace qm
