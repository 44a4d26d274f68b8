#include "features/lan/viewmodel/lan_management_view_model.h"

#include "core/scripts/port_labels.h"
#include "core/services/router/router_session.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/lan/viewmodel/lan_management_detail.h"

#include <QPointer>

namespace qm {

namespace lan_management_detail {
namespace {

const QString kNoExecutor = QStringLiteral("No executor available. Select a router first.");

} // namespace
} // namespace lan_management_detail

LanManagementDeps LanManagementDeps::of(RouterSession& session, std::function<bool(ShopPermission)> can) {
    LanManagementDeps deps;
    deps.linkTo(session);
    deps.can = std::move(can);
    return deps;
}

LanManagementViewModel::LanManagementViewModel(LanManagementDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    deps_.follow(
        this, awaitingRouter_, [this] { reset(); },
        [this] { detach(fetchLanData(), QStringLiteral("LanManagementViewModel")); });
    detach(fetchLanData(), QStringLiteral("LanManagementViewModel"));
}

LanManagementViewModel::~LanManagementViewModel() = default;

bool LanManagementViewModel::canAdminRouter() const { return deps_.can && deps_.can(ShopPermission::routerAdmin); }

void LanManagementViewModel::requireAdmin() const {
    if (!canAdminRouter()) throw AppException(shopPermissionDenied(ShopPermission::routerAdmin));
}

// Another router was selected: what was read from the old one goes. The old
// handle stays until a read replaces it, so a press on what was shown is refused.
void LanManagementViewModel::reset() {
    ++readGeneration_;
    layout_ = LanLayout{};
    errorText_.reset();
    notify();
}

Outcome<BoundRouter> LanManagementViewModel::writeHandle(const std::optional<BoundRouter>& shown) const {
    const std::optional<BoundRouter>& router = shown ? shown : layoutRouter_;
    if (!router || !router->isBound()) return Failure{FailureKind::unavailable, lan_management_detail::noRouterText()};
    if (!router->isCurrent()) return Failure{FailureKind::routerSwitched, router->switchedText()};
    return *router;
}

QCoro::Task<bool> LanManagementViewModel::layoutOn(BoundRouter on) {
    if (layout_.routerId == on.id()) co_return true;
    // The layout shown is not this router's (never read, or its read failed): read it first.
    QPointer<LanManagementViewModel> self(this);
    co_await fetchLanData(true, on);
    co_return self&& layout_.routerId == on.id();
}

bool LanManagementViewModel::mayAdopt(const BoundRouter& router) const {
    return router.isCurrent() && (!layoutRouter_ || layoutRouter_->id() == router.id());
}

void LanManagementViewModel::adopt(LanLayout layout, const BoundRouter& router) {
    if (layout.limitError) lan_management_detail::logLine(*layout.limitError);
    layout_ = std::move(layout);
    layoutRouter_ = router;
}

QCoro::Task<> LanManagementViewModel::fetchLanData(bool isSilentRefresh, std::optional<BoundRouter> on) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    const quint64 generation = ++readGeneration_;
    if (!isSilentRefresh) isLoading_ = true;
    errorText_.reset();
    if (!isSilentRefresh) notify();
    const std::optional<BoundRouter> router = on ? on : (deps_.bind ? deps_.bind() : std::nullopt);
    if (!on) awaitingRouter_ = !router && deps_.selection && deps_.selection->selectedId();
    if (!router) {
        errorText_ = textForm(Failure{FailureKind::unavailable, kNoExecutor});
    } else {
        LanLayoutService service(*router);
        // A failed read leaves what its earlier steps built over this router's last layout.
        LanLayout onto = layout_.routerId == router->id() ? layout_ : LanLayout{};
        LanRead got = co_await service.readOnto(std::move(onto));
        if (!self || readGeneration_ != generation) co_return;
        if (!got.failure) {
            adopt(std::move(got.layout), *router);
        } else {
            if (mayAdopt(*router)) layout_ = std::move(got.layout);
            errorText_ = textForm(*got.failure);
            logLine(QStringLiteral("read failed: ") + *errorText_);
        }
    }
    isLoading_ = false;
    notify();
}

QCoro::Task<bool> LanManagementViewModel::setRole(QString port, PortRoleOption role, std::optional<BoundRouter> shown) {
    using namespace lan_management_detail;
    QPointer<LanManagementViewModel> self(this);
    isSaving_ = true;
    errorText_.reset();
    notify();
    const QString what = role.isRented() ? QStringLiteral("rent ") : QStringLiteral("set ");
    const Outcome<BoundRouter> router = writeHandle(shown);
    if (!router.ok()) {
        isSaving_ = false;
        if (router.failure().kind == FailureKind::routerSwitched)
            errorText_ = router.failure().text;
        else
            errorText_ = role.isRented() ? noRouterText() : textForm(Failure{FailureKind::unavailable, kNoExecutor});
        logLine(what + port + QStringLiteral(" refused: ") + *errorText_);
        notify();
        co_return false;
    }
    const BoundRouter on = router.value();
    const bool read = co_await layoutOn(on);
    if (!self) co_return false;
    if (!read) {
        isSaving_ = false;
        if (!errorText_) errorText_ = noRouterText();
        notify();
        co_return false;
    }
    LanLayoutService service(on);
    const Outcome<LanWriteEnd> end = co_await service.setRole(layout_, port, role, canAdminRouter());
    if (!self) co_return false;
    isSaving_ = false;
    if (!end.ok()) {
        errorText_ = textForm(end.failure());
        logLine(what + port + QStringLiteral(" failed: ") + *errorText_);
        notify();
        co_return false;
    }
    if (end.value().layout && mayAdopt(on)) {
        // The reads this overtakes stop unseen: none is left to end the loading.
        ++readGeneration_;
        isLoading_ = false;
        adopt(*end.value().layout, on);
    }
    if (end.value().readFailure) errorText_ = textForm(*end.value().readFailure);
    notify();
    co_return end.value().done;
}

std::optional<QString> LanManagementViewModel::commentOf(const QString& port) const {
    for (const RouterRow& row : layout_.ports) {
        if (rowText(row, QStringLiteral("name")) != port) continue;
        const QString comment = rowText(row, QStringLiteral("comment")).trimmed();
        return comment.isEmpty() ? std::nullopt : std::optional<QString>(comment);
    }
    return std::nullopt;
}

QCoro::Task<> LanManagementViewModel::setPortName(QString port, QString name, std::optional<BoundRouter> shown) {
    const Outcome<BoundRouter> router = writeHandle(shown);
    if (!router.ok()) {
        if (router.failure().kind == FailureKind::routerSwitched)
            throw AppException(router.failure().text, FailureKind::routerSwitched);
        throw AppException(lan_management_detail::noRouterText());
    }
    const BoundRouter on = router.value();
    QPointer<LanManagementViewModel> self(this);
    std::function<bool(ShopPermission)> can = deps_.can;
    PermissionCheck check = [can](const QString& permission) {
        return permission == wire(ShopPermission::routerAdmin) && can && can(ShopPermission::routerAdmin);
    };
    LanLayoutService service(on);
    co_await service.setPortName(port, name, check);
    if (!self || !mayAdopt(on)) co_return;
    const QString cleaned = cleanPortComment(name);
    RouterRows next;
    for (RouterRow row : layout_.ports) {
        if (rowText(row, QStringLiteral("name")) == port) row.insert(QStringLiteral("comment"), cleaned);
        next.append(row);
    }
    layout_.ports = next;
    notify();
}

} // namespace qm
