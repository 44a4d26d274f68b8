#include "core/utils/ordered_json.h"

namespace qm {

QString OrderedJsonObject::quoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        default:
            if (u < 0x20) {
                out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            } else {
                out += ch;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

void OrderedJsonObject::key(const QString& k) {
    if (!body_.isEmpty()) body_ += QLatin1Char(',');
    body_ += quoted(k);
    body_ += QLatin1Char(':');
}

OrderedJsonObject& OrderedJsonObject::add(const QString& k, int value) {
    key(k);
    body_ += QString::number(value);
    return *this;
}

OrderedJsonObject& OrderedJsonObject::add(const QString& k, bool value) {
    key(k);
    body_ += value ? QStringLiteral("true") : QStringLiteral("false");
    return *this;
}

OrderedJsonObject& OrderedJsonObject::add(const QString& k, const QString& value) {
    key(k);
    body_ += quoted(value);
    return *this;
}

OrderedJsonObject& OrderedJsonObject::addRaw(const QString& k, const QString& json) {
    key(k);
    body_ += json;
    return *this;
}

} // namespace qm
