#pragma once

namespace qm {

class Clock;

// The clock that times the toasts and snack bars (the system clock unless set).
Clock& uiClock();
// Sets it (tests pass a FakeClock); nullptr goes back to the system clock.
void setUiClock(Clock* clock);

} // namespace qm
