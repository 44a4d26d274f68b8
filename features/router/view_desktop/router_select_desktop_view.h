#pragma once

#include "core/desktop/table/desktop_table.h"
#include "core/routeros/router_credentials.h"
#include "core/services/router/router_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;

namespace qm {

class MemberSession;
class ShopSession;
class RouterViewModel;

// How the router screens leave: replace the page, or open one on top with data.
struct RouterNavigation {
    std::function<void(QString)> go;
    std::function<void(QString, QVariantMap)> push;
    // In place of the current page, with its data.
    std::function<void(QString, QVariantMap)> replace;

    // Each call runs a copy: navigating may destroy the page holding this.
    void goTo(const QString& path) const {
        if (auto f = go) f(path);
    }
    void pushTo(const QString& path, const QVariantMap& data = {}) const {
        if (auto f = push)
            f(path, data);
        else
            goTo(path);
    }
    void replaceWith(const QString& path, const QVariantMap& data) const {
        if (auto f = replace)
            f(path, data);
        else
            pushTo(path, data);
    }
};

// The "Workspaces" panel: the shop's routers, opened locally or remotely,
// edited (members with "router.admin"), copied; adding a router and signing out.
class RouterSelectDesktopView : public QWidget {
    Q_OBJECT
public:
    // Wipes the device preferences at sign-out.
    using ClearPrefs = std::function<QCoro::Task<>()>;

    RouterSelectDesktopView(RouterViewModel& routers, ShopSession& home, MemberSession& auth, RouterNavigation nav,
                            ClearPrefs clearPrefs, QWidget* parent = nullptr);
    ~RouterSelectDesktopView() override;

    DesktopTable<RouterModel>* table() const { return table_; }
    // The list as a panel of the dashboard's shell: an opening that ends with no
    // router open leaves the dashboard for the router list page.
    void setShellPanel(bool panel) { shellPanel_ = panel; }

    // The operations behind the controls (also for tests).
    void reload();
    void logout();
    void pickModeAndConnect(const RouterModel& router);
    void connectIn(const RouterModel& router, ChannelMode mode);
    void editSettings(const RouterModel& router);
    void copyTunnelIp(const RouterModel& router);
    // Asks, then clears the router's cloud record (router admins only).
    void removeRouter(const RouterModel& router);

    // The "Tunnel IP" cell text.
    static QString tunnelText(const RouterModel& router);

protected:
    void showEvent(QShowEvent* e) override;

private:
    struct Session;
    static QCoro::Task<> runConnect(QPointer<RouterSelectDesktopView> self, std::shared_ptr<Session> session,
                                    RouterModel router, ChannelMode mode);
    static QCoro::Task<std::optional<RouterModel>> askCredentials(QPointer<RouterSelectDesktopView> self,
                                                                  std::shared_ptr<Session> session, RouterModel router);
    static QCoro::Task<> runPickMode(QPointer<RouterSelectDesktopView> self, RouterModel router);
    static QCoro::Task<> runEdit(QPointer<RouterSelectDesktopView> self, std::shared_ptr<Session> session,
                                 RouterModel router);
    static QCoro::Task<> runLogout(QPointer<RouterSelectDesktopView> self, std::shared_ptr<Session> session);
    static void leaveIfNoneOpen(QPointer<RouterSelectDesktopView> self, const std::shared_ptr<Session>& session);
    // Shows the busy dialog; the answer closes it once, only while it is open.
    std::function<void()> showBusy(const QString& text);
    void refresh();
    void refreshState();
    void refreshTable();
    DesktopTableConfig<RouterModel> tableConfig();

    std::shared_ptr<Session> session_;
    RouterNavigation nav_;
    bool loadedOnce_ = false;
    bool shellPanel_ = false;
    QStackedWidget* stack_;
    QWidget* startErrorBox_;
    QLabel* startErrorText_;
    DesktopTable<RouterModel>* table_;
};

// The page of "/router-init": a centred progress indicator; when first shown it
// loads the router list and then goes to "/router-select".
class RouterInitView : public QWidget {
    Q_OBJECT
public:
    RouterInitView(RouterViewModel& routers, RouterNavigation nav, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* e) override;

private:
    static QCoro::Task<> run(QPointer<RouterInitView> self, RouterViewModel* routers, RouterNavigation nav);
    RouterViewModel* routers_;
    RouterNavigation nav_;
    bool started_ = false;
};

} // namespace qm
