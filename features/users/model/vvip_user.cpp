/*
 * Maps hotspot bindings to VVIP users, storing name and note together in the binding's comment as
 * "name | note".
 */
#include "features/users/model/vvip_user.h"

namespace qm {

QString bindingTypeWord(BindingType type) {
    switch (type) {
    case BindingType::bypassed: return QStringLiteral("bypassed");
    case BindingType::blocked: return QStringLiteral("blocked");
    case BindingType::regular: break;
    }
    return QStringLiteral("regular");
}

// An empty or unknown word reads as regular.
BindingType bindingTypeOf(const QString& word) {
    if (word == QLatin1String("bypassed")) return BindingType::bypassed;
    if (word == QLatin1String("blocked")) return BindingType::blocked;
    return BindingType::regular;
}

VvipUser VvipUser::fromBinding(const RouterRow& row) {
    VvipUser u;
    u.bindingId = rowText(row, QStringLiteral(".id"));
    u.macAddress = rowText(row, QStringLiteral("mac-address"));
    const QString comment = rowText(row, QStringLiteral("comment"));
    // Splits at the first bar only, so "Desk | a | b" gives the name "Desk" and the note "a | b".
    const qsizetype bar = comment.indexOf(QLatin1Char('|'));
    if (bar >= 0) {
        u.name = comment.left(bar).trimmed();
        u.note = comment.mid(bar + 1).trimmed();
    } else {
        // Without a bar the whole comment is the name, untrimmed.
        u.name = comment;
    }
    u.type = bindingTypeOf(rowText(row, QStringLiteral("type")));
    return u;
}

// The name must not contain "|", or fromBinding() would read its rest as part of the note. An
// empty note leaves out the bar.
QString vvipComment(const QString& name, const QString& note) {
    const QString n = note.trimmed();
    if (n.isEmpty()) return name.trimmed();
    return name.trimmed() + QStringLiteral(" | ") + n;
}

} // namespace qm
