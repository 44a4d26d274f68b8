#pragma once

// Stored names of the slip's enums: a table of names in the enum's order.

#include <QString>

#include <cstddef>
#include <optional>

namespace qm {

// The name of `v` in `names`, empty past the table's end.
template <typename E, size_t N>
QString posEnumName(E v, const char* const (&names)[N]) {
    const auto i = static_cast<size_t>(v);
    return i < N ? QString::fromLatin1(names[i]) : QString();
}

// The value whose name is exactly `text`, or none.
template <typename E, size_t N>
std::optional<E> posEnumFromName(const QString& text, const char* const (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i])) return static_cast<E>(i);
    }
    return std::nullopt;
}

} // namespace qm
