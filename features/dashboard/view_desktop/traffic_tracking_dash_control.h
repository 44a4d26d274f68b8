#pragma once

// The data-usage-tracking flag in the dashboard's header: a switch for a
// member who may administer the router, a status line for everyone else,
// nothing while the flag is neither read nor being read.

#include "features/settings/api/tracking_flag.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace qm {


class TrafficTrackingDashControl : public QWidget {
    Q_OBJECT
public:
    using Change = std::function<QCoro::Task<FlagChangeEnd>(QWidget* context, bool value)>;
    // `mayAdmin`: whether the member holds the router-admin right (asked on
    // every rebuild); `change`: the confirmation and write (none: the switch
    // changes nothing).
    TrafficTrackingDashControl(TrackingFlag* viewModel, std::function<bool()> mayAdmin, Change change = {},
                               QWidget* parent = nullptr);

    void rebuild();
    QString statusText() const;

protected:
    void changeEvent(QEvent* e) override;

private:
    QCoro::Task<> runChange(bool value);

    QPointer<TrackingFlag> vm_;
    std::function<bool()> mayAdmin_;
    Change change_;
    QLabel* icon_;
    QLabel* label_;
    QCheckBox* switch_;
    QLabel* state_;
    QWidget* busy_;
};

} // namespace qm
