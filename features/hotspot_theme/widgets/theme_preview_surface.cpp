#include "features/hotspot_theme/widgets/theme_preview_surface.h"

namespace qm {

void ThemePreviewSurface::show(const std::optional<QString>& html, int stamp) {
    if (!html) {
        html_.reset();
        stamp_ = -1;
        load(std::nullopt);
        return;
    }
    if (stamp == stamp_ && html_) return;
    stamp_ = stamp;
    html_ = html;
    ++loads_;
    load(html_);
}

} // namespace qm
