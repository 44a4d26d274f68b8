#include "core/services/router/interface_comment_service.h"

#include "core/services/membership/shop_permission.h"

namespace qm {

namespace {

// Unicode White_Space and U+FEFF: what trimming removes.
bool isPortTrimSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

// The white space folded inside a name (no U+0085).
bool isPortFoldSpace(char32_t c) { return c != 0x85 && isPortTrimSpace(c); }

std::u32string trimmedPortText(const QString& text) {
    std::u32string s = text.toStdU32String();
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isPortTrimSpace(s[b])) ++b;
    while (e > b && isPortTrimSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::u32string cleanedPortText(const QString& text) {
    const std::u32string t = trimmedPortText(text);
    std::u32string out;
    bool inRun = false;
    for (char32_t c : t) {
        if (isPortFoldSpace(c)) {
            if (!inRun) out.push_back(U' ');
            inRun = true;
        } else {
            out.push_back(c);
            inRun = false;
        }
    }
    return out;
}

} // namespace

QString InterfaceCommentService::cleanPortComment(const QString& text) {
    return QString::fromStdU32String(cleanedPortText(text));
}

std::optional<QString> InterfaceCommentService::portCommentProblem(const QString& text) {
    for (char32_t c : trimmedPortText(text)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'\\')
            return QStringLiteral("contains a control character, a quote or a backslash");
    }
    if (cleanedPortText(text).size() > 40) return QStringLiteral("longer than 40 characters");
    return std::nullopt;
}

namespace {

bool memberMayAdministerRouter(const QString&) { return ShopPermissionScope::can(ShopPermission::routerAdmin); }

} // namespace

QCoro::Task<> InterfaceCommentService::setComment(CommandExecutorService& channel, QString name, QString comment) {
    return setComment(routerCommandsOf(channel), std::move(name), std::move(comment), memberMayAdministerRouter);
}

QCoro::Task<> InterfaceCommentService::setComment(RouterCommandFn channel, QString name, QString comment,
                                                  PermissionCheck can) {
    if (!can || !can(QStringLiteral("router.admin"))) throw PortNameDenied();
    if (const auto problem = portCommentProblem(comment)) throw PortCommentInvalid(*problem);

    QStringList read;
    read << QStringLiteral("/interface/print") << QStringLiteral("?name=") + name
         << QStringLiteral("=.proplist=.id,name,type,comment");
    const RouterRows rows = co_await channel(std::move(read), kDeadline);
    const RouterRow* found = nullptr;
    for (const RouterRow& row : rows) {
        if (rowText(row, QStringLiteral("name")) == name) {
            found = &row;
            break;
        }
    }
    if (!found || rowText(*found, QStringLiteral(".id")).isEmpty()) throw InterfaceNotFound(name);
    if (rowText(*found, QStringLiteral("type")).toLower() == QLatin1String("bridge")) throw PortIsBridge(name);
    const QString present = rowText(*found, QStringLiteral("comment"));
    if (present.contains(QLatin1Char('[')) || present.toLower().contains(QLatin1String("quillmeade")))
        throw PortCommentStamped(name, present);

    QStringList write;
    write << QStringLiteral("/interface/set") << QStringLiteral("=.id=") + rowText(*found, QStringLiteral(".id"))
          << QStringLiteral("=comment=") + cleanPortComment(comment);
    co_await channel(std::move(write), kDeadline);
}

} // namespace qm
