#include "core/utils/routeros_quote.h"

namespace qm {

QString rosEscape(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'"': out += QLatin1String("\\\""); break;
        case u'$': out += QLatin1String("\\$"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case 0x07: out += QLatin1String("\\a"); break;
        case 0x08: out += QLatin1String("\\b"); break;
        case 0x0C: out += QLatin1String("\\f"); break;
        case 0x0B: out += QLatin1String("\\v"); break;
        default:
            if (u < 0x20 || u == 0x7F) {
                // Other control characters as \HH hex escapes.
                out += QStringLiteral("\\%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0')).toUpper();
            } else {
                out += c;
            }
        }
    }
    return out;
}

QString rosQuote(const QString& value) { return QLatin1Char('"') + rosEscape(value) + QLatin1Char('"'); }

} // namespace qm
