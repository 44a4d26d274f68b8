#include "core/routeros/router_credentials.h"

namespace qm {

QString channelModeName(ChannelMode mode) {
    return mode == ChannelMode::remote ? QStringLiteral("remote") : QStringLiteral("local");
}

std::optional<ChannelMode> channelModeFrom(const QString& text) {
    if (text == QLatin1String("local")) return ChannelMode::local;
    if (text == QLatin1String("remote")) return ChannelMode::remote;
    return std::nullopt;
}

} // namespace qm
