#include "app/registry/app_registry.h"

#include "app/registry/router_session_port.h"
#include "core/desktop/shell/feature_seams.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/reports/report_service.h"
#include "core/services/vouchers/voucher_service.h"
#include "features/router/viewmodel/router_point_names.h"
#include "features/router/viewmodel/router_view_model.h"
#include "core/utils/async.h"
#include "features/printer/service/print_job_store.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/viewmodel/usb_pos_print_view_model.h"
#include "features/vouchers/service/voucher_card_settings.h"
#include "platform/cloud/cloud.h"

#include <QJsonObject>
#include <QPointer>

namespace qm {

namespace app_registry_detail {
namespace {

// The selected router's channel with its id, none while no router is selected.
RouterChannelSource selectedChannelOf(RouterViewModel& routers) {
    RouterViewModel* r = &routers;
    return [r]() -> std::optional<SelectedRouterChannel> {
        std::shared_ptr<CommandExecutorService> channel = r->channel();
        const std::optional<RouterModel>& router = r->selectedRouter();
        if (!channel || !router) return std::nullopt;
        return SelectedRouterChannel{router->id, std::move(channel)};
    };
}

QCoro::Task<> saveLocalVouchers(QList<Voucher> vouchers) { co_await VoucherService().insertBatch(std::move(vouchers)); }

} // namespace
} // namespace app_registry_detail

std::optional<QString> AppRegistry::storedRouterId() {
    if (!SharedPrefsService::isOpen()) return std::nullopt;
    const std::optional<QJsonObject> map = SharedPrefsService::routerMapOrNone();
    if (!map) return std::nullopt;
    const QString id = map->value(QStringLiteral("id")).toString();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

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

AppRegistry::AppRegistry(Clock& clock, RouterSessionFactory routerFactory)
    : clock_(clock), routerFactory_(std::move(routerFactory)) {
    lendEntries();
}

void AppRegistry::lendEntries() {
    FeatureEntries& e = entries_;
    e.onMade = [this](const QString& name) { made_ << name; };
    e.isMade = [this](const QString& name) { return made_.contains(name); };
    auto port = [this] { return dynamic_cast<RouterSessionPort*>(&routerViewModel()); };
    // The app-wide services and the shop session.
    e.lend<Clock>([this] { return &clock_; });
    e.lend<AuthViewModel>([this] { return &authViewModel(); });
    e.lend<HomeViewModel>([this] { return &homeViewModel(); });
    e.lend<RouterViewModel>([this] { return routerSession(); });
    e.lend<RouterRepository>([port] { return port() ? &port()->repository() : nullptr; });
    e.lend<RouterSession>([port] { return port() ? &port()->session() : nullptr; });
    e.lend<SalesService>([this] { return &salesService(); });
    e.lend<VoucherCardSettings>([this] { return &voucherCardSettings(); });
    e.lend<std::shared_ptr<PrintHistoryRecorder>>([this] {
        printHistoryRecorder();
        return &printRecorder_;
    });
    // The features' view models the registry makes (each throws without a router session).
    e.lend<SaleTrackingViewModel>([this] { return &saleTrackingViewModel(); });
    e.lend<TrafficTrackingViewModel>([this] { return &trafficTrackingViewModel(); });
    e.lend<ProfileViewModel>([this] { return &profileViewModel(); });
    e.lend<VoucherBucketViewModel>([this] { return &voucherBucketViewModel(); });
    e.lend<VouchersViewModel>([this] { return &vouchersViewModel(); });
    e.lend<VoucherCheckViewModel>([this] { return &voucherCheckViewModel(); });
    e.lend<AdvancedUserViewmodel>([this] { return &advancedUserViewmodel(); });
    e.lend<ActiveUsersViewModel>([this] { return &activeUsersViewModel(); });
    e.lend<ExpiredUsersViewModel>([this] { return &expiredUsersViewModel(); });
    e.lend<VvipViewModel>([this] { return &vvipViewModel(); });
    e.lend<WifiDoorViewModel>([this] { return &wifiDoorViewModel(); });
    e.lend<PppoeSubscriberViewModel>([this] { return &pppoeSubscriberViewModel(); });
    e.lend<PppoeSalesViewModel>([this] { return &pppoeSalesViewModel(); });
    e.lend<UsbPosPrintViewModel>([this] { return &usbPosPrintViewModel(); });
    e.lend<PrintHistoryViewModel>([this] { return &printHistoryViewModel(); });
    e.lend<SalesViewModel>([this] { return &salesViewModel(); });
    e.lend<ReportViewModel>([this] { return &reportViewModel(); });
    e.lend<ResellerViewModel>([this] { return &resellerViewModel(); });
    // The signed-in session as the features that do not link auth and home read it.
    e.provide<seams::StoredId>(seams::kStoredRouterId, &AppRegistry::storedRouterId);
    e.provide<seams::StoredId>(seams::kStoredShopId, &AppRegistry::storedShopId);
    e.provide<seams::IsShopAdmin>(seams::kIsShopAdmin, [this] { return authViewModel().shopAdmin(); });
    e.provide<seams::MemberName>(seams::kMemberName, [this]() -> std::optional<QString> {
        const auto& user = authViewModel().user();
        if (!user || user->name.isEmpty()) return std::nullopt;
        return user->name;
    });
    e.provide<seams::MemberUid>(seams::kMemberUid, [this] {
        const auto& user = authViewModel().user();
        return user ? user->uid : QString();
    });
    e.provide<seams::MemberEmail>(seams::kMemberEmail, [this]() -> std::optional<QString> {
        const auto& user = authViewModel().user();
        if (!user || user->email.isEmpty()) return std::nullopt;
        return user->email;
    });
    e.provide<seams::ShopName>(seams::kShopName, [this] { return homeViewModel().displayShopName(); });
}

AppRegistry::~AppRegistry() {
    // Later entries read earlier ones: take them down in reverse.
    entries_.clear();
    placeholders_.clear();
    cardSettings_.reset();
    printHistory_.reset();
    usbPosPrint_.reset();
    printRecorder_.reset();
    wifiDoor_.reset();
    vvip_.reset();
    expiredUsers_.reset();
    activeUsers_.reset();
    advancedUsers_.reset();
    voucherCheck_.reset();
    vouchers_.reset();
    voucherBucket_.reset();
    resellers_.reset();
    resellerService_.reset();
    reports_.reset();
    salesView_.reset();
    sales_.reset();
    trafficTracking_.reset();
    profiles_.reset();
    saleTracking_.reset();
    home_.reset();
    auth_.reset();
    router_.reset();
    authRepository_.reset();
    authService_.reset();
    firestore_.reset();
}

void AppRegistry::build() { homeViewModel(); }

FirestoreService& AppRegistry::firestoreService() {
    if (!firestore_) {
        firestore_ = std::make_unique<FirestoreService>();
        note("FirestoreService");
    }
    return *firestore_;
}

AuthService& AppRegistry::authService() {
    if (!authService_) {
        authService_ = std::make_unique<AuthService>();
        note("AuthService");
    }
    return *authService_;
}

AuthRepository& AppRegistry::authRepository() {
    if (!authRepository_) {
        auto& service = authService();
        firestoreService();
        authRepository_ = std::make_unique<AuthRepository>(service);
        note("AuthRepository");
    }
    return *authRepository_;
}

ShopRouterPort& AppRegistry::routerViewModel() {
    if (!router_) {
        if (!routerRepositoryMade_) {
            routerRepositoryMade_ = true;
            note("RouterRepository");
        }
        router_ = routerFactory_ ? routerFactory_(saleTrackingSource_) : std::make_unique<NoRouterSession>();
        note("RouterViewModel");
    }
    return *router_;
}

AuthViewModel& AppRegistry::authViewModel() {
    if (!auth_) {
        auto& repo = authRepository();
        auth_ = std::make_unique<AuthViewModel>(repo, clock_);
        note("AuthViewModel");
        auth_->onSessionEnded = [this](std::optional<QString> reason) {
            if (home_) detach(home_->logout(), QStringLiteral("HOME LOGOUT"));
            if (onForcedLogout) onForcedLogout(reason);
        };
    }
    return *auth_;
}

HomeViewModel& AppRegistry::homeViewModel() {
    if (!home_) {
        auto& router = routerViewModel();
        home_ = std::make_unique<HomeViewModel>(router, clock_);
        note("HomeViewModel");
        HomeViewModel* home = home_.get();
        home_->goToLogin = [this] {
            if (goToLogin) goToLogin();
        };
        auto& auth = authViewModel();
        auth.onShopSelected = [home](QString shopId) { return home->adoptShop(std::move(shopId)); };
        home_->can = [this](const QString& wire) { return auth_ && auth_->can(wire); };
    }
    return *home_;
}

QCoro::Task<std::optional<bool>> AppRegistry::SaleTrackingOfRegistry::saleTrackingFlag() {
    SaleTrackingViewModel* flag = registry_.saleTracking_.get();
    if (!flag) co_return std::nullopt;
    co_return co_await flag->saleTrackingFlag();
}

RouterViewModel* AppRegistry::routerSession() {
    auto* port = dynamic_cast<RouterSessionPort*>(&routerViewModel());
    return port ? &port->viewModel() : nullptr;
}

SaleTrackingViewModel& AppRegistry::saleTrackingViewModel() {
    if (!saleTracking_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for SaleTrackingViewModel"));
        saleTracking_ = std::make_unique<SaleTrackingViewModel>(*router, cloud::Cloud::instance().documents(), clock_);
        note("SaleTrackingViewModel");
        detach(saleTracking_->load(), QStringLiteral("SaleTrackingViewModel"));
    }
    return *saleTracking_;
}

TrafficTrackingViewModel& AppRegistry::trafficTrackingViewModel() {
    if (!trafficTracking_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for TrafficTrackingViewModel"));
        trafficTracking_ =
            std::make_unique<TrafficTrackingViewModel>(*router, cloud::Cloud::instance().documents(), clock_);
        note("TrafficTrackingViewModel");
        detach(trafficTracking_->load(), QStringLiteral("TrafficTrackingViewModel"));
    }
    return *trafficTracking_;
}

SalesService& AppRegistry::salesService() {
    if (!sales_) {
        sales_ = std::make_unique<SalesService>(
            cloud::Cloud::instance().documents(), clock_, []() -> std::optional<QString> {
                try {
                    const auto user = cloud::Cloud::instance().accounts().currentUser();
                    if (user) return user->email;
                } catch (...) {}
                return std::nullopt;
            });
    }
    return *sales_;
}

namespace app_registry_sales_detail {
namespace {

QString signedInEmail() {
    try {
        const auto user = cloud::Cloud::instance().accounts().currentUser();
        if (user) return user->email;
    } catch (...) {}
    return {};
}

QString selectedShopId() {
    if (!SharedPrefsService::isOpen()) return {};
    return SharedPrefsService::shopDocId().value_or(QString());
}

PortNameBook::Reader pointNamesOf(RouterViewModel* router) {
    QPointer<RouterViewModel> vm(router);
    return [vm](QString routerId) -> QCoro::Task<PointNames> {
        if (!vm) return []() -> QCoro::Task<PointNames> { co_return PointNames{}; }();
        return readPointNames(*vm, std::move(routerId));
    };
}

} // namespace
} // namespace app_registry_sales_detail

SalesViewModel& AppRegistry::salesViewModel() {
    if (!salesView_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for SalesViewModel"));
        QPointer<RouterViewModel> vm(router);
        SalesViewModelSeams seams;
        seams.routerId = [vm] { return vm && vm->selectedRouter() ? vm->selectedRouter()->id : QString(); };
        seams.email = [] { return app_registry_sales_detail::signedInEmail(); };
        seams.readRows = [](QString routerId, QString email, SalesPeriod period) {
            return readMySalesRows(cloud::Cloud::instance().documents(), std::move(routerId), std::move(email), period);
        };
        seams.pointNames = app_registry_sales_detail::pointNamesOf(router);
        seams.clock = &clock_;
        salesView_ = std::make_unique<SalesViewModel>(std::move(seams));
        note("SalesViewModel");
    }
    return *salesView_;
}

ReportViewModel& AppRegistry::reportViewModel() {
    if (!reports_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for ReportViewModel"));
        QPointer<RouterViewModel> vm(router);
        ReportViewModelSeams seams;
        seams.shopId = [] { return app_registry_sales_detail::selectedShopId(); };
        seams.storedRouterId = [vm] { return vm && vm->selectedRouter() ? vm->selectedRouter()->id : QString(); };
        seams.readRows = [](QString shopId, SalesPeriod period) {
            return readReportRows(cloud::Cloud::instance().documents(), std::move(shopId), period);
        };
        seams.pointNames = app_registry_sales_detail::pointNamesOf(router);
        seams.clock = &clock_;
        reports_ = std::make_unique<ReportViewModel>(std::move(seams));
        note("ReportViewModel");
    }
    return *reports_;
}

ResellerViewModel& AppRegistry::resellerViewModel() {
    if (!resellers_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for ResellerViewModel"));
        resellerService_ =
            std::make_unique<ResellerService>(cloud::Cloud::instance().documents(), []() -> std::optional<QString> {
                const QString email = app_registry_sales_detail::signedInEmail();
                if (email.isEmpty()) return std::nullopt;
                return email;
            });
        QPointer<RouterViewModel> vm(router);
        resellers_ = std::make_unique<ResellerViewModel>(
            *resellerService_, [vm] { return vm && vm->selectedRouter() ? vm->selectedRouter()->id : QString(); });
        note("ResellerViewModel");
        detach(resellers_->load(), QStringLiteral("ResellerViewModel"));
    }
    return *resellers_;
}

VoucherBucketViewModel& AppRegistry::voucherBucketViewModel() {
    if (!voucherBucket_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for VoucherBucketViewModel"));
        voucherBucket_ = std::make_unique<VoucherBucketViewModel>(*router, &salesPort());
        note("VoucherBucketViewModel");
    }
    return *voucherBucket_;
}

VouchersViewModel& AppRegistry::vouchersViewModel() {
    if (!vouchers_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for VouchersViewModel"));
        vouchers_ = std::make_unique<VouchersViewModel>(*router);
        note("VouchersViewModel");
    }
    return *vouchers_;
}

VoucherCheckViewModel& AppRegistry::voucherCheckViewModel() {
    if (!voucherCheck_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for VoucherCheckViewModel"));
        voucherCheck_ = std::make_unique<VoucherCheckViewModel>(*router, &salesPort());
        note("VoucherCheckViewModel");
    }
    return *voucherCheck_;
}

std::shared_ptr<PrintHistoryRecorder> AppRegistry::printHistoryRecorder() {
    if (!printRecorder_) {
        auto store = std::make_shared<LocalPrintJobStore>([] { return VoucherService().openDatabase(); }, &clock_);
        printRecorder_ = std::make_shared<PrintHistoryRecorder>(store, PrintHistoryRecorder::IdentityReader{}, &clock_);
    }
    return printRecorder_;
}

UsbPosPrintViewModel& AppRegistry::usbPosPrintViewModel() {
    if (!usbPosPrint_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for UsbPosPrintViewModel"));
        UsbPosPrintViewModel::Services services;
        services.channel = app_registry_detail::selectedChannelOf(*router);
        services.routerId = &AppRegistry::storedRouterId;
        services.shopId = &AppRegistry::storedShopId;
        services.vouchers = &app_registry_detail::saveLocalVouchers;
        services.recorder = printHistoryRecorder();
        services.clock = &clock_;
        usbPosPrint_ = std::make_unique<UsbPosPrintViewModel>(std::move(services));
        note("UsbPosPrintViewModel");
    }
    return *usbPosPrint_;
}

PrintHistoryViewModel& AppRegistry::printHistoryViewModel() {
    if (!printHistory_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for PrintHistoryViewModel"));
        PrintHistoryViewModel::Services services;
        services.channel = app_registry_detail::selectedChannelOf(*router);
        services.vouchers = &app_registry_detail::saveLocalVouchers;
        services.reports = std::make_shared<ReportService>(nullptr, &clock_);
        services.recorder = printHistoryRecorder();
        services.clock = &clock_;
        printHistory_ = std::make_unique<PrintHistoryViewModel>(std::move(services));
        note("PrintHistoryViewModel");
    }
    return *printHistory_;
}

VoucherCardSettings& AppRegistry::voucherCardSettings() {
    if (!cardSettings_) cardSettings_ = std::make_unique<VoucherCardSettings>();
    return *cardSettings_;
}

AdvancedUserViewmodel& AppRegistry::advancedUserViewmodel() {
    if (!advancedUsers_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for AdvancedUserViewmodel"));
        advancedUsers_ = std::make_unique<AdvancedUserViewmodel>(*router);
        note("AdvancedUserViewmodel");
    }
    return *advancedUsers_;
}

ActiveUsersViewModel& AppRegistry::activeUsersViewModel() {
    if (!activeUsers_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for ActiveUsersViewModel"));
        activeUsers_ = std::make_unique<ActiveUsersViewModel>(*router, &salesPort());
        note("ActiveUsersViewModel");
    }
    return *activeUsers_;
}

ExpiredUsersViewModel& AppRegistry::expiredUsersViewModel() {
    if (!expiredUsers_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for ExpiredUsersViewModel"));
        expiredUsers_ = std::make_unique<ExpiredUsersViewModel>(*router, &salesPort());
        note("ExpiredUsersViewModel");
    }
    return *expiredUsers_;
}

VvipViewModel& AppRegistry::vvipViewModel() {
    if (!vvip_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for VvipViewModel"));
        vvip_ = std::make_unique<VvipViewModel>(*router);
        note("VvipViewModel");
    }
    return *vvip_;
}

WifiDoorViewModel& AppRegistry::wifiDoorViewModel() {
    if (!wifiDoor_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for WifiDoorViewModel"));
        wifiDoor_ = std::make_unique<WifiDoorViewModel>(*router, &salesPort());
        note("WifiDoorViewModel");
    }
    return *wifiDoor_;
}

PppoeSubscriberViewModel& AppRegistry::pppoeSubscriberViewModel() {
    if (!pppoeSubscribers_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for PppoeSubscriberViewModel"));
        PppoeSubscriberDeps deps;
        deps.channel = [router] { return router->channel(); };
        deps.clock = &clock_;
        pppoeSubscribers_ = std::make_unique<PppoeSubscriberViewModel>(std::move(deps));
        note("PppoeSubscriberViewModel");
    }
    return *pppoeSubscribers_;
}

PppoeSalesViewModel& AppRegistry::pppoeSalesViewModel() {
    if (!pppoeSales_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for PppoeSalesViewModel"));
        PppoeSalesDeps deps;
        deps.routerId = [router] { return router->selectedRouter() ? router->selectedRouter()->id : QString(); };
        deps.routerName = [router] { return router->selectedRouter() ? router->selectedRouter()->name : QString(); };
        deps.clock = &clock_;
        pppoeSales_ = std::make_unique<PppoeSalesViewModel>(std::move(deps));
        note("PppoeSalesViewModel");
    }
    return *pppoeSales_;
}

ProfileViewModel& AppRegistry::profileViewModel() {
    if (!profiles_) {
        RouterViewModel* router = routerSession();
        if (!router) throw AppException(QStringLiteral("No router session for ProfileViewModel"));
        profiles_ = std::make_unique<ProfileViewModel>(*router);
        note("ProfileViewModel");
    }
    return *profiles_;
}

PlaceholderViewModel& AppRegistry::placeholder(const QString& typeName) {
    static const QStringList own{QStringLiteral("FirestoreService"),
                                 QStringLiteral("AuthService"),
                                 QStringLiteral("AuthRepository"),
                                 QStringLiteral("RouterRepository"),
                                 QStringLiteral("RouterViewModel"),
                                 QStringLiteral("AuthViewModel"),
                                 QStringLiteral("HomeViewModel"),
                                 QStringLiteral("SaleTrackingViewModel"),
                                 QStringLiteral("TrafficTrackingViewModel"),
                                 QStringLiteral("ProfileViewModel"),
                                 QStringLiteral("UsbPosPrintViewModel"),
                                 QStringLiteral("PrintHistoryViewModel"),
                                 QStringLiteral("VoucherBucketViewModel"),
                                 QStringLiteral("VouchersViewModel"),
                                 QStringLiteral("VoucherCheckViewModel"),
                                 QStringLiteral("AdvancedUserViewmodel"),
                                 QStringLiteral("ActiveUsersViewModel"),
                                 QStringLiteral("ExpiredUsersViewModel"),
                                 QStringLiteral("VvipViewModel"),
                                 QStringLiteral("WifiDoorViewModel"),
                                 QStringLiteral("PppoeSubscriberViewModel"),
                                 QStringLiteral("PppoeSalesViewModel"),
                                 QStringLiteral("SalesViewModel"),
                                 QStringLiteral("ReportViewModel"),
                                 QStringLiteral("ResellerViewModel")};
    if (!entryNames().contains(typeName) || own.contains(typeName))
        throw AppException(QStringLiteral("No placeholder entry ") + typeName);
    auto it = placeholders_.find(typeName);
    if (it == placeholders_.end()) {
        // Entries that follow others make those first, as their making step reads them.
        if (typeName == QLatin1String("HotspotServersViewModel") || typeName == QLatin1String("RentedPortsViewModel")) {
            routerViewModel();
            placeholder(QStringLiteral("LanManagementViewModel"));
        } else if (typeName == QLatin1String("AdminUsersViewModel")) {
            firestoreService();
            authViewModel();
        } else if (typeName.endsWith(QLatin1String("ViewModel")) || typeName.endsWith(QLatin1String("Viewmodel"))) {
            if (typeName != QLatin1String("DashboardViewModel") &&
                typeName != QLatin1String("SoftwareVersionViewModel"))
                routerViewModel();
        }
        it = placeholders_.emplace(typeName, std::make_unique<PlaceholderViewModel>(typeName)).first;
        made_ << typeName;
    }
    return *it->second;
}

} // namespace qm
