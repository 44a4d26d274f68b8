#include "features/hotspot_theme/api/theme_session.h"

namespace qm {

ThemeTransportRequest themeTransportRequestOf(const RouterModel& router, std::function<void(ThemeUploadStep)> onStep,
                                              RouterHostKeyPin pin) {
    ThemeTransportRequest r;
    r.viaRelay = router.isRemote();
    r.routerAddress = router.routerIp.section(QLatin1Char('/'), 0, 0).trimmed();
    r.tunnelAddress = router.remoteIp;
    r.user = router.username;
    r.password = router.password;
    r.onStep = std::move(onStep);
    r.pin = std::move(pin);
    return r;
}

} // namespace qm
