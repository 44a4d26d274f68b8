#include "features/pppoe/model/subscriber_meta.h"

#include <algorithm>

namespace qm {

namespace subscriber_meta_detail {
namespace {

const QString kMarker = QStringLiteral("qm|");

bool isBreak(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// The first "qm|" at the start of the text or right after a space, tab or line
// break; one glued to other text is no marker.
qsizetype findMarker(const QString& text) {
    for (qsizetype at = text.indexOf(kMarker); at >= 0; at = text.indexOf(kMarker, at + 1))
        if (at == 0 || isBreak(text.at(at - 1))) return at;
    return -1;
}

bool allDigits(QStringView s) {
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

std::optional<qint64> decimal(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 v = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace
} // namespace subscriber_meta_detail

SubscriberMeta SubscriberMeta::parse(const std::optional<QString>& comment) {
    SubscriberMeta meta;
    const QString text = comment.value_or(QString());
    const qsizetype at = subscriber_meta_detail::findMarker(text);
    if (at < 0) {
        meta.note_ = text.trimmed();
        return meta;
    }
    meta.note_ = text.left(at).trimmed();
    const QString body = text.mid(at + subscriber_meta_detail::kMarker.size());
    for (const QString& piece : body.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const qsizetype colon = piece.indexOf(QLatin1Char(':'));
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        const qsizetype sep = colon < 0 ? equals : equals < 0 ? colon : std::min(colon, equals);
        if (sep <= 0) continue;
        const QString key = piece.left(sep).trimmed();
        if (key.isEmpty()) continue;
        const QString value = piece.mid(sep + 1);
        auto found = std::find_if(meta.fields_.begin(), meta.fields_.end(),
                                  [&key](const QPair<QString, QString>& f) { return f.first == key; });
        if (found != meta.fields_.end())
            found->second = value;
        else
            meta.fields_.append({key, value});
    }
    return meta;
}

std::optional<QString> SubscriberMeta::raw(const QString& key) const {
    for (const auto& [k, v] : fields_)
        if (k == key) return v;
    return std::nullopt;
}

MetaStatus SubscriberMeta::status() const {
    const auto v = raw(QStringLiteral("st"));
    if (!v) return MetaStatus::unknown;
    if (*v == QLatin1String("new")) return MetaStatus::fresh;
    if (*v == QLatin1String("active")) return MetaStatus::active;
    if (*v == QLatin1String("expired")) return MetaStatus::expired;
    if (*v == QLatin1String("paused")) return MetaStatus::paused;
    return MetaStatus::unknown;
}

MetaKind SubscriberMeta::kind() const {
    const auto v = raw(QStringLiteral("k"));
    if (!v) return MetaKind::unknown;
    if (*v == QLatin1String("sub")) return MetaKind::subscription;
    if (*v == QLatin1String("pre")) return MetaKind::prepaid;
    if (*v == QLatin1String("plan")) return MetaKind::plan;
    if (*v == QLatin1String("isolir")) return MetaKind::isolir;
    return MetaKind::unknown;
}

std::optional<qint64> SubscriberMeta::price() const {
    return subscriber_meta_detail::decimal(raw(QStringLiteral("price")));
}

std::optional<QDate> SubscriberMeta::date(const QString& key) const { return parseDate(raw(key)); }

qint64 SubscriberMeta::nonNegative(const QString& key) const {
    const auto v = subscriber_meta_detail::decimal(raw(key));
    return v && *v > 0 ? *v : 0;
}

std::optional<QDate> SubscriberMeta::parseDate(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString t = text->trimmed();
    if (t.size() != 10 || t.at(4) != QLatin1Char('-') || t.at(7) != QLatin1Char('-')) return std::nullopt;
    const QStringView v(t);
    if (!subscriber_meta_detail::allDigits(v.mid(0, 4)) || !subscriber_meta_detail::allDigits(v.mid(5, 2)) ||
        !subscriber_meta_detail::allDigits(v.mid(8, 2)))
        return std::nullopt;
    const QDate d(v.mid(0, 4).toInt(), v.mid(5, 2).toInt(), v.mid(8, 2).toInt());
    if (!d.isValid()) return std::nullopt;
    return d;
}

QString SubscriberMeta::formatDate(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace qm
