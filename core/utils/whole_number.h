#pragma once

#include <QString>

#include <limits>
#include <optional>

namespace qm {

// A router field's or a typed field's text (blanks around allowed) as a whole
// number of T; none when it is not one or does not fit in T.
template <typename T>
std::optional<T> wholeNumberIn(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    if constexpr (sizeof(T) < sizeof(qlonglong)) {
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(value);
}

} // namespace qm
