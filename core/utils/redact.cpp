#include "core/utils/redact.h"

#include <QRegularExpression>

#include <array>

namespace qm {

namespace {

// The API words whose value is a secret ("=password=...").
constexpr std::array<const char*, 9> kApiWords = {
    "password",           "private-key",         "preshared-key",         "secret",
    "passphrase",         "security.passphrase", "security.sae-password", "wpa-pre-shared-key",
    "wpa2-pre-shared-key"};
// The script settings whose quoted value is a secret; longest names first so
// "security.passphrase" is taken whole.
constexpr std::array<const char*, 5> kScriptNames = {"security.passphrase", "passphrase", "password", "private-key",
                                                     "preshared-key"};

template <std::size_t N>
QString alternatives(const std::array<const char*, N>& names) {
    QStringList escaped;
    for (const char* name : names) escaped << QRegularExpression::escape(QString::fromLatin1(name));
    return escaped.join(QLatin1Char('|'));
}

// What every match of a pattern made of `names` holds: each name between
// `before` and `after`.
template <std::size_t N>
QStringList marks(const std::array<const char*, N>& names, const char* before, const char* after) {
    QStringList out;
    for (const char* name : names) out << QLatin1String(before) + QLatin1String(name) + QLatin1String(after);
    return out;
}

bool holdsAny(const QString& text, const QStringList& parts) {
    for (const QString& part : parts)
        if (text.contains(part)) return true;
    return false;
}

// Each pattern is compiled on its first use, and used only on a text that
// holds what every match of it holds: most texts need none of them.
const QRegularExpression& apiWord() {
    static const QRegularExpression re(QStringLiteral("=(") + alternatives(kApiWords) +
                                       QStringLiteral(")=(?:(?!, =|\\]\\s*(?:\\n|$)).)*"));
    return re;
}

const QRegularExpression& scriptAssign() {
    static const QRegularExpression re(QStringLiteral("(") + alternatives(kScriptNames) +
                                           QStringLiteral(")=\"(?:[^\"\\\\]|\\\\.)*\""),
                                       QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression& wgKey() {
    static const QRegularExpression re(
        QStringLiteral("(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=(?![A-Za-z0-9+/=])"));
    return re;
}

} // namespace

QString redactSecrets(const QString& text, const QStringList& known) {
    static const QStringList apiMarks = marks(kApiWords, "=", "=");
    static const QStringList scriptMarks = marks(kScriptNames, "", "=\"");
    QString out = text;
    if (holdsAny(out, apiMarks)) out.replace(apiWord(), QStringLiteral("=\\1=<hidden>"));
    if (holdsAny(out, scriptMarks)) out.replace(scriptAssign(), QStringLiteral("\\1=\"<hidden>\""));
    if (out.size() >= 44 && out.contains(QLatin1Char('='))) out.replace(wgKey(), QStringLiteral("<key>"));
    for (const QString& value : known) {
        if (value.isEmpty() || !out.contains(value)) continue;
        const QRegularExpression literal(QStringLiteral("(?<![\\p{L}\\p{N}])") + QRegularExpression::escape(value) +
                                         QStringLiteral("(?![\\p{L}\\p{N}])"));
        out.replace(literal, QStringLiteral("<hidden>"));
    }
    return out;
}

} // namespace qm
