#pragma once

#include "core/routeros/command_executor.h"

#include <QString>

namespace qm {

// The hotspot's treatment of one device: logs in as usual, skips the login, or is refused.
enum class BindingType { regular, bypassed, blocked };

QString bindingTypeWord(BindingType type);
BindingType bindingTypeOf(const QString& word);

// One VVIP entry: an IP-binding row by MAC whose comment is "<name> | <note>".
struct VvipUser {
    QString bindingId;
    QString macAddress;
    QString name;
    QString note;
    BindingType type = BindingType::regular;

    static VvipUser fromBinding(const RouterRow& row);
    bool operator==(const VvipUser&) const = default;
};

// The trimmed name, and " | " with the trimmed note when it is not empty.
QString vvipComment(const QString& name, const QString& note);

} // namespace qm
