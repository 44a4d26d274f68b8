#include "core/scripts/status_page_rules.h"

#include "core/scripts/router_row_read.h"
#include "core/utils/routeros_quote.h"

#include <QRegularExpression>

#include <algorithm>

namespace qm {

namespace {

const QString kSpRedirectName = QStringLiteral("QM Status Page Redirect");
const QString kSpInputName = QStringLiteral("QM Status Page Proxy In");

QString spYesNo(bool v) { return v ? QStringLiteral("yes") : QStringLiteral("no"); }
QString spBool(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

bool spEnabled(const QVariantMap& row) { return !rowFlag(row, QStringLiteral("disabled")); }

// The seven proxy-access matchers besides dst-address.
const QStringList& spAccessMatchers() {
    static const QStringList kFields = {
        QStringLiteral("src-address"), QStringLiteral("dst-port"),   QStringLiteral("dst-host"), QStringLiteral("path"),
        QStringLiteral("method"),      QStringLiteral("local-port"), QStringLiteral("src-port")};
    return kFields;
}

bool spNoneSet(const QVariantMap& row, const QStringList& fields) {
    return std::all_of(fields.begin(), fields.end(), [&](const QString& f) { return rowField(row, f).isEmpty(); });
}

std::optional<std::uint32_t> spParseQuad(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    for (const QString& p : parts) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0 || n > 255 || p.isEmpty()) return std::nullopt;
        v = (v << 8) | std::uint32_t(n);
    }
    return v;
}

QString spQuadText(std::uint32_t v) {
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

// A row matches words when every "=field=value" word but the comment equals the row's field.
bool spMatchesWords(const QVariantMap& row, const QStringList& words) {
    for (const QString& w : words) {
        const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
        if (eq < 0) continue;
        const QString field = w.mid(1, eq - 1);
        if (field == QLatin1String("comment")) continue;
        if (rowField(row, field) != w.mid(eq + 1)) return false;
    }
    return true;
}

QString spWordValue(const QStringList& words, const QString& field) {
    const QString prefix = QLatin1Char('=') + field + QLatin1Char('=');
    for (const QString& w : words)
        if (w.startsWith(prefix)) return w.mid(prefix.size());
    return {};
}

// Index of the first enabled row with the words' comment and values.
std::optional<qsizetype> spFindRule(const QList<QVariantMap>& rows, const QStringList& words) {
    const QString comment = spWordValue(words, QStringLiteral("comment"));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantMap& r = rows.at(i);
        if (spEnabled(r) && rowField(r, QStringLiteral("comment")) == comment && spMatchesWords(r, words)) return i;
    }
    return std::nullopt;
}

std::optional<qsizetype> spFirstWithComment(const QList<QVariantMap>& rows, const QString& comment) {
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rowField(rows.at(i), QStringLiteral("comment")) == comment) return i;
    return std::nullopt;
}

// Page off, or a page on and a proxy row: the deny-all of the access list must be last.
void spDenyAllChecks(const QList<QVariantMap>& accessRows, QList<StatusPageProblem>& problems) {
    std::optional<qsizetype> last;
    for (qsizetype i = 0; i < accessRows.size(); ++i)
        if (isProxyDenyAll(accessRows.at(i))) last = i;
    if (!last)
        problems.append(StatusPageProblem::denyAllMissing);
    else if (*last != accessRows.size() - 1)
        problems.append(StatusPageProblem::denyAllNotLast);
}

bool spProxyEnabled(const std::optional<QVariantMap>& proxy) {
    return proxy && rowFlag(*proxy, QStringLiteral("enabled"));
}

bool spHasIsolirRedirect(const QList<QVariantMap>& natRows, bool enabledOnly) {
    return std::any_of(natRows.begin(), natRows.end(), [&](const QVariantMap& r) {
        return rowField(r, QStringLiteral("comment")) == QLatin1String("qm-isolir-redirect") &&
               (!enabledOnly || spEnabled(r));
    });
}

} // namespace

QString StatusPageNetwork::toString() const {
    return gateway + QLatin1Char(' ') + sourceNetwork + QStringLiteral(" :") + QString::number(proxyPort);
}

QString StatusPageProxyRecord::comment() const {
    return QStringList{QStringLiteral("qm-st-v1"), spYesNo(enabled),  parentProxy, parentProxyPort, maxCacheSize,
                       spYesNo(cacheOnDisk),       spYesNo(anonymous)}
        .join(QLatin1Char('|'));
}

QStringList StatusPageProxyRecord::setWords() const {
    return {
        QStringLiteral("=enabled=") + spYesNo(enabled),           QStringLiteral("=parent-proxy=") + parentProxy,
        QStringLiteral("=parent-proxy-port=") + parentProxyPort,  QStringLiteral("=max-cache-size=") + maxCacheSize,
        QStringLiteral("=cache-on-disk=") + spYesNo(cacheOnDisk), QStringLiteral("=anonymous=") + spYesNo(anonymous)};
}

StatusPageProxyRecord StatusPageProxyRecord::fromProxyRow(const QVariantMap& row) {
    StatusPageProxyRecord r;
    r.enabled = rowField(row, QStringLiteral("enabled")).isEmpty() ? true : rowFlag(row, QStringLiteral("enabled"));
    r.parentProxy = rowField(row, QStringLiteral("parent-proxy"));
    if (r.parentProxy.isEmpty()) r.parentProxy = QStringLiteral("::");
    r.parentProxyPort = rowField(row, QStringLiteral("parent-proxy-port"));
    if (r.parentProxyPort.isEmpty()) r.parentProxyPort = QStringLiteral("0");
    r.maxCacheSize = rowField(row, QStringLiteral("max-cache-size"));
    if (r.maxCacheSize.isEmpty()) r.maxCacheSize = QStringLiteral("unlimited");
    r.cacheOnDisk = rowFlag(row, QStringLiteral("cache-on-disk"));
    r.anonymous = rowFlag(row, QStringLiteral("anonymous"));
    return r;
}

std::optional<StatusPageProxyRecord> StatusPageProxyRecord::parse(const QString& text) {
    const QStringList f = text.split(QLatin1Char('|'));
    if (f.size() != 7) return std::nullopt;
    static const QRegularExpression stamp(QStringLiteral("^qm-st-v[0-9]+$"));
    if (!stamp.match(f.at(0)).hasMatch()) return std::nullopt;
    for (qsizetype i = 1; i < 7; ++i)
        if (f.at(i).isEmpty()) return std::nullopt;
    StatusPageProxyRecord r;
    r.enabled = f.at(1) == QLatin1String("yes");
    r.parentProxy = f.at(2);
    r.parentProxyPort = f.at(3);
    r.maxCacheSize = f.at(4);
    r.cacheOnDisk = f.at(5) == QLatin1String("yes");
    r.anonymous = f.at(6) == QLatin1String("yes");
    return r;
}

QString statusPageProblemName(StatusPageProblem problem) {
    switch (problem) {
    case StatusPageProblem::noPppoeNetwork: return QStringLiteral("noPppoeNetwork");
    case StatusPageProblem::noProxy: return QStringLiteral("noProxy");
    case StatusPageProblem::oldStamp: return QStringLiteral("oldStamp");
    case StatusPageProblem::redirectMissing: return QStringLiteral("redirectMissing");
    case StatusPageProblem::redirectOrder: return QStringLiteral("redirectOrder");
    case StatusPageProblem::inputMissing: return QStringLiteral("inputMissing");
    case StatusPageProblem::inputOrder: return QStringLiteral("inputOrder");
    case StatusPageProblem::tunnelDropMissing: return QStringLiteral("tunnelDropMissing");
    case StatusPageProblem::allowMissing: return QStringLiteral("allowMissing");
    case StatusPageProblem::allowAfterDeny: return QStringLiteral("allowAfterDeny");
    case StatusPageProblem::denyAllMissing: return QStringLiteral("denyAllMissing");
    case StatusPageProblem::denyAllNotLast: return QStringLiteral("denyAllNotLast");
    case StatusPageProblem::proxyDisabled: return QStringLiteral("proxyDisabled");
    case StatusPageProblem::cacheOn: return QStringLiteral("cacheOn");
    case StatusPageProblem::parentWrong: return QStringLiteral("parentWrong");
    case StatusPageProblem::anonymousOn: return QStringLiteral("anonymousOn");
    }
    return {};
}

bool StatusPageAudit::needsWrite() const {
    return applicable && error.isEmpty() && !problems.isEmpty() && !problems.contains(StatusPageProblem::noProxy) &&
           !problems.contains(StatusPageProblem::noPppoeNetwork);
}

QString StatusPageAudit::toString() const {
    if (!error.isEmpty()) return QStringLiteral("StatusPageAudit(error: ") + error + QLatin1Char(')');
    QStringList names;
    for (const StatusPageProblem p : problems) names.append(statusPageProblemName(p));
    return QStringLiteral("StatusPageAudit(on: ") + spBool(on) + QStringLiteral(", applicable: ") + spBool(applicable) +
           QStringLiteral(", ") + (names.isEmpty() ? QStringLiteral("ok") : names.join(QStringLiteral(", "))) +
           QLatin1Char(')');
}

QString statusPageUrl(const QString& gateway) { return QStringLiteral("http://") + gateway + QLatin1Char('/'); }

QString statusPageComment(const QString& name) { return name + QStringLiteral(" [qm-st-v1]"); }

std::optional<int> statusPageGeneration(const QString& comment) {
    static const QRegularExpression re(QStringLiteral("\\[qm-st-v([0-9]+)\\]$"));
    const auto m = re.match(comment);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const int g = m.captured(1).toInt(&ok);
    if (!ok) return std::nullopt;
    return g;
}

bool isStatusPageRule(const QVariantMap& row) {
    return statusPageGeneration(rowField(row, QStringLiteral("comment"))).has_value();
}

std::optional<StatusPageNetwork> statusPageNetworkFrom(const QList<QVariantMap>& addresses,
                                                       const std::optional<QVariantMap>& proxy) {
    int port = 8081;
    if (proxy) {
        bool ok = false;
        const int p = rowField(*proxy, QStringLiteral("port")).toInt(&ok);
        if (ok) port = p;
    }
    for (const QVariantMap& row : addresses) {
        if (rowField(row, QStringLiteral("interface")) != QLatin1String("vlan_pppoe")) continue;
        if (rowFlag(row, QStringLiteral("disabled")) || rowFlag(row, QStringLiteral("invalid"))) continue;
        const QString address = rowField(row, QStringLiteral("address"));
        const qsizetype slash = address.indexOf(QLatin1Char('/'));
        if (slash <= 0 || address.indexOf(QLatin1Char('/'), slash + 1) >= 0) continue;
        bool ok = false;
        const QString prefixText = address.mid(slash + 1);
        const int prefix = prefixText.toInt(&ok);
        if (!ok || prefixText.isEmpty() || prefix < 0 || prefix > 32) continue;
        const QString gateway = address.left(slash);
        QString network = rowField(row, QStringLiteral("network"));
        if (network.isEmpty()) {
            const auto quad = spParseQuad(gateway);
            if (!quad) continue;
            const std::uint32_t mask = prefix == 0 ? 0u : (0xFFFFFFFFu << (32 - prefix));
            network = spQuadText(*quad & mask);
        }
        return StatusPageNetwork{gateway, network + QLatin1Char('/') + QString::number(prefix), port};
    }
    return std::nullopt;
}

QStringList statusPageRedirectWords(const StatusPageNetwork& n) {
    return {QStringLiteral("=chain=dstnat"),
            QStringLiteral("=src-address=") + n.sourceNetwork,
            QStringLiteral("=dst-address=") + n.gateway,
            QStringLiteral("=protocol=tcp"),
            QStringLiteral("=dst-port=80"),
            QStringLiteral("=action=redirect"),
            QStringLiteral("=to-ports=") + QString::number(n.proxyPort),
            QStringLiteral("=comment=") + statusPageComment(kSpRedirectName)};
}

QStringList statusPageInputWords(const StatusPageNetwork& n) {
    return {QStringLiteral("=chain=input"),   QStringLiteral("=src-address=") + n.sourceNetwork,
            QStringLiteral("=protocol=tcp"),  QStringLiteral("=dst-port=") + QString::number(n.proxyPort),
            QStringLiteral("=action=accept"), QStringLiteral("=comment=") + statusPageComment(kSpInputName)};
}

QStringList statusPageAllowWords(const StatusPageNetwork& n) {
    return {QStringLiteral("=dst-address=") + n.gateway, QStringLiteral("=action=allow")};
}

const QStringList& tunnelDropWords() {
    static const QStringList kWords = {QStringLiteral("=chain=forward"), QStringLiteral("=dst-address=10.0.0.0/21"),
                                       QStringLiteral("=src-address=!192.168.100.0/23"), QStringLiteral("=action=drop"),
                                       QStringLiteral("=comment=Block Customers to Tunnel [qm-fw-v2]")};
    return kWords;
}

bool coversTunnel(const QVariantMap& row) {
    if (!spEnabled(row) || rowFlag(row, QStringLiteral("invalid"))) return false;
    if (rowField(row, QStringLiteral("chain")) != QLatin1String("forward")) return false;
    if (rowField(row, QStringLiteral("action")) != QLatin1String("drop")) return false;
    if (rowField(row, QStringLiteral("dst-address")) != QLatin1String("10.0.0.0/21")) return false;
    const QString src = rowField(row, QStringLiteral("src-address"));
    if (!src.isEmpty() && src != QLatin1String("!192.168.100.0/23")) return false;
    static const QStringList kUnset = {
        QStringLiteral("in-interface"),       QStringLiteral("in-interface-list"), QStringLiteral("out-interface"),
        QStringLiteral("out-interface-list"), QStringLiteral("protocol"),          QStringLiteral("dst-port"),
        QStringLiteral("connection-state"),   QStringLiteral("src-address-list"),  QStringLiteral("dst-address-list")};
    return spNoneSet(row, kUnset);
}

bool isProxyDenyAll(const QVariantMap& row) {
    return spEnabled(row) && rowField(row, QStringLiteral("action")) == QLatin1String("deny") &&
           rowField(row, QStringLiteral("dst-address")).isEmpty() && spNoneSet(row, spAccessMatchers());
}

bool isStatusPageAllow(const QVariantMap& row, const QString& gateway) {
    const QString dst = rowField(row, QStringLiteral("dst-address"));
    return spEnabled(row) && rowField(row, QStringLiteral("action")) == QLatin1String("allow") &&
           (dst == gateway || dst == gateway + QStringLiteral("/32")) && spNoneSet(row, spAccessMatchers());
}

QString buildStatusPageRestoreScript(const StatusPageProxyRecord& record, const StatusPageNetwork& network) {
    return QStringLiteral(":do { /ip proxy access remove [find where action=allow && (dst-address=%1 || "
                          "dst-address=%2)] } on-error={}\n")
               .arg(rosQuote(network.gateway), rosQuote(network.gateway + QStringLiteral("/32"))) +
           QStringLiteral(":do { /ip proxy set enabled=%1 parent-proxy=%2 parent-proxy-port=%3 max-cache-size=%4 "
                          "cache-on-disk=%5 anonymous=%6 } on-error={}\n")
               .arg(spYesNo(record.enabled), rosQuote(record.parentProxy), rosQuote(record.parentProxyPort),
                    rosQuote(record.maxCacheSize), spYesNo(record.cacheOnDisk), spYesNo(record.anonymous)) +
           QStringLiteral(":log warning \"Quillmeade: subscriber status page removed, web proxy put back\"\n");
}

IsolirNoticeState isolirNoticeState(const QList<QVariantMap>& accessRows, const QList<QVariantMap>& natRows,
                                    const std::optional<QVariantMap>& proxyRow) {
    const bool denyAll = std::any_of(accessRows.begin(), accessRows.end(), isProxyDenyAll);
    return spHasIsolirRedirect(natRows, true) && spProxyEnabled(proxyRow) && denyAll ? IsolirNoticeState::ready
                                                                                     : IsolirNoticeState::missing;
}

StatusPageAudit evaluateStatusPage(const QList<QVariantMap>& accessRows, const QList<QVariantMap>& addresses,
                                   const QList<QVariantMap>& filterRows, const QList<QVariantMap>& natRows,
                                   const std::optional<QVariantMap>& proxyRow, bool on,
                                   const QString& relayTunnelAddress) {
    StatusPageAudit audit;
    audit.on = on;
    if (!on) {
        if (!proxyRow || !spProxyEnabled(proxyRow) || !spHasIsolirRedirect(natRows, false)) return audit;
        spDenyAllChecks(accessRows, audit.problems);
        audit.applicable = true;
        return audit;
    }
    audit.applicable = true;
    audit.network = statusPageNetworkFrom(addresses, proxyRow);
    if (!audit.network) audit.problems.append(StatusPageProblem::noPppoeNetwork);
    if (!proxyRow) audit.problems.append(StatusPageProblem::noProxy);
    if (!audit.problems.isEmpty()) return audit;
    const StatusPageNetwork& net = *audit.network;
    QList<StatusPageProblem> p;

    const auto staleStamp = [](const QList<QVariantMap>& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const QVariantMap& r) {
            const auto g = statusPageGeneration(rowField(r, QStringLiteral("comment")));
            return g && *g != kStatusPageCurrentGeneration;
        });
    };
    if (staleStamp(natRows) || staleStamp(filterRows)) p.append(StatusPageProblem::oldStamp);

    const auto ruleChecks = [&p](const QList<QVariantMap>& rows, const QStringList& words, const QString& isolirComment,
                                 StatusPageProblem missing, StatusPageProblem order) {
        const auto at = spFindRule(rows, words);
        if (!at) {
            p.append(missing);
            return;
        }
        const auto isolir = spFirstWithComment(rows, isolirComment);
        if (isolir && *isolir < *at) p.append(order);
    };
    ruleChecks(natRows, statusPageRedirectWords(net), QStringLiteral("qm-isolir-redirect"),
               StatusPageProblem::redirectMissing, StatusPageProblem::redirectOrder);
    ruleChecks(filterRows, statusPageInputWords(net), QStringLiteral("qm-isolir-proxy"),
               StatusPageProblem::inputMissing, StatusPageProblem::inputOrder);
    if (std::none_of(filterRows.begin(), filterRows.end(), coversTunnel))
        p.append(StatusPageProblem::tunnelDropMissing);

    const QVariantMap& proxy = *proxyRow;
    std::optional<qsizetype> allowAt;
    std::optional<qsizetype> firstDeny;
    for (qsizetype i = 0; i < accessRows.size(); ++i) {
        if (!allowAt && isStatusPageAllow(accessRows.at(i), net.gateway)) allowAt = i;
        if (!firstDeny && isProxyDenyAll(accessRows.at(i))) firstDeny = i;
    }
    if (!allowAt)
        p.append(StatusPageProblem::allowMissing);
    else if (firstDeny && *firstDeny < *allowAt)
        p.append(StatusPageProblem::allowAfterDeny);
    spDenyAllChecks(accessRows, p);
    if (!rowFlag(proxy, QStringLiteral("enabled"))) p.append(StatusPageProblem::proxyDisabled);
    if (rowField(proxy, QStringLiteral("max-cache-size")) != QLatin1String("none") ||
        rowFlag(proxy, QStringLiteral("cache-on-disk")))
        p.append(StatusPageProblem::cacheOn);
    if (rowField(proxy, QStringLiteral("parent-proxy")) != relayTunnelAddress ||
        rowField(proxy, QStringLiteral("parent-proxy-port")) != QLatin1String("8090"))
        p.append(StatusPageProblem::parentWrong);
    if (rowFlag(proxy, QStringLiteral("anonymous"))) p.append(StatusPageProblem::anonymousOn);

    std::sort(p.begin(), p.end());
    audit.problems = p;
    return audit;
}

} // namespace qm
