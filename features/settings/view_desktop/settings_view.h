#pragma once

// The settings hub: one scrolling list of rows that open pages, open dialogs
// or switch a per-router setting of the selected router.

#include "features/settings/api/router_flag_view_model.h"
#include "features/settings/model/settings_rows.h"
#include "features/settings/view_desktop/settings_hooks.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace qm {

class MemberSession;
class DesktopScaffold;
class ShopSession;
class RouterFlagViewModel;
class SaleTrackingViewModel;
class SelectedRouter;
class TrafficTrackingViewModel;

class SharedPrefs;

struct SettingsViewDeps {
    MemberSession* auth = nullptr;
    SelectedRouter* router = nullptr;
    ShopSession* home = nullptr;
    SaleTrackingViewModel* saleTracking = nullptr;
    // Optional: without it the data-usage row is not offered.
    TrafficTrackingViewModel* trafficTracking = nullptr;
};

// Opens a page on top of the hub and gives the page shown (nullptr when none);
// the hub notices the page's closing by its destruction.
using SettingsOpenPage = std::function<QWidget*(const QString& path)>;

// Object names: "settingsView", rows "settingsRow_<key>" (keys of
// settings_rows.cpp) with "settingsRowTitle", "settingsRowSubtitle",
// "settingsSwitch" and "settingsRing" inside.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsViewDeps deps, SettingsOpenPage openPage, SettingsHooks hooks = {}, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The keys of the rows shown, in order.
    QStringList rowKeys() const;

private:
    struct Row {
        SettingsRowSpec spec;
        QWidget* frame = nullptr;
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
        QCheckBox* toggle = nullptr;
        QWidget* ring = nullptr;
    };
    struct SwitchState {
        bool greyed = false;
        bool ring = false;
        bool value = false;
        bool disabled = false;
        bool subtitle = false;
    };

    void rebuildRows();
    void refreshRows();
    SwitchState switchState(SettingsRowId id) const;
    RouterFlagViewModel* trackingOf(SettingsRowId id) const;
    void tapRow(SettingsRowId id);
    void switchChanged(SettingsRowId id, bool value);
    void openRoute(const QString& route, bool recheckWhenClosed);
    void recheckRemote();
    void notAvailable();
    void showLanguageDialog();
    void changeRouterPassword();
    void confirmSaleSwitch(bool value);
    QCoro::Task<> saleSwitch(bool value);
    // `askedOn`: the router selected when the question was asked.
    QCoro::Task<> saleConfirmed(bool value, std::optional<RouterFlagViewModel::FlagRouter> askedOn);
    QCoro::Task<> heldSaleSwitch(bool value);
    QCoro::Task<> sharingSwitch(bool value);
    QCoro::Task<> lockoutSwitch(bool value);
    static std::optional<QString> storedRouterId(const SharedPrefs& prefs);
    bool storedEnglish() const;

    SettingsViewDeps deps_;
    SettingsOpenPage openPage_;
    SettingsHooks hooks_;
    DesktopScaffold* scaffold_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<Row> rows_;
    std::optional<bool> shownAdmin_;
    bool shownEnglish_ = false;
};

} // namespace qm
