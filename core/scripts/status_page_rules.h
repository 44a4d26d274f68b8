/*
 * Declares how a router's status page setup is judged and undone. Rows read from the router go in
 * as variant maps, and evaluateStatusPage answers with an audit that lists the problems found. The
 * network worked out from the addresses and the proxy row feeds the builders of the redirect,
 * input and allow words. A proxy record turns the web proxy's settings into one line of text and
 * back, which is what the restore script is built from.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace qm {

inline constexpr int kStatusPageCurrentGeneration = 1;
inline constexpr const char* kStatusPageRestoreScriptName = "qm-status-page-restore";
// The relay's address inside the tunnel, where its page server listens on 8090.
inline constexpr const char* kDefaultRelayTunnelAddress = "10.0.0.1";

// Equality covers all three fields, so a different proxy port alone makes two networks unequal.
struct StatusPageNetwork {
    QString gateway;
    QString sourceNetwork; // "<network>/<prefix>"
    int proxyPort = 8081;
    bool operator==(const StatusPageNetwork&) const = default;
    QString toString() const;
};

struct StatusPageProxyRecord {
    bool enabled = true;
    QString parentProxy;
    QString parentProxyPort;
    QString maxCacheSize;
    bool cacheOnDisk = false;
    bool anonymous = false;
    bool operator==(const StatusPageProxyRecord&) const = default;

    // The saved form: "qm-st-v1|<enabled>|<parent>|<port>|<cache>|<disk>|<anonymous>".
    QString comment() const;
    // This is the saved form itself, so changing it for display would also change what is stored.
    QString toString() const { return comment(); }
    QStringList setWords() const;
    static StatusPageProxyRecord fromProxyRow(const QVariantMap& row);
    // The result is optional, so check it before use: not every text is a record.
    static std::optional<StatusPageProxyRecord> parse(const QString& text);
};

// Some values concern position and not presence. RouterOS acts on the first rule that matches, so
// an allow row below the deny-all row has no effect even though it exists.
enum class StatusPageProblem {
    noPppoeNetwork,
    noProxy,
    oldStamp,
    redirectMissing,
    redirectOrder,
    inputMissing,
    inputOrder,
    tunnelDropMissing,
    allowMissing,
    allowAfterDeny,
    denyAllMissing,
    denyAllNotLast,
    proxyDisabled,
    cacheOn,
    parentWrong,
    anonymousOn,
};
QString statusPageProblemName(StatusPageProblem problem);

// A default audit is off, not applicable and without problems, so an empty problem list alone does
// not show that the page is in place.
struct StatusPageAudit {
    bool on = false;
    bool applicable = false;
    QList<StatusPageProblem> problems;
    std::optional<StatusPageNetwork> network;
    QString error;
    bool needsWrite() const;
    QString toString() const;
};

enum class IsolirNoticeState { missing, noProxy, ready };

QString statusPageUrl(const QString& gateway);
QString statusPageComment(const QString& name);
std::optional<int> statusPageGeneration(const QString& comment);
bool isStatusPageRule(const QVariantMap& row);

std::optional<StatusPageNetwork> statusPageNetworkFrom(const QList<QVariantMap>& addresses,
                                                       const std::optional<QVariantMap>& proxy);
QStringList statusPageRedirectWords(const StatusPageNetwork& network);
QStringList statusPageInputWords(const StatusPageNetwork& network);
QStringList statusPageAllowWords(const StatusPageNetwork& network);
const QStringList& tunnelDropWords();

bool coversTunnel(const QVariantMap& row);
bool isProxyDenyAll(const QVariantMap& row);
bool isStatusPageAllow(const QVariantMap& row, const QString& gateway);

// Removes the gateway's proxy allow rows and puts the web proxy back as recorded.
QString buildStatusPageRestoreScript(const StatusPageProxyRecord& record, const StatusPageNetwork& network);

IsolirNoticeState isolirNoticeState(const QList<QVariantMap>& accessRows, const QList<QVariantMap>& natRows,
                                    const std::optional<QVariantMap>& proxyRow);

// The caller passes in whether the page is meant to be on.
StatusPageAudit evaluateStatusPage(const QList<QVariantMap>& accessRows, const QList<QVariantMap>& addresses,
                                   const QList<QVariantMap>& filterRows, const QList<QVariantMap>& natRows,
                                   const std::optional<QVariantMap>& proxyRow, bool on,
                                   const QString& relayTunnelAddress = QLatin1String(kDefaultRelayTunnelAddress));

} // namespace qm
