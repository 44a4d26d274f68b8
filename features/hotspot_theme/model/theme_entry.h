#pragma once

#include "features/hotspot_theme/model/theme_config.h"

#include <QVariantMap>

#include <optional>

namespace qm {

// Theme entries: presets, saved themes, snapshots and looks read back from a
// router. In memory colours are QColor, gradients lists of QColor and pictures
// bytes under "bgBytes" and "logoBytes".

// The stored form: colours as "#rrggbb", pictures as Base64 under "bgBase64"
// and "logoBase64" (null stays null).
QVariantMap encodeThemeEntry(const QVariantMap& entry);
// The reverse; throws std::invalid_argument for a colour or Base64 that does not read.
QVariantMap decodeThemeEntry(const QVariantMap& stored);

// A gradient as a list of colour texts, or null.
QVariant gradientToStorage(const std::optional<ThemeGradient>& gradient);
// A list of at least two colour texts gives the (opaque) colours; anything else none.
std::optional<ThemeGradient> gradientFromStorage(const QVariant& stored);

// The config an entry makes from the current one (defaults for what the entry
// lacks; custom entries set both shop texts, others only non-empty ones).
// Throws std::invalid_argument when a colour is missing.
HotspotThemeConfig applyThemeEntry(const HotspotThemeConfig& current, const QVariantMap& entry);

// The entry a saved theme keeps of a config (no gradients).
QVariantMap savedThemeEntry(const HotspotThemeConfig& config, const QString& name);
// The stored snapshot of an upload: the saved form with no name, the background
// as uploaded and the three gradients.
QVariantMap snapshotEntry(const HotspotThemeConfig& config, const std::optional<QByteArray>& uploadedBackground);
// The config a stored snapshot restores over the current one.
HotspotThemeConfig restoreSnapshot(const HotspotThemeConfig& current, const QVariantMap& stored);

} // namespace qm
