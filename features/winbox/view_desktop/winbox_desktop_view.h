#pragma once

#include "core/services/router/router_model.h"
#include "features/winbox/service/winbox_forward_service.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qm {

class Clock;
class Timer;

struct WinboxPanelDeps {
    // The shop's routers, newest first.
    std::function<QCoro::Task<QList<RouterModel>>()> loadRouters;
    WinboxForwardDeps forward;
    Clock* clock = nullptr;
    // Router administration: without it the panel refuses.
    bool allowed = true;
};

// The "Remote WinBox" panel: a router of the shop, its forward, and the host,
// user and password to type into WinBox. Closing it ends every forward.
class WinboxDesktopView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRevealFor{10};

    explicit WinboxDesktopView(WinboxPanelDeps deps, QWidget* parent = nullptr);
    ~WinboxDesktopView() override;

    WinboxForwardService* service() const { return service_.get(); }
    QCoro::Task<> loadRouters();
    // The router's tunnel address: its remote address up to the first "/", trimmed.
    static QString tunnelIpOf(const RouterModel& router);
    static QString labelOf(const RouterModel& router);

private:
    void rebuild();
    void rebuildCard();
    void copyValue(const QString& label, const QString& value);
    void revealPassword();
    void hidePassword();
    const RouterModel* selected() const;

    WinboxPanelDeps deps_;
    std::unique_ptr<WinboxForwardService> service_;
    std::optional<QList<RouterModel>> routers_;
    std::optional<QString> loadError_;
    std::optional<QString> selectedId_;
    QString cardRouterId_;
    bool revealed_ = false;
    std::unique_ptr<Timer> hideTimer_;
    QVBoxLayout* body_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* card_ = nullptr;
};

} // namespace qm
