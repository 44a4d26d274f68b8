#include "core/services/enforcement/customer_queue_service.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/queue_menus.h"
#include "core/services/enforcement/enforcement_log.h"
#include "core/services/enforcement/enforcement_reads.h"

namespace qm::customer_queue_detail {
namespace {

bool leaseScriptToWrite(LeaseScriptState s) {
    return s == LeaseScriptState::empty || s == LeaseScriptState::olderStamp || s == LeaseScriptState::ownerHand;
}

} // namespace
} // namespace qm::customer_queue_detail

namespace qm {

QString customerQueueStateName(CustomerQueueState state) {
    switch (state) {
    case CustomerQueueState::absent: return QStringLiteral("absent");
    case CustomerQueueState::ownerChoice: return QStringLiteral("ownerChoice");
    case CustomerQueueState::routerDefault: return QStringLiteral("routerDefault");
    case CustomerQueueState::sfq: return QStringLiteral("sfq");
    }
    return QString();
}

QString leaseScriptStateName(LeaseScriptState state) {
    switch (state) {
    case LeaseScriptState::empty: return QStringLiteral("empty");
    case LeaseScriptState::current: return QStringLiteral("current");
    case LeaseScriptState::olderStamp: return QStringLiteral("olderStamp");
    case LeaseScriptState::ownerHand: return QStringLiteral("ownerHand");
    case LeaseScriptState::foreign: return QStringLiteral("foreign");
    }
    return QString();
}

QString CustomerQueueAudit::toString() const {
    if (error) return QStringLiteral("CustomerQueueAudit(error: ") + *error + QLatin1Char(')');
    if (!reading) return QStringLiteral("CustomerQueueAudit()");
    QString s = QStringLiteral("CustomerQueueAudit(") + customerQueueStateName(reading->state);
    if (!reading->kind.isEmpty()) s += QStringLiteral(", ") + reading->describe();
    return s + QLatin1Char(')');
}

QCoro::Task<CustomerQueueAudit> CustomerQueueService::audit(CheckReads* reads) {
    CustomerQueueAudit a;
    const QStringList words = QueueTypes::sentences().printWords(
        MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("kind"),
                          QStringLiteral("pfifo-limit"), QStringLiteral("bfifo-limit")}));
    try {
        RouterRows rows;
        if (reads)
            rows = co_await reads->run(words);
        else
            rows = co_await commands_(words, kEnforcementDeadline);
        a.reading = judgeDefaultSmall(rowMaps(rows));
    } catch (...) {
        a.reading.reset();
        a.error = QStringLiteral("Could not read the queue types: ") + enforcementFailure(std::current_exception());
    }
    qCDebug(lcEnforcement).noquote() << "[CustomerQueue] " + a.toString();
    co_return a;
}

QCoro::Task<std::optional<QString>> CustomerQueueService::install() {
    const CustomerQueueAudit a = co_await audit();
    if (a.error) co_return a.error;
    if (!a.needsInstall()) co_return std::nullopt;
    std::optional<QString> problem;
    try {
        {
            const QStringList sentence = QueueTypes::sentences().words(
                QStringLiteral("set"), {{QStringLiteral("numbers"), QStringLiteral("default-small")},
                                        {QStringLiteral("kind"), QStringLiteral("sfq")}});
            const QList<QPair<QString, QString>> wanted{{QStringLiteral("kind"), QStringLiteral("sfq")}};
            const QString path = QueueTypes::sentences().path();
            co_await enforcementSetJudged(commands_, sentence, path, QStringLiteral("default-small"), wanted);
        }
        qCDebug(lcEnforcement).noquote() << "[CustomerQueue] default-small set to sfq";
    } catch (...) {
        problem = QStringLiteral("could not set default-small to sfq: ") + enforcementFailure(std::current_exception());
    }
    co_return problem;
}

QStringList LeaseScriptAudit::toWrite() const {
    QStringList out;
    for (const LeaseScriptServer& s : servers)
        if (customer_queue_detail::leaseScriptToWrite(judgeLeaseScript(s.leaseScript))) out << s.name;
    return out;
}

QStringList LeaseScriptAudit::foreign() const {
    QStringList out;
    for (const LeaseScriptServer& s : servers)
        if (judgeLeaseScript(s.leaseScript) == LeaseScriptState::foreign) out << s.name;
    return out;
}

QString LeaseScriptAudit::toString() const {
    if (error) return QStringLiteral("LeaseScriptAudit(error: ") + *error + QLatin1Char(')');
    QStringList parts;
    for (const LeaseScriptServer& s : servers)
        parts << s.name + QLatin1Char(' ') + leaseScriptStateName(judgeLeaseScript(s.leaseScript));
    return QStringLiteral("LeaseScriptAudit(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QCoro::Task<LeaseScriptAudit> LeaseScriptService::audit(CheckReads* reads) {
    LeaseScriptAudit a;
    try {
        const RouterRows dhcp = co_await enforcementRead(commands_, reads, DhcpServers::sentences().printWords());
        if (!dhcp.isEmpty()) {
            const RouterRows hotspots =
                co_await enforcementRead(commands_, reads, HotspotServers::sentences().printWords());
            a.servers = hotspotDhcpServers(rowMaps(dhcp), rowMaps(hotspots));
        }
    } catch (...) {
        a.servers.clear();
        a.error = QStringLiteral("Could not read the DHCP servers: ") + enforcementFailure(std::current_exception());
    }
    qCDebug(lcEnforcement).noquote() << "[LeaseScript] " + a.toString();
    co_return a;
}

QCoro::Task<std::optional<QString>> LeaseScriptService::install() {
    const LeaseScriptAudit a = co_await audit();
    if (a.error) co_return a.error;
    QStringList failures;
    for (const LeaseScriptServer& s : a.servers) {
        if (!customer_queue_detail::leaseScriptToWrite(judgeLeaseScript(s.leaseScript))) continue;
        try {
            {
                const QStringList sentence =
                    DhcpServers::sentences().setWords(s.id, {{QStringLiteral("lease-script"), leaseScriptSource()}});
                const QList<QPair<QString, QString>> wanted{{QStringLiteral("lease-script"), leaseScriptSource()}};
                const QString path = DhcpServers::sentences().path();
                co_await enforcementSetJudged(commands_, sentence, path, s.id, wanted);
            }
            qCDebug(lcEnforcement).noquote() << "[LeaseScript] " + s.name + ": qm-ls-v1 written";
        } catch (...) {
            failures << s.name + QStringLiteral(": ") + enforcementFailure(std::current_exception());
        }
    }
    if (failures.isEmpty()) co_return std::nullopt;
    co_return failures.join(QStringLiteral("; "));
}

} // namespace qm
