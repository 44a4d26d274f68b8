#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// The presets' pictures, drawn here under their asset names
// ("assets/images/coffee.jpg", ...): JPEG or PNG as the name says.
class ThemePresetPictures {
public:
    static QStringList names();
    // The picture's bytes; none for a name that is not one of them.
    static std::optional<QByteArray> bytes(const QString& name);
};

} // namespace qm
