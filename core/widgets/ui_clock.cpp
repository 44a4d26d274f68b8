#include "core/widgets/ui_clock.h"

#include "core/utils/clock.h"

namespace qm {

namespace {
Clock*& uiClockSlot() {
    static Clock* c = nullptr;
    return c;
}
} // namespace

Clock& uiClock() { return uiClockSlot() ? *uiClockSlot() : Clock::system(); }
void setUiClock(Clock* clock) { uiClockSlot() = clock; }

} // namespace qm
