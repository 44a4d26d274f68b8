#pragma once

#include "core/services/router/router_model.h"
#include "core/routeros/router_error_text.h"
#include "features/profile/model/my_shops_trace.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QLabel;

namespace qm {

class AuthViewModel;
class HomeViewModel;
class RouterViewModel;
class DesktopTableView;
namespace cloud {
class DocumentStore;
class ListenerRegistration;
} // namespace cloud

// What the My Shops panel works with. Unset dialogs are the router screens'
// own (credential recovery and the login-failure alert).
struct MyShopsDeps {
    AuthViewModel* auth = nullptr;
    RouterViewModel* router = nullptr;
    HomeViewModel* home = nullptr;
    std::function<void(QString)> navigate;
    // The cloud documents (unset: the process-wide cloud).
    std::function<cloud::DocumentStore&()> documents;
    std::function<QCoro::Task<std::optional<RouterModel>>(QWidget*, RouterViewModel&, RouterModel)> recoveryDialog;
    std::function<QCoro::Task<>(QWidget*, RouterLoginProblem)> failureDialog;
};

namespace profileview {
class ShopRouterTable;
}

// Every shop the member owns or was added to, with the live router table of
// the shown shop, from which a router is opened locally or remotely.
class MyShopsDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit MyShopsDesktopView(MyShopsDeps deps, QWidget* parent = nullptr);
    ~MyShopsDesktopView() override;

    // Panel state: the clicked shop (none at first) and the shop shown.
    const QString& selectedShopId() const { return selected_; }
    QString shownShopId() const;
    void selectShop(const QString& shopId);
    // The router table of the shown shop, or nullptr.
    profileview::ShopRouterTable* routerTable() const;
    const QString& lastTraceLine() const { return lastTrace_; }
    // Whether answers are traced (default: the focus trace switch).
    static std::function<bool()> traceEnabled;

    // Opens a router of the shown shop (the row action).
    QCoro::Task<> openRouter(RouterModel router, QString shopId);

private:
    enum class ShopsState { loading, error, ready };
    void followUser();
    void listenShops();
    void onShops(ShopDocs docs);
    void render();
    void setBody(QWidget* w);
    QWidget* buildShopList();

    MyShopsDeps deps_;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* bodyContent_ = nullptr;
    QPointer<QWidget> detail_;
    QLabel* detailName_ = nullptr;
    QPointer<profileview::ShopRouterTable> table_;
    QString detailShopId_;
    QString uid_;
    bool hasUser_ = false;
    std::unique_ptr<cloud::ListenerRegistration> shopsListener_;
    ShopsState state_ = ShopsState::loading;
    QString error_;
    ShopDocs docs_;
    QString selected_;
    QString lastTrace_;
    quint64 generation_ = 0;
};

namespace profileview {

// The live router table of one shop.
class ShopRouterTable : public QWidget {
    Q_OBJECT
public:
    ShopRouterTable(QString shopId, std::function<cloud::DocumentStore&()> documents, RouterViewModel* router,
                    std::function<void(RouterModel)> open, QWidget* parent = nullptr);
    ~ShopRouterTable() override;

    const QString& shopId() const { return shopId_; }
    const QList<RouterModel>& routers() const { return routers_; }
    bool loading() const { return loading_; }
    // The table, or nullptr while loading or failed.
    DesktopTableView* table() const;

private:
    void render();

    QString shopId_;
    RouterViewModel* router_;
    std::function<void(RouterModel)> open_;
    std::unique_ptr<cloud::ListenerRegistration> listener_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    QList<RouterModel> routers_;
    bool loading_ = true;
    std::optional<QString> error_;
};

// The name cell text: the name, or the router address when the name is empty.
QString routerDisplayName(const RouterModel& r);
// The tunnel address up to its first "/", "—" when empty.
QString tunnelCellText(const RouterModel& r);

} // namespace profileview

} // namespace qm
