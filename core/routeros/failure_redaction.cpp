/*
 * Hides known secrets in the texts of exceptions. The secrets are first gathered from a command's
 * words and the login password, then applied to an error that is rethrown here just to learn its
 * type and text. When hiding changes nothing, the original pointer goes back as it came; otherwise
 * a new exception is built around the cleaned text.
 */
#include "core/routeros/failure_redaction.h"

#include "core/routeros/command_executor.h"
#include "core/utils/redact.h"
#include "core/utils/text_guards.h"

namespace qm {

QStringList commandSecrets(const QStringList& words, const QString& loginPassword) {
    QStringList out;
    if (!loginPassword.isEmpty()) out << loginPassword;
    for (const QString& w : words) {
        if (!isSecretWord(w)) continue;
        // The search starts at index 1 to skip the leading equals sign: in "=password=abc" it
        // finds index 9, so the value is "abc". Without a second equals sign indexOf gives -1 and
        // the whole word is taken.
        const QString value = w.mid(w.indexOf(QLatin1Char('='), 1) + 1);
        if (!value.isEmpty() && !out.contains(value)) out << value;
    }
    return out;
}

std::exception_ptr redactFailure(const std::exception_ptr& error, const QStringList& secrets) {
    if (!error) return error;
    const auto hidden = [&](const QString& text) { return redactSecrets(text, secrets); };
    try {
        std::rethrow_exception(error);
    } catch (const RouterAuthException& e) {
        if (!e.error() || hidden(*e.error()) == *e.error()) return error;
        return std::make_exception_ptr(RouterAuthException::withError(hidden(*e.error())));
    } catch (const RouterUnreachableException& e) {
        if (!e.error() || hidden(*e.error()) == *e.error()) return error;
        return std::make_exception_ptr(RouterUnreachableException::withError(hidden(*e.error())));
    } catch (const RouterCommandFailure& e) {
        const QString text = hidden(e.message());
        if (text == e.message()) return error;
        return std::make_exception_ptr(RouterCommandFailure(text, e.kind(), e.httpStatus(), e.trapReason()));
    } catch (const TimeoutException& e) {
        const QString text = hidden(e.message());
        if (text == e.message()) return error;
        return std::make_exception_ptr(TimeoutException(text, e.kind()));
    } catch (const AppException& e) {
        // Takes the AppException types that have no clause above; once their text changes they
        // come back as plain AppException with the kind kept.
        const QString text = hidden(e.message());
        if (text == e.message()) return error;
        return std::make_exception_ptr(AppException(text, e.kind()));
    } catch (const std::exception& e) {
        const QString raw = QString::fromUtf8(e.what());
        const QString text = hidden(raw);
        if (text == raw) return error;
        return std::make_exception_ptr(AppException(text));
    } catch (...) {
        return error;
    }
}

} // namespace qm
