#include "core/scripts/port_labels.h"

#include <QRegularExpression>

namespace qm {

namespace port_labels_detail {
namespace {

// Unicode White_Space and U+FEFF: what trimming removes.
bool isTrimSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

// The white space folded inside a name: the trim set without U+0085.
bool isFoldSpace(char32_t c) { return c != 0x85 && isTrimSpace(c); }

std::u32string trimmed(const QString& text) {
    const std::u32string s = text.toStdU32String();
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isTrimSpace(s[b])) ++b;
    while (e > b && isTrimSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::u32string cleaned(const QString& text) {
    std::u32string out;
    bool inRun = false;
    for (char32_t c : trimmed(text)) {
        if (isFoldSpace(c)) {
            if (!inRun) out.push_back(U' ');
            inRun = true;
        } else {
            out.push_back(c);
            inRun = false;
        }
    }
    return out;
}

bool isDigits(const QString& run) { return !run.isEmpty() && run.at(0) >= u'0' && run.at(0) <= u'9'; }

const QRegularExpression& nameChunk() {
    static const QRegularExpression re(QStringLiteral("[0-9]+|[^0-9]+"));
    return re;
}

QStringList chunks(const QString& name) {
    QStringList out;
    auto it = nameChunk().globalMatch(name);
    while (it.hasNext()) out << it.next().captured(0);
    return out;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int compareChunk(const QString& a, const QString& b) {
    if (isDigits(a) && isDigits(b)) {
        auto strip = [](const QString& s) {
            int i = 0;
            while (i < s.size() - 1 && s.at(i) == u'0') ++i;
            return s.mid(i);
        };
        const QString x = strip(a);
        const QString y = strip(b);
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        return sign(QString::compare(x, y, Qt::CaseSensitive));
    }
    return sign(QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive));
}

} // namespace
} // namespace port_labels_detail

QString portLabelText(const QString& port, const std::optional<QString>& name) {
    const QString n = QString::fromStdU32String(port_labels_detail::trimmed(name.value_or(QString())));
    if (n.isEmpty()) return port;
    return port + QStringLiteral(" \u00B7 ") + n;
}

QString cleanPortComment(const QString& text) { return QString::fromStdU32String(port_labels_detail::cleaned(text)); }

std::optional<QString> portCommentProblem(const QString& text) {
    for (char32_t c : port_labels_detail::trimmed(text)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'\\')
            return QStringLiteral("contains a control character, a quote or a backslash");
    }
    if (port_labels_detail::cleaned(text).size() > size_t(kPortNameMaxLength))
        return QStringLiteral("longer than 40 characters");
    return std::nullopt;
}

QHash<QString, QString> portNameByInterface(const RouterRows& rows) {
    QHash<QString, QString> out;
    for (const RouterRow& row : rows) {
        const QString name =
            QString::fromStdU32String(port_labels_detail::trimmed(rowText(row, QStringLiteral("name"))));
        const QString comment =
            QString::fromStdU32String(port_labels_detail::trimmed(rowText(row, QStringLiteral("comment"))));
        if (!name.isEmpty() && !comment.isEmpty()) out.insert(name, comment);
    }
    return out;
}

int comparePortNames(const QString& a, const QString& b) {
    const QStringList x = port_labels_detail::chunks(a);
    const QStringList y = port_labels_detail::chunks(b);
    const qsizetype shared = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < shared; ++i) {
        const int c = port_labels_detail::compareChunk(x.at(i), y.at(i));
        if (c != 0) return c;
    }
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return port_labels_detail::sign(QString::compare(a, b, Qt::CaseSensitive));
}

} // namespace qm
