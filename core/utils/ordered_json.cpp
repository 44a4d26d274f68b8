#include "core/utils/ordered_json.h"

namespace qm {

QString OrderedJsonObject::quoted(const QString& text) {
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    const auto plain = [](char16_t u) { return u >= 0x20 && u != u'"' && u != u'\\'; };
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    // Runs without a character to escape are copied whole.
    const char16_t* run = begin;
    for (const char16_t* p = begin; p != end; ++p) {
        const char16_t u = *p;
        if (plain(u)) continue;
        out.append(reinterpret_cast<const QChar*>(run), p - run);
        run = p + 1;
        switch (u) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        default: out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        }
    }
    out.append(reinterpret_cast<const QChar*>(run), end - run);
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
