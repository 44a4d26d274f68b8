#include "core/services/router/login_failure_text.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

namespace qm {

namespace {

QByteArray loginFailKey(const char* prefix, RouterLoginFailure failure) {
    return QByteArray(prefix) + routerLoginFailureName(failure).toLatin1();
}

} // namespace

QString loginFailureTitle(const AppLocalizations& l10n, RouterLoginFailure failure) {
    return l10n.text(loginFailKey("loginFailTitle_", failure).constData());
}

QString loginFailureBody(const AppLocalizations& l10n, const RouterLoginProblem& problem) {
    const QString network = problem.deviceNetwork ? *problem.deviceNetwork : l10n.text("loginFailNoNetwork");
    const QString address = problem.routerIp.isEmpty() ? QStringLiteral("—") : problem.routerIp;
    const QString seconds = QString::number(problem.seconds.value_or(0));
    const QByteArray key = loginFailKey("loginFailBody_", problem.failure);
    switch (problem.failure) {
    case RouterLoginFailure::wrongNetwork:
    case RouterLoginFailure::notAnswering: return l10n.format(key.constData(), {network, address});
    case RouterLoginFailure::overloaded: return l10n.format(key.constData(), {seconds});
    case RouterLoginFailure::unknown: return l10n.format(key.constData(), {shownDetail(problem.detail)});
    default: return l10n.text(key.constData());
    }
}

QString shownDetail(const std::optional<QString>& detail) {
    static const QRegularExpression spaceRun(QStringLiteral("\\s+"));
    QString text = detail.value_or(QString());
    text.replace(spaceRun, QStringLiteral(" "));
    text = text.trimmed();
    if (text.isEmpty()) return QStringLiteral("—");
    if (text.size() <= 160) return text;
    return text.left(159) + QStringLiteral("…");
}

QString connectionFailureText(const AppLocalizations& l10n, ConnectionFailure failure, const QString& routerAddress,
                              std::optional<int> seconds) {
    switch (failure) {
    case ConnectionFailure::hotspotSide: return l10n.text("connFail_hotspotSide");
    case ConnectionFailure::apiClosed: return l10n.text("connFail_apiClosed");
    case ConnectionFailure::noAnswer: return l10n.text("connFail_noAnswer");
    case ConnectionFailure::unreachable: return l10n.format("connFail_unreachable", {routerAddress});
    case ConnectionFailure::authFailed: return l10n.text("connFail_authFailed");
    case ConnectionFailure::tooManySessions: return l10n.text("loginFailBody_tooManySessions");
    case ConnectionFailure::overloaded:
        return l10n.format("loginFailBody_overloaded", {QString::number(seconds.value_or(0))});
    case ConnectionFailure::emptyReply:
    case ConnectionFailure::other: break;
    }
    return l10n.text("connFail_emptyReply");
}

} // namespace qm
