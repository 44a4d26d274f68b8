#pragma once

#include "core/services/router/router_model.h"
#include "core/routeros/router_error_text.h"
#include "features/profile/model/my_shops_trace.h"
#include "features/profile/viewmodel/my_shops_view_model.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QLabel;

namespace qm {

class MemberSession;
class ShopSession;
class RouterOpener;
class RouterOsCell;
class DesktopTableView;

// What the My Shops panel works with. Unset dialogs are the router screens'
// own (credential recovery and the login-failure alert).
struct MyShopsDeps {
    MemberSession* auth = nullptr;
    // The router screens' opening and dialogs (none: routers are listed, never opened).
    RouterOpener* router = nullptr;
    ShopSession* home = nullptr;
    std::function<void(QString)> navigate;
    // The cloud documents (unset: the session's cloud).
    DocumentsProvider documents;
    std::function<QCoro::Task<std::optional<RouterModel>>(QWidget*, RouterModel)> recoveryDialog;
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
    const QString& lastTraceLine() const;
    // Whether answers are traced (default: the focus trace switch).
    static std::function<bool()> traceEnabled;

    // Opens a router of the shown shop (the row action).
    QCoro::Task<> openRouter(RouterModel router, QString shopId);

private:
    static QCoro::Task<std::optional<RouterModel>> askCredentials(QPointer<MyShopsDesktopView> self, MyShopsDeps deps,
                                                                  RouterModel router);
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
    MyShopsViewModel* shops_ = nullptr;
    QString selected_;
};

namespace profileview {

// The live router table of one shop.
class ShopRouterTable : public QWidget {
    Q_OBJECT
public:
    ShopRouterTable(QString shopId, DocumentsProvider documents, RouterOpener* router,
                    std::function<void(RouterModel)> open, QWidget* parent = nullptr);
    ~ShopRouterTable() override;

    const QString& shopId() const;
    const QList<RouterModel>& routers() const;
    bool loading() const;
    // The table, or nullptr while loading or failed.
    DesktopTableView* table() const;

private:
    void render();

    RouterOpener* router_;
    std::function<void(RouterModel)> open_;
    ShopRoutersViewModel* routers_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    // The RouterOS cells' states, per router.
    QHash<QString, std::shared_ptr<RouterOsCell>> osStates_;
};

// The name cell text: the name, or the router address when the name is empty.
QString routerDisplayName(const RouterModel& r);
// The tunnel address up to its first "/", "—" when empty.
QString tunnelCellText(const RouterModel& r);

} // namespace profileview

} // namespace qm
