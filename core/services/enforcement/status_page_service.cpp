#include "core/services/enforcement/status_page_service.h"

#include "core/services/enforcement/enforcement_log.h"
#include "core/services/enforcement/enforcement_reads.h"
#include "core/routeros/lost_reply.h"
#include "core/utils/failure_text.h"

#include <algorithm>

namespace qm::status_page_service_detail {
namespace {

const QString kFilter = QStringLiteral("/ip/firewall/filter");
const QString kNat = QStringLiteral("/ip/firewall/nat");
const QString kAccess = QStringLiteral("/ip/proxy/access");
const QString kRestore = QLatin1String(kStatusPageRestoreScriptName);

QString field(const QVariantMap& row, const char* name) { return row.value(QLatin1String(name)).toString(); }

bool on(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString t = v.toString().trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes");
}

QList<QVariantMap> mapsOf(const RouterRows& rows) {
    QList<QVariantMap> out;
    out.reserve(rows.size());
    for (const RouterRow& r : rows) out << r.toMap();
    return out;
}

// The menu itself is missing on this RouterOS build.
bool noSuchMenu(const std::exception_ptr& error) {
    const QString t = exceptionText(error).toLower();
    return t.contains(QLatin1String("no such command")) || t.contains(QLatin1String("unknown command"));
}

// Every word but the comment is a field the row carries with that value.
bool hasWords(const QVariantMap& row, const QStringList& words) {
    for (const QString& w : words) {
        const qsizetype second = w.indexOf(QLatin1Char('='), 1);
        if (second < 0) continue;
        const QString name = w.mid(1, second - 1);
        if (name == QLatin1String("comment")) continue;
        if (row.value(name).toString() != w.mid(second + 1)) return false;
    }
    return true;
}

bool denyAll(const QVariantMap& row) {
    if (on(row.value(QStringLiteral("disabled")))) return false;
    if (field(row, "action") != QLatin1String("deny")) return false;
    for (const char* m :
         {"src-address", "dst-address", "dst-port", "dst-host", "path", "method", "local-port", "src-port"})
        if (!field(row, m).isEmpty()) return false;
    return true;
}

} // namespace
} // namespace qm::status_page_service_detail

namespace qm {

const QString& StatusPageService::noProxyText() {
    static const QString kText = QStringLiteral("This RouterOS build has no web proxy (/ip proxy).");
    return kText;
}

const QString& StatusPageService::noPppoeNetworkText() {
    static const QString kText = QStringLiteral("The PPPoE network has no address on this router. Enable PPPoE first.");
    return kText;
}

StatusPageService::StatusPageService(RouterCommandFn commands, QString relayTunnelAddress)
    : commands_(std::move(commands)), relay_(std::move(relayTunnelAddress)) {}

QCoro::Task<QList<QVariantMap>> StatusPageService::read(QStringList words) {
    CheckReads reads(commands_, kEnforcementDeadline);
    const RouterRows rows = co_await reads.run(std::move(words));
    co_return status_page_service_detail::mapsOf(rows);
}

QCoro::Task<> StatusPageService::run(QStringList words) { co_await commands_(std::move(words), kEnforcementDeadline); }

QCoro::Task<std::optional<QVariantMap>> StatusPageService::proxy(CheckReads* reads) {
    const QStringList words{QStringLiteral("/ip/proxy/print")};
    QList<QVariantMap> rows;
    std::exception_ptr failed;
    try {
        if (reads) {
            const RouterRows r = co_await reads->run(words);
            rows = status_page_service_detail::mapsOf(r);
        } else {
            rows = co_await read(words);
        }
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        if (status_page_service_detail::noSuchMenu(failed)) co_return std::nullopt;
        std::rethrow_exception(failed);
    }
    co_return rows.isEmpty() ? QVariantMap() : rows.first();
}

QCoro::Task<QList<QVariantMap>> StatusPageService::access(CheckReads* reads) {
    const QStringList words{status_page_service_detail::kAccess + QStringLiteral("/print")};
    if (!reads) {
        QList<QVariantMap> rows = co_await read(words);
        co_return rows;
    }
    const RouterRows r = co_await reads->run(words);
    co_return status_page_service_detail::mapsOf(r);
}

QCoro::Task<std::pair<StatusPageNetwork, QVariantMap>> StatusPageService::where() {
    const std::optional<QVariantMap> proxyRow = co_await proxy(nullptr);
    if (!proxyRow) throw StatusPageException(StatusPageProblem::noProxy, noProxyText());
    const QStringList words{QStringLiteral("/ip/address/print")};
    const QList<QVariantMap> addresses = co_await read(words);
    const std::optional<StatusPageNetwork> network = statusPageNetworkFrom(addresses, proxyRow);
    if (!network) throw StatusPageException(StatusPageProblem::noPppoeNetwork, noPppoeNetworkText());
    co_return std::pair<StatusPageNetwork, QVariantMap>{*network, *proxyRow};
}

QCoro::Task<> StatusPageService::removeRow(QString path, QVariantMap row) {
    const QString id = row.value(QStringLiteral(".id")).toString();
    if (id.isEmpty()) co_return;
    const QStringList words{path + QStringLiteral("/remove"), QStringLiteral("=.id=") + id};
    co_await run(words);
}

bool StatusPageService::proxyIsSet(const QVariantMap& row) const {
    using namespace status_page_service_detail;
    return on(row.value(QStringLiteral("enabled"))) && field(row, "parent-proxy") == relay_ &&
           field(row, "parent-proxy-port") == QLatin1String("8090") &&
           field(row, "max-cache-size") == QLatin1String("none") && !on(row.value(QStringLiteral("cache-on-disk"))) &&
           !on(row.value(QStringLiteral("anonymous")));
}

QCoro::Task<bool> StatusPageService::ensureDenyAllLast() {
    using namespace status_page_service_detail;
    const QList<QVariantMap> rows = co_await access(nullptr);
    const bool lastInPlace = !rows.isEmpty() && denyAll(rows.last());
    bool changed = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (lastInPlace && i == rows.size() - 1) continue;
        if (!denyAll(rows[i])) continue;
        co_await removeRow(kAccess, rows[i]);
        changed = true;
    }
    if (!lastInPlace) {
        const QStringList words{kAccess + QStringLiteral("/add"), QStringLiteral("=action=deny")};
        co_await run(words);
        changed = true;
    }
    if (changed) qCDebug(lcEnforcement).noquote() << "[StatusPage] proxy deny-all put back last";
    co_return changed;
}

QCoro::Task<> StatusPageService::converge(QString path, QString name, QStringList words, QString noticeComment) {
    const QStringList print{path + QStringLiteral("/print")};
    QList<QVariantMap> rows = co_await read(print);
    const auto noticeAt = [&noticeComment](const QList<QVariantMap>& table) {
        for (qsizetype i = 0; i < table.size(); ++i)
            if (table[i].value(QStringLiteral("comment")).toString() == noticeComment) return i;
        return qsizetype(-1);
    };
    QList<qsizetype> ours;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (isStatusPageRule(rows[i]) && rows[i].value(QStringLiteral("comment")).toString().startsWith(name))
            ours << i;
    const qsizetype notice = noticeAt(rows);
    if (ours.size() == 1) {
        const QVariantMap& row = rows[ours.first()];
        if (row.value(QStringLiteral("comment")).toString() == statusPageComment(name) &&
            !status_page_service_detail::on(row.value(QStringLiteral("disabled"))) &&
            status_page_service_detail::hasWords(row, words) && (notice < 0 || ours.first() < notice))
            co_return;
    }
    for (qsizetype i : ours) co_await removeRow(path, rows[i]);
    QStringList add{path + QStringLiteral("/add")};
    add << words;
    if (notice >= 0) {
        if (!ours.isEmpty()) rows = co_await read(print);
        const qsizetype at = noticeAt(rows);
        if (at >= 0) add << QStringLiteral("=place-before=") + rows[at].value(QStringLiteral(".id")).toString();
    }
    co_await run(add);
}

QCoro::Task<StatusPageNetwork> StatusPageService::writeSteps() {
    using namespace status_page_service_detail;
    const std::pair<StatusPageNetwork, QVariantMap> found = co_await where();
    const StatusPageNetwork network = found.first;
    const QVariantMap proxyRow = found.second;

    const QStringList filterPrint{kFilter + QStringLiteral("/print")};
    const QList<QVariantMap> filter = co_await read(filterPrint);
    if (std::none_of(filter.cbegin(), filter.cend(), [](const QVariantMap& r) { return coversTunnel(r); })) {
        QStringList add{kFilter + QStringLiteral("/add")};
        add << tunnelDropWords();
        co_await run(add);
    }

    const QStringList scriptPrint{QStringLiteral("/system/script/print"), QStringLiteral("?name=") + kRestore};
    const QList<QVariantMap> scripts = co_await read(scriptPrint);
    if (scripts.isEmpty()) {
        StatusPageProxyRecord record = StatusPageProxyRecord::fromProxyRow(proxyRow);
        if (record.parentProxy == relay_) {
            const bool enabled = record.enabled;
            record = StatusPageProxyRecord{};
            record.enabled = enabled;
            record.parentProxy = QStringLiteral("::");
            record.parentProxyPort = QStringLiteral("0");
            record.maxCacheSize = QStringLiteral("unlimited");
        }
        const QStringList add{QStringLiteral("/system/script/add"), QStringLiteral("=name=") + kRestore,
                              QStringLiteral("=comment=") + record.comment(),
                              QStringLiteral("=source=") + buildStatusPageRestoreScript(record, network),
                              QStringLiteral("=policy=read,write,policy,test")};
        co_await run(add);
    }

    if (!proxyIsSet(proxyRow)) {
        const QStringList set{QStringLiteral("/ip/proxy/set"),
                              QStringLiteral("=enabled=yes"),
                              QStringLiteral("=parent-proxy=") + relay_,
                              QStringLiteral("=parent-proxy-port=8090"),
                              QStringLiteral("=max-cache-size=none"),
                              QStringLiteral("=cache-on-disk=no"),
                              QStringLiteral("=anonymous=no")};
        co_await run(set);
    }

    co_await ensureDenyAllLast();

    QList<QVariantMap> rows = co_await access(nullptr);
    qsizetype allowAt = -1;
    qsizetype denyAt = -1;
    int allows = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (isStatusPageAllow(rows[i], network.gateway)) {
            ++allows;
            if (allowAt < 0) allowAt = i;
        }
        if (denyAt < 0 && isProxyDenyAll(rows[i])) denyAt = i;
    }
    if (allowAt < 0 || (denyAt >= 0 && allowAt > denyAt) || allows != 1) {
        for (const QVariantMap& r : rows)
            if (isStatusPageAllow(r, network.gateway)) co_await removeRow(kAccess, r);
        rows = co_await access(nullptr);
        QStringList add{kAccess + QStringLiteral("/add")};
        add << statusPageAllowWords(network);
        if (!rows.isEmpty())
            add << QStringLiteral("=place-before=") + rows.first().value(QStringLiteral(".id")).toString();
        co_await run(add);
        co_await ensureDenyAllLast();
    }

    co_await converge(kFilter, QStringLiteral("QM Status Page Proxy In"), statusPageInputWords(network),
                      QStringLiteral("qm-isolir-proxy"));
    co_await converge(kNat, QStringLiteral("QM Status Page Redirect"), statusPageRedirectWords(network),
                      QStringLiteral("qm-isolir-redirect"));
    StatusPageNetwork out = network;
    co_return out;
}

QCoro::Task<> StatusPageService::removeSteps() {
    using namespace status_page_service_detail;
    const QStringList stamped{kNat, kFilter};
    for (const QString& path : stamped) {
        const QStringList print{path + QStringLiteral("/print")};
        const QList<QVariantMap> rows = co_await read(print);
        for (const QVariantMap& r : rows)
            if (isStatusPageRule(r)) co_await removeRow(path, r);
    }
    const std::optional<QVariantMap> proxyRow = co_await proxy(nullptr);
    if (proxyRow) {
        const QStringList addressPrint{QStringLiteral("/ip/address/print")};
        const QList<QVariantMap> addresses = co_await read(addressPrint);
        StatusPageNetwork network;
        if (const auto found = statusPageNetworkFrom(addresses, proxyRow)) {
            network = *found;
        } else {
            network.gateway = QStringLiteral("10.20.20.254");
            network.sourceNetwork = QStringLiteral("10.20.20.0/22");
            network.proxyPort = 8081;
        }
        const QList<QVariantMap> rows = co_await access(nullptr);
        for (const QVariantMap& r : rows)
            if (isStatusPageAllow(r, network.gateway)) co_await removeRow(kAccess, r);
        co_await ensureDenyAllLast();
    }
    const QStringList scriptPrint{QStringLiteral("/system/script/print"), QStringLiteral("?name=") + kRestore};
    const QList<QVariantMap> scripts = co_await read(scriptPrint);
    const std::optional<StatusPageProxyRecord> saved =
        scripts.isEmpty() ? std::nullopt : StatusPageProxyRecord::parse(field(scripts.first(), "comment"));
    if (proxyRow) {
        if (saved) {
            QStringList set{QStringLiteral("/ip/proxy/set")};
            set << saved->setWords();
            co_await run(set);
        } else if (field(*proxyRow, "parent-proxy") == relay_) {
            const QStringList set{QStringLiteral("/ip/proxy/set"), QStringLiteral("=parent-proxy=::"),
                                  QStringLiteral("=parent-proxy-port=0")};
            co_await run(set);
        }
    }
    for (const QVariantMap& s : scripts) co_await removeRow(QStringLiteral("/system/script"), s);
}

// A reply lost or late: the set-up is done when the audit finds the whole page.
QCoro::Task<StatusPageNetwork> StatusPageService::write() {
    std::optional<StatusPageNetwork> out;
    const std::function<QCoro::Task<>()> steps = [this, &out]() -> QCoro::Task<> { out = co_await writeSteps(); };
    const std::function<QCoro::Task<bool>()> landed = [this, &out]() -> QCoro::Task<bool> {
        const StatusPageAudit now = co_await audit(nullptr, true);
        if (!now.error.isEmpty() || !now.problems.isEmpty() || !now.network) co_return false;
        out = now.network;
        co_return true;
    };
    if (const std::optional<QString> lost = co_await writeJudged(steps, landed))
        qCDebug(lcEnforcement).noquote() << "[StatusPage] set up, read back after: " + *lost;
    co_return *out;
}

// A reply lost or late: the take-down is done when no rule of the page and no
// restore script is left (the script goes last).
QCoro::Task<> StatusPageService::remove() {
    const std::function<QCoro::Task<>()> steps = [this]() -> QCoro::Task<> { co_await removeSteps(); };
    const std::function<QCoro::Task<bool>()> landed = [this]() -> QCoro::Task<bool> {
        using namespace status_page_service_detail;
        const QStringList stamped{kNat, kFilter};
        for (const QString& path : stamped) {
            const QStringList print{path + QStringLiteral("/print")};
            const QList<QVariantMap> rows = co_await read(print);
            if (std::any_of(rows.cbegin(), rows.cend(), [](const QVariantMap& r) { return isStatusPageRule(r); }))
                co_return false;
        }
        const QStringList scriptPrint{QStringLiteral("/system/script/print"), QStringLiteral("?name=") + kRestore};
        const QList<QVariantMap> scripts = co_await read(scriptPrint);
        co_return scripts.isEmpty();
    };
    if (const std::optional<QString> lost = co_await writeJudged(steps, landed))
        qCDebug(lcEnforcement).noquote() << "[StatusPage] taken down, read back after: " + *lost;
}

QCoro::Task<IsolirNoticeState> StatusPageService::isolirNotice() {
    const std::optional<QVariantMap> proxyRow = co_await proxy(nullptr);
    if (!proxyRow) co_return IsolirNoticeState::noProxy;
    const QStringList natPrint{QStringLiteral("/ip/firewall/nat/print"), QStringLiteral("?comment=qm-isolir-redirect")};
    const QList<QVariantMap> nat = co_await read(natPrint);
    const QList<QVariantMap> rows = co_await access(nullptr);
    co_return isolirNoticeState(rows, nat, proxyRow);
}

QCoro::Task<StatusPageAudit> StatusPageService::audit(CheckReads* reads, bool on) {
    const auto table = [this, reads](QString path) -> QCoro::Task<QList<QVariantMap>> {
        const QStringList words{path + QStringLiteral("/print")};
        if (reads) {
            const RouterRows r = co_await reads->shared(words);
            co_return status_page_service_detail::mapsOf(r);
        }
        QList<QVariantMap> rows = co_await read(words);
        co_return rows;
    };
    StatusPageAudit out;
    try {
        const QList<QVariantMap> nat = co_await table(status_page_service_detail::kNat);
        const bool notice = std::any_of(nat.cbegin(), nat.cend(), [](const QVariantMap& r) {
            return r.value(QStringLiteral("comment")).toString() == QLatin1String("qm-isolir-redirect");
        });
        if (!on && !notice) co_return StatusPageAudit{};
        const std::optional<QVariantMap> proxyRow = co_await proxy(reads);
        QList<QVariantMap> accessRows;
        if (proxyRow) accessRows = co_await access(reads);
        if (!on) {
            out = evaluateStatusPage(accessRows, {}, {}, nat, proxyRow, false, relay_);
        } else {
            const QList<QVariantMap> filter = co_await table(status_page_service_detail::kFilter);
            const QList<QVariantMap> addresses = co_await table(QStringLiteral("/ip/address"));
            out = evaluateStatusPage(accessRows, addresses, filter, nat, proxyRow, true, relay_);
        }
    } catch (...) {
        out = StatusPageAudit{};
        out.on = on;
        out.applicable = true;
        out.error = failureText(std::current_exception());
    }
    qCDebug(lcEnforcement).noquote() << "[StatusPage] " + out.toString();
    co_return out;
}

} // namespace qm
