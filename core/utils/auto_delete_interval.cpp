#include "core/utils/auto_delete_interval.h"

#include "core/utils/arith.h"

#include <QRegularExpression>

#include <algorithm>

namespace qm {

const AutoDeleteInterval AutoDeleteInterval::kDefault{AutoDeleteInterval::kDefaultSeconds};
const AutoDeleteInterval AutoDeleteInterval::kPresets[3] = {AutoDeleteInterval{5'400}, AutoDeleteInterval{86'400},
                                                            AutoDeleteInterval{864'000}};
const AutoDeleteInterval AutoDeleteInterval::kSchedulerRun{300};

std::int64_t autoDeleteUnitSeconds(AutoDeleteUnit unit) {
    switch (unit) {
    case AutoDeleteUnit::minutes: return 60;
    case AutoDeleteUnit::hours: return 3'600;
    case AutoDeleteUnit::days: break;
    }
    return 86'400;
}

QChar autoDeleteUnitLetter(AutoDeleteUnit unit) {
    switch (unit) {
    case AutoDeleteUnit::minutes: return QLatin1Char('m');
    case AutoDeleteUnit::hours: return QLatin1Char('h');
    case AutoDeleteUnit::days: break;
    }
    return QLatin1Char('d');
}

AutoDeleteInterval AutoDeleteInterval::ofSeconds(std::int64_t seconds) {
    return AutoDeleteInterval(std::clamp(seconds, kMinSeconds, kMaxSeconds));
}

AutoDeleteInterval AutoDeleteInterval::of(std::int64_t amount, AutoDeleteUnit unit) {
    const std::int64_t per = autoDeleteUnitSeconds(unit);
    // Saturate instead of overflowing; the clamp brings it into bounds.
    if (amount > kMaxSeconds) return ofSeconds(kMaxSeconds);
    if (amount < -kMaxSeconds) return ofSeconds(kMinSeconds);
    return ofSeconds(amount * per);
}

AutoDeleteInterval AutoDeleteInterval::fromWire(const std::optional<QString>& value) {
    static const QRegularExpression wireRe(QStringLiteral("^([0-9]+)([mhdws])$"));
    if (!value) return kDefault;
    const QString text = value->trimmed().toLower();
    if (text.isEmpty()) return kDefault;
    const auto m = wireRe.match(text);
    if (!m.hasMatch()) return kDefault;
    bool ok = false;
    const qlonglong number = m.captured(1).toLongLong(&ok);
    if (!ok || number <= 0) return kDefault;
    std::int64_t per = 1;
    switch (m.captured(2).at(0).toLatin1()) {
    case 'w': per = 604'800; break;
    case 'd': per = 86'400; break;
    case 'h': per = 3'600; break;
    case 'm': per = 60; break;
    default: per = 1; break;
    }
    if (number > kMaxSeconds) return ofSeconds(kMaxSeconds);
    return ofSeconds(number * per);
}

std::optional<AutoDeleteInputError> AutoDeleteInterval::errorFor(const QString& typed, AutoDeleteUnit unit) {
    static const QRegularExpression digitsRe(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = typed.trimmed();
    if (text.isEmpty()) return AutoDeleteInputError::empty;
    if (!digitsRe.match(text).hasMatch()) return AutoDeleteInputError::notANumber;
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok) {
        // Too many digits for 64 bits: a positive one is far too long.
        return text.startsWith(QLatin1Char('-')) ? AutoDeleteInputError::notANumber : AutoDeleteInputError::tooLong;
    }
    if (number <= 0) return AutoDeleteInputError::notANumber;
    if (number > kMaxSeconds) return AutoDeleteInputError::tooLong;
    const std::int64_t seconds = number * autoDeleteUnitSeconds(unit);
    if (seconds < kMinSeconds) return AutoDeleteInputError::tooShort;
    if (seconds > kMaxSeconds) return AutoDeleteInputError::tooLong;
    return std::nullopt;
}

AutoDeleteUnit AutoDeleteInterval::unit() const {
    if (euclidMod(seconds_, std::int64_t{86'400}) == 0) return AutoDeleteUnit::days;
    if (euclidMod(seconds_, std::int64_t{3'600}) == 0) return AutoDeleteUnit::hours;
    return AutoDeleteUnit::minutes;
}

std::int64_t AutoDeleteInterval::amount() const { return floorDiv(seconds_, autoDeleteUnitSeconds(unit())); }

QString AutoDeleteInterval::wire() const { return QString::number(amount()) + autoDeleteUnitLetter(unit()); }

QString AutoDeleteInterval::routerOs() const {
    const std::int64_t days = floorDiv(seconds_, std::int64_t{86'400});
    const std::int64_t rest = euclidMod(seconds_, std::int64_t{86'400});
    const QString clock = QStringLiteral("%1:%2:%3")
                              .arg(rest / 3'600, 2, 10, QLatin1Char('0'))
                              .arg((rest / 60) % 60, 2, 10, QLatin1Char('0'))
                              .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return days >= 1 ? QString::number(days) + QLatin1Char('d') + clock : clock;
}

bool AutoDeleteInterval::isPreset() const {
    return std::any_of(std::begin(kPresets), std::end(kPresets),
                       [this](const AutoDeleteInterval& p) { return p == *this; });
}

QString AutoDeleteInterval::toString() const {
    return QStringLiteral("AutoDeleteInterval(") + wire() + QLatin1Char(')');
}

} // namespace qm
