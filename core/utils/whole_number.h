#pragma once

// Whole numbers typed into fields or read from text.

#include <QString>

#include <optional>
#include <type_traits>

namespace qm {

// The text with the blanks around it dropped, read as a whole number that fits
// `T` (int or qint64); none when it is not one.
template <class T>
std::optional<T> trimmedWholeNumber(const QString& text) {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, qint64>);
    bool ok = false;
    T n = 0;
    if constexpr (std::is_same_v<T, int>)
        n = text.trimmed().toInt(&ok);
    else
        n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<T>(n) : std::nullopt;
}

} // namespace qm
