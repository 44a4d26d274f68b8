#include "core/utils/redact.h"

#include <QRegularExpression>

namespace qm {

namespace {

// Each pattern is compiled on its first use, and used only on a text that holds
// what every match of it holds: most texts need none of them.
bool holdsAny(const QString& text, std::initializer_list<QLatin1String> parts) {
    for (QLatin1String part : parts)
        if (text.contains(part)) return true;
    return false;
}

const QRegularExpression& apiWord() {
    static const QRegularExpression re(QStringLiteral(
        "=(password|private-key|preshared-key|secret|passphrase|security\\.passphrase|security\\.sae-password|"
        "wpa-pre-shared-key|wpa2-pre-shared-key)=(?:(?!, =|\\]\\s*(?:\\n|$)).)*"));
    return re;
}

const QRegularExpression& scriptAssign() {
    // Longest names first so "security.passphrase" is taken whole.
    static const QRegularExpression re(
        QStringLiteral(
            "(security\\.passphrase|passphrase|password|private-key|preshared-key)=\"(?:[^\"\\\\]|\\\\.)*\""),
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
    QString out = text;
    if (holdsAny(out, {QLatin1String("=password="), QLatin1String("=private-key="), QLatin1String("=preshared-key="),
                       QLatin1String("=secret="), QLatin1String("=passphrase="), QLatin1String("=security.passphrase="),
                       QLatin1String("=security.sae-password="), QLatin1String("=wpa-pre-shared-key="),
                       QLatin1String("=wpa2-pre-shared-key=")}))
        out.replace(apiWord(), QStringLiteral("=\\1=<hidden>"));
    if (holdsAny(out, {QLatin1String("passphrase=\""), QLatin1String("password=\""), QLatin1String("private-key=\""),
                       QLatin1String("preshared-key=\"")}))
        out.replace(scriptAssign(), QStringLiteral("\\1=\"<hidden>\""));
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
