#include "app/routes/app_router.h"

#include "app/routes/gate_redirect.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/desktop/theme/desktop_theme.h"
#include "core/widgets/panel_failed/panel_failed.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qm {

namespace {

// Shown for a route whose page is not built yet.
QWidget* routePlaceholder(const QString& path) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("routePlaceholder"));
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(path, page);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    DesktopTheme::setTone(label, DesktopTheme::Tone::muted);
    layout->addWidget(label);
    return page;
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
    if (it == factories_.end()) return routePlaceholder(path);
    auto factory = it->second;
    return guardedBuild([&factory, &params] { return factory(params); });
}

void AppRouter::show(QWidget* page) {
    if (!outlet_ || !page) return;
    outlet_->addWidget(page);
    outlet_->setCurrentWidget(page);
}

void AppRouter::go(const QString& path, const QVariantMap& params) {
    const QString target = gated(path);
    QWidget* page = build(target, params);
    for (auto& e : stack_)
        if (e.page) e.page->deleteLater();
    stack_.clear();
    stack_.push_back({target, page});
    show(page);
    emit navigated(target);
}

void AppRouter::push(const QString& path, const QVariantMap& params) {
    const QString target = gated(path);
    QWidget* page = build(target, params);
    stack_.push_back({target, page});
    show(page);
    emit navigated(target);
}

void AppRouter::back() {
    if (!canGoBack()) return;
    if (stack_.back().page) stack_.back().page->deleteLater();
    stack_.pop_back();
    if (outlet_ && stack_.back().page) outlet_->setCurrentWidget(stack_.back().page);
    emit navigated(stack_.back().path);
}

QWidget* AppRouter::currentPage() const { return stack_.empty() ? nullptr : stack_.back().page.data(); }

void AppRouter::reset() {
    for (auto& e : stack_)
        if (e.page) e.page->deleteLater();
    stack_.clear();
    factories_.clear();
    probe_ = nullptr;
    outlet_ = nullptr;
}

} // namespace qm
