#pragma once

// The "Data Usage" page of the selected router: the usage of a chosen period
// with its freshness, the live card, the usage pie, the plans, usage by time
// of day and the day table. It follows a change of router and, without a
// chosen period, the turn of the shop's day.

#include "features/traffic/model/usage_breakdowns.h"
#include "features/traffic/viewmodel/live_speed_view_model.h"
#include "features/traffic/viewmodel/traffic_view_model.h"
#include "features/traffic/viewmodel/usage_by_hour_view_model.h"

#include <QCoroTask>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace qm {

class Clock;
class RouterSessionControl;
class SelectedRouter;
class TrafficHourlyCache;
class TrafficTrackingViewModel;

struct DataUsageDeps {
    SelectedRouter* router = nullptr;
    // The session's clock and channel state (the defaults of `clock` and `hasChannel`).
    RouterSessionControl* session = nullptr;
    // Absent: no off note and tracking never counts as off.
    TrafficTrackingViewModel* tracking = nullptr;
    TrafficViewModel::ReadDays readDays;
    TrafficViewModel::ReadCursor readCursor;
    UsageByHourViewModel::Fetch fetchHours;
    // Unset: the hours are read from the cloud every time.
    TrafficHourlyCache* hourlyCache = nullptr;
    Clock* clock = nullptr;
    // Whether the member holds "router.admin" (the off note's "Turn on").
    std::function<bool()> mayAdmin;
    // A message over the application.
    std::function<void(QString)> toast;
    // Whether the router has a command channel, and one sentence over it;
    // unset: the session's.
    std::function<bool()> hasChannel;
    LiveSpeedViewModel::Execute execute;
};

// What a live card row shows in the data-usage mode.
struct LiveRowBytes {
    std::optional<std::int64_t> bytes;
    bool toNow = false;
    bool operator==(const LiveRowBytes& o) const = default;
};
LiveRowBytes liveRowBytes(const QHash<QString, std::int64_t>& recorded, const LiveGroup& group, const PortSpeed& port,
                          const QHash<QString, std::int64_t>& topUps, bool member = false);

enum class LiveCardMode { speed, usage };

// A tile that reacts to a press.
class DataUsageTile final : public QFrame {
public:
    explicit DataUsageTile(std::function<void()> onPress, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::function<void()> onPress_;
};

class DataUsageDesktopView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWide = 960;

    explicit DataUsageDesktopView(DataUsageDeps deps, QWidget* parent = nullptr);
    ~DataUsageDesktopView() override;

    TrafficViewModel& traffic() const { return *vm_; }
    UsageByHourViewModel& busy() const { return *busy_; }
    LiveSpeedViewModel* live() const { return live_.get(); }
    bool liveAllowed() const { return liveAllowed_; }
    UsageLeg leg() const { return leg_; }

    // Today's figures: the usage with today's live top-up when there is one.
    TrafficUsage usageNow() const;
    std::optional<TrafficTopUp> topUp() const;
    // The figures on screen belong to another period than the chosen one.
    bool recordIsAnotherSpan() const;
    std::optional<int> efficiencyPercent() const;
    std::optional<int> cardEfficiency(const TrafficUsage& usage) const;
    // Whether the page is on screen for the live sampler.
    bool onScreen() const;

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    LiveSpeedViewModel::Execute liveReadsOf(const std::optional<QString>& routerId) const;
    void firstFrame();
    // Attaches to the selected router and makes its live sampler.
    void attachRouter();
    void onRouterChanged();
    void onAppState(Qt::ApplicationState state);
    void rebuild();
    QCoro::Task<> refreshTask();
    QCoro::Task<> pick(TrafficPeriodKind kind);
    QCoro::Task<> openTimeOfDay();
    void chooseLeg(UsageLeg leg);

    bool sampled() const;
    bool hasFigures(const TrafficUsage& now) const;

    QWidget* periodBar();
    QWidget* cards(const TrafficUsage& now);
    QWidget* totalsCard(const TrafficUsage& now, const std::optional<TrafficTopUp>& topUp);
    QWidget* dayTable(const TrafficUsage& now);
    QList<QWidget*> sideCards();
    QWidget* plansCard(const std::optional<UsagePlans>& plans);
    QWidget* timeOfDayRow();
    QWidget* pieCard(const TrafficUsage& now);
    QWidget* pieContent(const TrafficUsage& now);
    QWidget* liveCard();
    QWidget* liveBody();
    QWidget* usageRows();
    QWidget* liveRow(const LiveGroup& group, const PortSpeed& port, bool member,
                     const QHash<QString, std::int64_t>* recorded, const QHash<QString, std::int64_t>* topUps);
    QHash<QString, std::int64_t> portTopUps() const;
    bool allToNow(const QHash<QString, std::int64_t>& recorded, const QHash<QString, std::int64_t>& topUps) const;

    DataUsageDeps deps_;
    std::unique_ptr<TrafficHourlyCache> noCache_;
    std::unique_ptr<TrafficViewModel> vm_;
    std::unique_ptr<UsageByHourViewModel> busy_;
    std::unique_ptr<LiveSpeedViewModel> live_;
    bool liveAllowed_ = false;
    UsageLeg leg_ = UsageLeg::total;
    LiveCardMode liveMode_ = LiveCardMode::speed;
    QSet<QString> expanded_;
    bool trackingOff_ = false;
    bool started_ = false;
    bool wide_ = false;
    std::optional<QString> attachedRouter_;
    QToolButton* refresh_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* bar_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

} // namespace qm
