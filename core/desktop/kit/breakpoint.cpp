#include "core/desktop/kit/breakpoint.h"

#include "core/desktop/kit/desktop_phone_frame.h"

#include <QWidget>

namespace qm {

Breakpoint breakpointForWidth(double width) {
    if (width < 700) return Breakpoint::compact;
    if (width >= 1100) return Breakpoint::expanded;
    return Breakpoint::medium;
}

int displayWidthOf(const QWidget* w) {
    if (!w) return 0;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (qobject_cast<const DesktopPhoneFrame*>(p)) return DesktopPhoneFrame::kWidth;
    }
    return w->window()->width();
}

Breakpoint breakpointOf(const QWidget* w) { return breakpointForWidth(displayWidthOf(w)); }

} // namespace qm
