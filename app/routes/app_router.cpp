#include "app/routes/app_router.h"

#include "app/routes/gate_redirect.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/desktop/kit/desktop_scaffold.h"
#include "core/desktop/kit/support_footer.h"
#include "core/desktop/language/language_choice.h"
#include "core/desktop/shell/desktop_open_request.h"
#include "core/desktop/shell/placeholder_views.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/panel_failed/panel_failed.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace qm {

namespace {

// Back from a page that offers it: the page below, or the dashboard (the gate
// takes it from there).
void routeBack() {
    auto& router = AppRouter::instance();
    if (router.canGoBack())
        router.back();
    else
        router.go(QStringLiteral("/dashboard"));
}

// The page of a route that has no page of its own.
QWidget* routeFallback(const QString& path) {
    // The phone-only features, as the route table gives them.
    if (path == QLatin1String("/receipt"))
        return new NotOnDesktop(QStringLiteral("Receipt"),
                                QStringLiteral("Receipt printing uses a Bluetooth thermal printer, which is not "
                                               "supported on Windows."),
                                [] { routeBack(); });
    if (path == QLatin1String("/vouchers"))
        return new NotOnDesktop(QStringLiteral("Vouchers"),
                                QStringLiteral("Desktop opens the same voucher buckets from the rail: Hotspot "
                                               "management, then Vouchers."),
                                [] { routeBack(); });
    if (path == QLatin1String("/data-usage"))
        return new OpenInDesktopShell(QStringLiteral("dataUsage"), [] { routeBack(); });
    return new PlaceholderPage(routeTitleKey(path), [] { routeBack(); });
}

std::pair<bool, bool> storedSession() {
    if (!SharedPrefsService::isOpen()) return {false, false};
    return {SharedPrefsService::isLogin(), SharedPrefsService::routerMapOrNone().has_value()};
}

} // namespace

AppRouter& AppRouter::instance() {
    static AppRouter router;
    return router;
}

const std::vector<RouteSpec>& AppRouter::routes() {
    static const std::vector<RouteSpec> table = [] {
        std::vector<RouteSpec> t;
        for (const char* p : {"/login", "/signup", "/forgot-password", "/router-init", "/router-create",
                              "/router-add-form", "/router-basic-config", "/router-select"})
            t.push_back({QString::fromLatin1(p), true, false});
        const std::pair<const char*, bool> top[] = {
            {"/dashboard", false},        {"/profiles", true},         {"/add-profile", true},
            {"/expired-users", true},     {"/admin-users", false},     {"/receipt", false},
            {"/settings", true},          {"/account-profile", false}, {"/global-fleet", false},
            {"/topology", false},         {"/lan_managment", true},    {"/rented-ports", true},
            {"/hotspot-servers", true},   {"/vlan-migration", true},   {"/wifi", true},
            {"/router-clock", true},      {"/winbox", false},          {"/terminal", false},
            {"/create-voucher", true},    {"/diagnose", true},         {"/watch-tower", true},
            {"/software-version", false}, {"/vouchers", false},        {"/data-usage", false}};
        for (const auto& [p, framed] : top) t.push_back({QString::fromLatin1(p), false, framed});
        return t;
    }();
    return table;
}

std::optional<RouteSpec> AppRouter::routeOf(const QString& path) {
    for (const auto& r : routes())
        if (r.path == path) return r;
    return std::nullopt;
}

QString AppRouter::firstLocation(const QString& platformDefault) {
    return platformDefault == QLatin1String("/") ? QStringLiteral("/dashboard") : platformDefault;
}

void AppRouter::setOutlet(QStackedWidget* outlet) { outlet_ = outlet; }

QStackedWidget* AppRouter::outlet() const { return outlet_; }

void AppRouter::registerPage(const QString& path, PageFactory factory) { factories_[path] = std::move(factory); }

void AppRouter::setSessionProbe(SessionProbe probe) { probe_ = std::move(probe); }

QString AppRouter::gated(const QString& path) const {
    const auto [signedIn, hasRouter] = probe_ ? probe_() : storedSession();
    // The location is matched without its query.
    const QString location = path.section(QLatin1Char('?'), 0, 0);
    return gateRedirect(location, hasRouter, signedIn).value_or(location);
}

QWidget* AppRouter::build(const QString& path, const QVariantMap& params) {
    const auto it = factories_.find(path);
    if (it == factories_.end()) return routeFallback(path);
    auto factory = it->second;
    return guardedBuild([&factory, &params] { return factory(params); });
}

QWidget* AppRouter::framedPage(const QString& path, QWidget* page) {
    const auto spec = routeOf(path);
    if (!page || !spec) return page;
    if (spec->preShell) {
        // The sign-in pages offer the language before anyone has signed in.
        const bool signIn = path == QLatin1String("/login") || path == QLatin1String("/signup") ||
                            path == QLatin1String("/forgot-password");
        attachSupportFooter(page, signIn ? new LandingLanguageChoice : nullptr);
    }
    return page;
}

void AppRouter::show(QWidget* holder) {
    if (!outlet_ || !holder) return;
    outlet_->addWidget(holder);
    outlet_->setCurrentWidget(holder);
}

void AppRouter::drop(Entry& e) {
    if (e.holder)
        e.holder->deleteLater();
    else if (e.page)
        e.page->deleteLater();
}

void AppRouter::go(const QString& path, const QVariantMap& params) {
    const QString target = gated(path);
    QWidget* page = build(target, params);
    QWidget* holder = framedPage(target, page);
    for (auto& e : stack_) drop(e);
    stack_.clear();
    stack_.push_back({target, page, holder});
    show(holder);
    emit navigated(target);
}

void AppRouter::push(const QString& path, const QVariantMap& params) {
    const QString target = gated(path);
    QWidget* page = build(target, params);
    QWidget* holder = framedPage(target, page);
    stack_.push_back({target, page, holder});
    show(holder);
    emit navigated(target);
}

void AppRouter::back() {
    if (!canGoBack()) return;
    // A page (or the screen in its frame) refuses being left while it says so.
    if (QWidget* page = stack_.back().page) {
        if (page->property("backBlocked").toBool()) return;
        for (const QWidget* w : page->findChildren<QWidget*>())
            if (w->property("backBlocked").toBool()) return;
    }
    drop(stack_.back());
    stack_.pop_back();
    if (outlet_ && stack_.back().holder) outlet_->setCurrentWidget(stack_.back().holder);
    emit navigated(stack_.back().path);
}

QWidget* AppRouter::currentPage() const { return stack_.empty() ? nullptr : stack_.back().page.data(); }

void AppRouter::reset() {
    for (auto& e : stack_) drop(e);
    stack_.clear();
    factories_.clear();
    probe_ = nullptr;
    outlet_ = nullptr;
}

} // namespace qm
