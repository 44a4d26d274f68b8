#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/status_page_rules.h"
#include "core/utils/app_exception.h"

#include <QCoroTask>
#include <QVariantMap>

#include <optional>

namespace qm {

// The router cannot carry the subscriber status page.
class StatusPageException : public AppException {
public:
    StatusPageException(StatusPageProblem problem, QString message)
        : AppException(std::move(message), FailureKind::unavailable), problem_(problem) {}
    StatusPageProblem problem() const { return problem_; }

private:
    StatusPageProblem problem_;
};

// The subscriber status page on the router: the redirect to the web proxy,
// the proxy's access list and parent proxy, and taking it all away again.
class StatusPageService {
public:
    explicit StatusPageService(RouterCommandFn commands,
                               QString relayTunnelAddress = QLatin1String(kDefaultRelayTunnelAddress));

    // Never throws; a failure's whole text is the audit's error.
    QCoro::Task<StatusPageAudit> audit(CheckReads* reads, bool on);
    // Sets the page up and gives its network; throws StatusPageException or the channel's failure.
    QCoro::Task<StatusPageNetwork> write();
    // Takes the page away and puts the proxy back as it was.
    QCoro::Task<> remove();
    // Keeps exactly one deny-all access row, the last; whether it changed anything.
    QCoro::Task<bool> ensureDenyAllLast();
    QCoro::Task<IsolirNoticeState> isolirNotice();

    static const QString& noProxyText();
    static const QString& noPppoeNetworkText();

private:
    QCoro::Task<StatusPageNetwork> writeSteps();
    QCoro::Task<> removeSteps();
    QCoro::Task<QList<QVariantMap>> read(QStringList words);
    QCoro::Task<> run(QStringList words);
    // The proxy's row (empty when it shows nothing), none on a router without a web proxy.
    QCoro::Task<std::optional<QVariantMap>> proxy(CheckReads* reads);
    QCoro::Task<QList<QVariantMap>> access(CheckReads* reads);
    QCoro::Task<std::pair<StatusPageNetwork, QVariantMap>> where();
    QCoro::Task<> removeRow(QString path, QVariantMap row);
    QCoro::Task<> converge(QString path, QString name, QStringList words, QString noticeComment);
    bool proxyIsSet(const QVariantMap& row) const;

    RouterCommandFn commands_;
    QString relay_;
};

} // namespace qm
