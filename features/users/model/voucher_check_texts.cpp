/*
 * Formats raw router counters and second counts as short texts for display.
 */
#include "features/users/model/voucher_check_texts.h"

namespace qm {

QString counterBytesText(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    // Text that cannot be converted is returned as it came, untrimmed, so an unexpected counter
    // stays visible.
    if (!ok || n == 0) return text.isEmpty() ? QStringLiteral("0") : text;
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(n);
    int step = 0;
    while (value >= 1024 && step < 4) {
        value /= 1024;
        ++step;
    }
    const QString unit = QString::fromLatin1(units[step]);
    // The step > 0 test keeps plain bytes whole: 5 gives "5 B", 1536 gives "1.5 KB".
    return QString::number(value, 'f', step > 0 && value < 10 ? 1 : 0) + QLatin1Char(' ') + unit;
}

QString compactDurationText(qint64 seconds) {
    const qint64 s = seconds < 0 ? 0 : seconds;
    QString out;
    if (s / 86'400 > 0) out += QString::number(s / 86'400) + QLatin1Char('d');
    if (s % 86'400 / 3'600 > 0) out += QString::number(s % 86'400 / 3'600) + QLatin1Char('h');
    if (s % 3'600 / 60 > 0) out += QString::number(s % 3'600 / 60) + QLatin1Char('m');
    // The zero case keeps the text from being empty. Minutes and seconds stay beside days: 86,465
    // gives "1d1m5s".
    if (s % 60 > 0 || s == 0) out += QString::number(s % 60) + QLatin1Char('s');
    return out;
}

} // namespace qm
