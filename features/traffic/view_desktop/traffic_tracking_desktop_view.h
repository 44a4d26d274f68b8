#pragma once

// The "Data Usage Tracking" panel: the selected router's tracking switch,
// offered only while its remote access works, and the note the Data Usage
// page shows while tracking is off.

#include "features/traffic/widgets/tracking_switch_panel.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace qm {

class TrafficTrackingViewModel;

class TrafficTrackingDesktopView : public TrackingSwitchPanel {
    Q_OBJECT
public:
    // `openDiagnostics` asks the shell for the diagnostics panel.
    TrafficTrackingDesktopView(TrafficTrackingViewModel& viewModel, std::function<void()> openDiagnostics,
                               QWidget* parent = nullptr);

    void refresh() override;
    void changeTo(bool value) override;

protected:
    void openDiagnostics() override;

private:
    void rebuild();
    QCoro::Task<> runChange(bool value);

    TrafficTrackingViewModel& vm_;
    std::function<void()> openDiagnostics_;
    std::optional<QString> error_;
    QLabel* failed_ = nullptr;
};

class TrafficTrackingOffNoteDesktop : public QWidget {
    Q_OBJECT
public:
    // `mayAdmin`: whether the member holds "router.admin" (unset: no "Turn on").
    // `toast` shows a message over the application.
    TrafficTrackingOffNoteDesktop(TrafficTrackingViewModel* viewModel, std::function<bool()> mayAdmin,
                                  std::function<void(QString)> toast, QWidget* parent = nullptr);

private:
    void rebuild();
    QCoro::Task<> turnOn();

    TrafficTrackingViewModel* vm_;
    std::function<bool()> mayAdmin_;
    std::function<void(QString)> toast_;
    QPushButton* turnOn_ = nullptr;
};

} // namespace qm
