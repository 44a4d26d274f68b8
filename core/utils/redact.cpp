#include "core/utils/redact.h"

#include <QRegularExpression>

namespace qm {

QString redactSecrets(const QString& text, const QStringList& known) {
    static const QRegularExpression apiWord(QStringLiteral(
        "=(password|private-key|preshared-key|secret|passphrase|security\\.passphrase|security\\.sae-password|"
        "wpa-pre-shared-key|wpa2-pre-shared-key)=(?:(?!, =|\\]\\s*(?:\\n|$)).)*"));
    // Longest names first so "security.passphrase" is taken whole.
    static const QRegularExpression scriptAssign(
        QStringLiteral(
            "(security\\.passphrase|passphrase|password|private-key|preshared-key)=\"(?:[^\"\\\\]|\\\\.)*\""),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression wgKey(
        QStringLiteral("(?<![A-Za-z0-9+/])[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=(?![A-Za-z0-9+/=])"));

    QString out = text;
    out.replace(apiWord, QStringLiteral("=\\1=<hidden>"));
    out.replace(scriptAssign, QStringLiteral("\\1=\"<hidden>\""));
    out.replace(wgKey, QStringLiteral("<key>"));
    for (const QString& value : known) {
        if (value.isEmpty()) continue;
        const QRegularExpression literal(QStringLiteral("(?<![\\p{L}\\p{N}])") + QRegularExpression::escape(value) +
                                         QStringLiteral("(?![\\p{L}\\p{N}])"));
        out.replace(literal, QStringLiteral("<hidden>"));
    }
    return out;
}

} // namespace qm
