#pragma once

#include <QVariant>

#include <optional>

namespace qm {

// Whether `v` holds a whole number (int, unsigned, 64-bit or unsigned 64-bit).
inline bool isWholeVariant(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return true;
    default: return false;
    }
}

// Whether `v` holds a number: a whole number, a double or a float.
inline bool isNumberVariant(const QVariant& v) {
    return isWholeVariant(v) || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// A stored whole number: whole numbers as they are, a double truncated toward
// zero; none for anything else.
inline std::optional<qint64> truncatedWhole(const QVariant& v) {
    if (isWholeVariant(v)) return v.toLongLong();
    if (v.typeId() == QMetaType::Double) return static_cast<qint64>(v.toDouble());
    return std::nullopt;
}

} // namespace qm
