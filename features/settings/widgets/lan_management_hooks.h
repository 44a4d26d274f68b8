#pragma once

// The steps the LAN Management screens hand to port rental; a missing one
// shows "not available yet".

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace qm {

struct LanManagementHooks {
    std::function<QCoro::Task<>(QWidget* context, QString port)> rentFlow;
    std::function<void(QString port)> openRented;
    std::function<QCoro::Task<>(QWidget* context, QString port, int action)> limitAction;
};

} // namespace qm
