/*
 * Makes the app-wide services on first request and keeps one of each for the registry's life. An
 * accessor checks its own pointer, gets what it depends on through the other accessors, then
 * stores the new object, so one call can build a whole chain: the shop session pulls in the router
 * session and the member session, and the member session pulls in the auth repository and its
 * service. The shop and member sessions are then joined by callbacks that look up registry state
 * when they run. The constructor lends the same accessors to the feature entries, and the
 * destructor releases everything in an explicit order.
 */
#include "app/registry/app_registry.h"

#include "app/registry/router_session_port.h"
#include "app/startup/app_startup.h"
#include "features/auth/service/auth_service.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/vouchers/voucher_service.h"
#include "features/home/service/hotspot_vpn_firewall.h"
#include "features/router/api/router_view_model_faces.h"
#include "features/lan/api/lan_ports.h"
#include "core/utils/async.h"
#include "features/printer/api/print_job_store.h"
#include "features/vouchers/api/voucher_card_settings.h"
#include "platform/cloud/cloud.h"

#include <QJsonObject>
#include <QPointer>

namespace qm {

namespace app_registry_detail {
// The app's cloud as installed at the time of the call.
cloud::Cloud& installedCloud() { return cloud::Cloud::instance(); }

// The account kept across runs, without making a store on a first run: with no
// store on disk nobody can have stayed signed in.
class InstalledCloudAuthService final : public AuthService {
public:
    using AuthService::AuthService;
    std::optional<cloud::CloudUser> restoreUser() const override {
        if (AppStartup::firstRun()) return std::nullopt;
        return AuthService::restoreUser();
    }
};
} // namespace app_registry_detail

// None covers three cases: preferences not open, no stored router map, and an id that is absent or
// not a JSON string, because toString() turns the last two into an empty string. A map with id
// "r1" gives "r1", while a numeric id 5 gives none.
std::optional<QString> AppRegistry::storedRouterId() {
    if (!SharedPrefsService::isOpen()) return std::nullopt;
    const std::optional<QJsonObject> map = SharedPrefsService::routerMapOrNone();
    if (!map) return std::nullopt;
    const QString id = map->value(QStringLiteral("id")).toString();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// The open check comes first, as for the router id. What shopDocId() returns is passed on as it
// is, with no test for an empty string here.
std::optional<QString> AppRegistry::storedShopId() {
    if (!SharedPrefsService::isOpen()) return std::nullopt;
    return SharedPrefsService::shopDocId();
}

const QStringList& AppRegistry::entryNames() {
    static const QStringList names{QStringLiteral("FirestoreService"),
                                   QStringLiteral("AuthService"),
                                   QStringLiteral("AuthRepository"),
                                   QStringLiteral("RouterRepository"),
                                   QStringLiteral("DashboardViewModel"),
                                   QStringLiteral("RouterViewModel"),
                                   QStringLiteral("ReportViewModel"),
                                   QStringLiteral("SalesViewModel"),
                                   QStringLiteral("AuthViewModel"),
                                   QStringLiteral("HomeViewModel"),
                                   QStringLiteral("ProfileViewModel"),
                                   QStringLiteral("PrinterViewModel"),
                                   QStringLiteral("UsbPosPrintViewModel"),
                                   QStringLiteral("PrintHistoryViewModel"),
                                   QStringLiteral("AdvancedUserViewmodel"),
                                   QStringLiteral("ActiveUsersViewModel"),
                                   QStringLiteral("ExpiredUsersViewModel"),
                                   QStringLiteral("VoucherBucketViewModel"),
                                   QStringLiteral("AdminUsersViewModel"),
                                   QStringLiteral("CreateVoucherViewModel"),
                                   QStringLiteral("TopologyViewModel"),
                                   QStringLiteral("LanManagementViewModel"),
                                   QStringLiteral("HotspotServersViewModel"),
                                   QStringLiteral("RentedPortsViewModel"),
                                   QStringLiteral("DiagnoseViewModel"),
                                   QStringLiteral("WatchTowerViewModel"),
                                   QStringLiteral("WifiViewModel"),
                                   QStringLiteral("VlanMigrationViewModel"),
                                   QStringLiteral("PppoeSetupViewModel"),
                                   QStringLiteral("PppoePlanViewModel"),
                                   QStringLiteral("PppoeSubscriberViewModel"),
                                   QStringLiteral("PppoeSalesViewModel"),
                                   QStringLiteral("VouchersViewModel"),
                                   QStringLiteral("SoftwareVersionViewModel"),
                                   QStringLiteral("SaleTrackingViewModel"),
                                   QStringLiteral("TrafficTrackingViewModel"),
                                   QStringLiteral("ResellerViewModel"),
                                   QStringLiteral("VvipViewModel"),
                                   QStringLiteral("WifiDoorViewModel"),
                                   QStringLiteral("VoucherCheckViewModel"),
                                   QStringLiteral("HotspotThemeViewModel")};
    return names;
}

// The context carries plain pointers to the registry's entries and scopes, so it must not be used
// after the registry is destroyed. The cloud goes in as a function, which finds the installed
// cloud when it is called.
FeatureContext AppRegistry::featureContext() {
    FeatureContext ctx;
    ctx.entries = &entries_;
    ctx.app.scopes = &scopes_;
    ctx.app.prefs = &SharedPrefsService::shared();
    ctx.app.cloud = app_registry_detail::installedCloud;
    return ctx;
}

// Members are constructed in declaration order, so flags_ comes before made_, router_ and
// upgradeWriting_. While it is being constructed it may only keep the reference and the two
// callbacks; calling either would use members that do not exist yet. The cast gives null when the
// router session is a NoRouterSession.
AppRegistry::AppRegistry(Clock& clock, RouterSessionFactory routerFactory)
    : clock_(clock), routerFactory_(std::move(routerFactory)),
      flags_(
          clock_, upgradeWriting_, [this] { return dynamic_cast<RouterSessionPort*>(&routerPort()); },
          [this](const char* typeName) { note(typeName); }) {
    // Done in the body because entries_ is the last member declared and exists only by now.
    lendEntries();
}

// Each provider goes through an accessor instead of handing over a ready object, so asking an
// entry for a service makes it if needed. The pointers lead to objects the registry owns, and the
// lambdas capture the registry itself, so neither may be used after it is gone.
void AppRegistry::lendEntries() {
    FeatureEntries& e = entries_;
    // Features add to the same list that note() fills, which puts both kinds of name in one
    // sequence. Nothing here filters duplicates, and isMade matches the exact name.
    e.onMade = [this](const QString& name) { made_ << name; };
    e.isMade = [this](const QString& name) { return made_.contains(name); };
    auto port = [this] { return dynamic_cast<RouterSessionPort*>(&routerPort()); };
    // The app-wide services and the shop session.
    e.lend<Clock>([this] { return &clock_; });
    e.lend<MemberSession>([this] { return &memberSession(); });
    e.lend<ShopSession>([this] { return &shopSession(); });
    e.lend<UpgradeWriting>([this] { return &upgradeWriting_; });
    // The router session and the router feature's faces.
    RouterSessionPort::lendTo(e, port);
    e.lend<SalesService>([this] { return &salesService(); });
    e.lend<VoucherCardSettings>([this] { return &voucherCardSettings(); });
    // What is lent is the address of the registry's own shared_ptr, not of the recorder. The call
    // before it fills that pointer, so a reader does not find it empty on first use.
    e.lend<std::shared_ptr<PrintHistoryRecorder>>([this] {
        printHistoryRecorder();
        return &printRecorder_;
    });
    // The router flags the router session reads (each throws without a router session).
    flags_.lendTo(e);
    // The signed-in session as the features that do not link auth and home read it.
    e.provide<seams::StoredId>(seams::kStoredRouterId, &AppRegistry::storedRouterId);
    e.provide<seams::StoredId>(seams::kStoredShopId, &AppRegistry::storedShopId);
    e.provide<seams::IsShopAdmin>(seams::kIsShopAdmin, [this] { return memberSession().shopAdmin(); });
    e.provide<seams::MemberName>(seams::kMemberName, [this]() -> std::optional<QString> {
        const auto& user = memberSession().user();
        if (!user || user->name.isEmpty()) return std::nullopt;
        return user->name;
    });
    // Signed out is an empty string here, whereas the name and email seams answer none, so a
    // reader of the uid has to test for emptiness.
    e.provide<seams::MemberUid>(seams::kMemberUid, [this] {
        const auto& user = memberSession().user();
        return user ? user->uid : QString();
    });
    e.provide<seams::MemberEmail>(seams::kMemberEmail, [this]() -> std::optional<QString> {
        const auto& user = memberSession().user();
        if (!user || user->email.isEmpty()) return std::nullopt;
        return user->email;
    });
    e.provide<seams::ShopName>(seams::kShopName, [this] { return shopSession().displayShopName(); });
}

// An accessor called after its member was reset would make the service again. Nothing released
// here may therefore call back through the accessor of a member that is already gone.
AppRegistry::~AppRegistry() {
    // Later entries read earlier ones: take them down in reverse.
    entries_.clear();
    cardSettings_.reset();
    // This drops only the registry's share; the recorder lives on while another holder keeps its
    // shared_ptr.
    printRecorder_.reset();
    sales_.reset();
    // flags_ is declared before router_ and would by member order outlast it with its entries
    // still in place. Clearing empties it first, while the object stays alive for a router session
    // that was made with a reference to it.
    flags_.clear();
    // The shop session was made over the router session and its callbacks reach the member
    // session, so it goes before both.
    home_.reset();
    auth_.reset();
    router_.reset();
    authRepository_.reset();
    authService_.reset();
    firestore_.reset();
}

// The names follow first use, not the order of entryNames(). On a fresh registry without a router
// factory, this call notes RouterRepository, RouterViewModel, HomeViewModel, AuthService,
// FirestoreService, AuthRepository and AuthViewModel.
void AppRegistry::build() { shopSession(); }

// The name is noted after the object is stored, so a constructor that throws leaves neither behind
// and the next call tries again. The other accessors that note a single entry keep this order.
FirestoreService& AppRegistry::firestoreService() {
    if (!firestore_) {
        firestore_ = std::make_unique<FirestoreService>(app_registry_detail::installedCloud);
        note("FirestoreService");
    }
    return *firestore_;
}

AuthService& AppRegistry::authService() {
    if (!authService_) {
        authService_ =
            std::make_unique<app_registry_detail::InstalledCloudAuthService>(app_registry_detail::installedCloud);
        note("AuthService");
    }
    return *authService_;
}

AuthRepository& AppRegistry::authRepository() {
    if (!authRepository_) {
        auto& service = authService();
        // Called only for its effect: the entry is made and noted before AuthRepository, though
        // the repository is not given it.
        firestoreService();
        authRepository_ = std::make_unique<AuthRepository>(service, SharedPrefsService::shared());
        note("AuthRepository");
    }
    return *authRepository_;
}

ShopRouterPort& AppRegistry::routerPort() {
    if (!router_) {
        // The repository has no object of its own here, only a name. The flag keeps that name from
        // being noted twice when the factory throws and a later call runs it again.
        if (!routerRepositoryMade_) {
            routerRepositoryMade_ = true;
            note("RouterRepository");
        }
        // router_ is still null while the factory runs. The factory may keep the flags it is
        // given, but must not make them ask for the router port yet, as that would enter this
        // function again and start a second factory call.
        router_ = routerFactory_ ? routerFactory_(flags_) : std::make_unique<NoRouterSession>();
        note("RouterViewModel");
    }
    return *router_;
}

MemberSession& AppRegistry::memberSession() {
    if (!auth_) {
        auto& repo = authRepository();
        auth_ = MemberSession::make(repo, clock_, &scopes_, &SharedPrefsService::shared());
        note("AuthViewModel");
        // home_ is tested when the session ends, since a member session can exist without a shop
        // session. The shop logout is started and not awaited, so onForcedLogout may run before it
        // has finished.
        auth_->onSessionEnded = [this](std::optional<QString> reason) {
            if (home_) detach(home_->logout(), QStringLiteral("HOME LOGOUT"));
            if (onForcedLogout) onForcedLogout(reason);
        };
    }
    return *auth_;
}

// Making the shop session is also what connects it to the member session. A member session made
// alone has no onShopSelected set by the registry until this has run.
ShopSession& AppRegistry::shopSession() {
    if (!home_) {
        auto& router = routerPort();
        home_ = ShopSession::make(router, clock_, SharedPrefsService::shared(), app_registry_detail::installedCloud);
        note("HomeViewModel");
        ShopSession* home = home_.get();
        // The registry's own goToLogin is read when the shop session calls this, so the app may
        // set it after build().
        home_->goToLogin = [this] {
            if (goToLogin) goToLogin();
        };
        auto& auth = memberSession();
        auth.onShopSelected = [home](QString shopId) { return home->adoptShop(std::move(shopId)); };
        // Reads auth_ directly instead of calling memberSession(), so a permission question does
        // not create a session; without one the answer is false.
        home_->can = [this](const QString& wire) { return auth_ && auth_->can(wire); };
        // Each call makes a new firewall with the router session's bind at that moment. With no
        // real router session the cast is null and the firewall gets no bind.
        home_->firewallFactory = [this]() -> std::unique_ptr<VpnFirewall> {
            auto* port = dynamic_cast<RouterSessionPort*>(&routerPort());
            return std::make_unique<HotspotVpnFirewall>(port ? port->session().bind() : std::nullopt);
        };
    }
    return *home_;
}

SalesService& AppRegistry::salesService() {
    if (!sales_) {
        // The document store is taken once, from the cloud installed now, while the seller's email
        // is looked up again at each request. Neither this service nor the print recorder or card
        // settings is noted, so made() does not show them.
        sales_ = std::make_unique<SalesService>(
            cloud::Cloud::instance().documents(), clock_, []() -> std::optional<QString> {
                try {
                    const auto user = cloud::Cloud::instance().accounts().currentUser();
                    if (user) return user->email;
                } catch (...) {
                    // No signed-in account to read: the sale is recorded without a seller's address.
                }
                return std::nullopt;
            });
    }
    return *sales_;
}

std::shared_ptr<PrintHistoryRecorder> AppRegistry::printHistoryRecorder() {
    if (!printRecorder_) {
        // The database is opened through a callback with a temporary VoucherService, so the
        // recorder needs no long-lived one. Callers may hold the recorder longer than the
        // registry, and the clock behind the pointer must outlive them too.
        auto store = std::make_shared<LocalPrintJobStore>([] { return VoucherService().openDatabase(); }, &clock_);
        printRecorder_ = std::make_shared<PrintHistoryRecorder>(
            store, PrintHistoryRecorder::cloudIdentity(app_registry_detail::installedCloud), &clock_);
    }
    return printRecorder_;
}

VoucherCardSettings& AppRegistry::voucherCardSettings() {
    if (!cardSettings_) cardSettings_ = std::make_unique<VoucherCardSettings>(SharedPrefsService::shared());
    return *cardSettings_;
}

} // namespace qm
