#pragma once

// A screen's first work, started once when it is first shown.

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace qm {

// Called from `view`'s showEvent: the first time (`started` is the view's own flag), runs `start` on the
// next turn of the event loop while the view lives; its failures are logged under `tag`.
void startOnFirstShow(QWidget* view, bool& started, std::function<QCoro::Task<>()> start, const QString& tag);

} // namespace qm
