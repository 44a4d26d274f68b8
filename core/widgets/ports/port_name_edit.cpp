#include "core/widgets/ports/port_name_edit.h"

#include "core/routeros/router_error_text.h"
#include "core/scripts/port_labels.h"
#include "core/services/router/interface_comment_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/redact.h"
#include "l10n/app_localizations.h"

#include <QStringList>

namespace qm {

namespace port_name_edit_detail {
namespace {

qsizetype codePoints(const QString& text) { return text.toUcs4().size(); }

bool trimmable(char32_t c) { return QChar::isSpace(c) || c == 0xFEFF; }

bool badCharacter(char32_t c) { return c < 32 || (c >= 127 && c <= 159) || c == U'"' || c == U'\\'; }

// A character the rules refuse, in the text trimmed at both ends.
bool holdsBadCharacter(const QString& text) {
    const QList<uint> all = text.toUcs4();
    qsizetype from = 0;
    qsizetype to = all.size();
    while (from < to && trimmable(all.at(from))) ++from;
    while (to > from && trimmable(all.at(to - 1))) --to;
    for (qsizetype i = from; i < to; ++i)
        if (badCharacter(all.at(i))) return true;
    return false;
}

} // namespace
} // namespace port_name_edit_detail

PortNameEdit::PortNameEdit(QString port, const std::optional<QString>& current)
    : port_(std::move(port)), current_(current.value_or(QString())) {}

QString PortNameEdit::title(const AppLocalizations& l10n) { return l10n.text("portNameTitle"); }
QString PortNameEdit::saveLabel(const AppLocalizations& l10n) { return l10n.text("portNameSave"); }
QString PortNameEdit::cancelLabel(const AppLocalizations& l10n) { return l10n.text("portNameCancel"); }
QString PortNameEdit::saved(const AppLocalizations& l10n) { return l10n.text("portNameSaved"); }

QString PortNameEdit::initialText() const { return current_.trimmed(); }

QString PortNameEdit::counter(const QString& text) {
    return QString::number(port_name_edit_detail::codePoints(cleanPortComment(text))) + QLatin1Char('/') +
           QString::number(kPortNameMaxLength);
}

std::optional<QString> PortNameEdit::problem(const AppLocalizations& l10n, const QString& text) {
    if (!portCommentProblem(text)) return std::nullopt;
    const QString invalid = l10n.text("portNameInvalid");
    if (!port_name_edit_detail::holdsBadCharacter(text)) return invalid + QStringLiteral(": ") + counter(text);
    QStringList found;
    if (text.contains(QLatin1Char('"'))) found << QStringLiteral("\"");
    if (text.contains(QLatin1Char('\\'))) found << QStringLiteral("\\");
    if (found.isEmpty()) return invalid;
    return invalid + QStringLiteral(": ") + found.join(QLatin1Char(' '));
}

bool PortNameEdit::isNoOp(const QString& text) const { return cleanPortComment(text) == cleanPortComment(current_); }

QString PortNameEdit::failed(const AppLocalizations& l10n, const std::exception_ptr& error) {
    return l10n.text("portNameCouldNotSave") + QStringLiteral(": ") +
           routerErrorSummary(redactSecrets(exceptionText(error)));
}

std::optional<QString> PortNameEdit::refused(const AppLocalizations& l10n, const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PortIsBridge&) {
        return l10n.text("portNameLocked");
    } catch (const PortCommentStamped&) {
        return l10n.text("portNameManaged");
    } catch (const PortCommentInvalid&) {
        return l10n.text("portNameInvalid");
    } catch (...) {}
    return std::nullopt;
}

} // namespace qm
