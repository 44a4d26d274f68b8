/*
 * Queues a view's first coroutine behind a zero timer and sets the flag straight away, so a second
 * show before it fires queues nothing more.
 */
#include "core/widgets/lifecycle/first_show.h"

#include "core/utils/async.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace qm {

void startOnFirstShow(QWidget* view, bool& started, std::function<QCoro::Task<>()> start, const QString& tag) {
    if (started) return;
    started = true;
    QPointer<QWidget> self(view);
    QTimer::singleShot(0, view, [self, start = std::move(start), tag] {
        if (self) detach(start(), tag);
    });
}

} // namespace qm
