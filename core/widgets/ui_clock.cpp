/*
 * Keeps one replaceable clock pointer, which it does not own, and falls back to the system clock
 * while it is null.
 */
#include "core/widgets/ui_clock.h"

#include "core/utils/clock.h"

namespace qm {

namespace ui_clock_detail {
namespace {
Clock*& uiClockSlot() {
    static Clock* c = nullptr;
    return c;
}
} // namespace
} // namespace ui_clock_detail

using namespace ui_clock_detail;

Clock& uiClock() { return uiClockSlot() ? *uiClockSlot() : Clock::system(); }
void setUiClock(Clock* clock) { uiClockSlot() = clock; }

} // namespace qm
