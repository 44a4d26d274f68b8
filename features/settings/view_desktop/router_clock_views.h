#pragma once

// The router clock screens: the desktop panel and the narrow screen share one
// body that shows the selected router's clock beside Myanmar time, how the
// router keeps it and what locks it, and runs the three changes through
// confirmations to a short report.

#include "core/services/clock/clock_mode_service.h"
#include "core/services/clock/clock_model.h"
#include "core/utils/clock.h"
#include "l10n/app_localizations.h"

#include <QCoroTask>
#include <QDateTime>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm {

class RouterClockViewModel;
class SelectedRouter;
class ShopPermissionScope;
struct ClockFixResult;

enum class ClockScreenForm { desktop, narrow };

// What a change's confirmation says.
struct ClockConfirmation {
    QString title;
    QStringList lines;
    QString label;

    static ClockConfirmation automatic(const AppLocalizations& l10n, const std::optional<ClockReading>& reading);
    static ClockConfirmation zone(const AppLocalizations& l10n, const ClockReading& reading,
                                  const std::optional<QDateTime>& routerNow, const std::optional<ClockGuard>& guard,
                                  const ClockZone& zone);
    // `routerNow` and `myanmarTime` taken when the time was picked.
    static ClockConfirmation byHand(const AppLocalizations& l10n, const QDateTime& chosen, const QDateTime& routerNow,
                                    const QDateTime& myanmarTime, const std::optional<ClockGuard>& guard);
};

class RouterClockBody : public QWidget {
    Q_OBJECT
public:
    // The view model is the screen's own; the body disposes of it when it goes.
    RouterClockBody(std::shared_ptr<RouterClockViewModel> vm, ClockScreenForm form, QWidget* parent = nullptr);
    ~RouterClockBody() override;

    RouterClockViewModel& viewModel() const { return *vm_; }
    // Reads the clock again (ignored while a load runs).
    void refresh();
    void startSetAutomatically();
    void startChangeZone();
    void startChangeDateTime();
    bool refreshAllowed() const;

    // The value a date picker opens on: the router's time, or Myanmar time
    // when the router's lies outside the pickers' range.
    static QDateTime pickerStart(const QDateTime& routerNow, const QDateTime& myanmarTime);

signals:
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QCoro::Task<> setAutomaticallyFlow();
    QCoro::Task<> changeZoneFlow();
    QCoro::Task<> changeDateTimeFlow();
    QCoro::Task<bool> confirm(QString title, QStringList lines, QString label);
    QCoro::Task<std::optional<int>> chooseZone(const ClockZone* current);
    QCoro::Task<std::optional<QDate>> pickDate(QDate start);
    QCoro::Task<std::optional<QTime>> pickTime(QTime start);
    void report(const ClockFixResult& result);
    void shortNote(const QString& text);
    void buildPage(QWidget* page);
    void update();
    void placeLayers();

    std::shared_ptr<RouterClockViewModel> vm_;
    ClockScreenForm form_;
    QStackedWidget* stack_;
    QLabel* emptyDetail_;
    QPushButton* tryAgain_;
    QLabel* time_;
    QLabel* date_;
    QLabel* zone_;
    QLabel* modeIcon_;
    QLabel* modeText_;
    QWidget* modeChip_;
    QLabel* myanmar_;
    QLabel* difference_;
    QLabel* ntp_;
    QWidget* lockBanner_;
    QLabel* lockText_;
    QPushButton* automatic_;
    QPushButton* byHand_;
    QPushButton* zoneButton_;
    QProgressBar* progressLine_;
    QWidget* busyLayer_;
    bool loadAsked_ = false;
};

// The "Router clock" panel of the desktop shell.
class RouterClockDesktopView : public QWidget {
    Q_OBJECT
public:
    // `standing` is the member's and outlives the panel.
    RouterClockDesktopView(SelectedRouter& routers, const ShopPermissionScope& standing, Clock& clock = Clock::system(),
                           QWidget* parent = nullptr);
    RouterClockBody* body() const { return body_; }

private:
    RouterClockBody* body_;
    QToolButton* refresh_;
};

// The router clock in the phone-sized layout; its back is refused while a
// change runs.
class RouterClockView : public QWidget {
    Q_OBJECT
public:
    RouterClockView(SelectedRouter& routers, const ShopPermissionScope& standing, std::function<void()> leave,
                    Clock& clock = Clock::system(), QWidget* parent = nullptr);
    RouterClockBody* body() const { return body_; }
    bool mayLeave() const;
    // Leaves the screen unless a change runs; says whether it left.
    bool back();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    RouterClockBody* body_;
    std::function<void()> leave_;
    QToolButton* back_;
    QToolButton* refresh_;
};

} // namespace qm
