#include "core/scripts/counter_rules.h"

#include "core/scripts/router_row_read.h"

#include <QSet>

namespace qm {

namespace {

RowBody crBody(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    RowBody out;
    for (const auto& [k, v] : pairs) out << qMakePair(QString::fromLatin1(k), QString::fromUtf8(v));
    return out;
}

struct UsageInfo {
    UsageCounter counter;
    const char* key;
    bool needsWan;
};

constexpr UsageInfo kCrUsageInfo[] = {
    {UsageCounter::hsIn, "hs-in", false},
    {UsageCounter::hsInLogin, "hs-in-login", false},
    {UsageCounter::hsInBcast, "hs-in-bcast", false},
    {UsageCounter::hsOut, "hs-out", false},
    {UsageCounter::hsOutLogin, "hs-out-login", false},
    {UsageCounter::hsOutBcast, "hs-out-bcast", false},
    {UsageCounter::hsNoauthUp, "hs-noauth-up", true},
    {UsageCounter::hsNoauthDown, "hs-noauth-down", false},
    {UsageCounter::selfOut, "self-out", true},
    {UsageCounter::selfIn, "self-in", true},
};

RowBody crUsageBody(UsageCounter c) {
    switch (c) {
    case UsageCounter::hsIn:
        return crBody(
            {{"chain", "input"}, {"in-interface-list", "QM_HOTSPOT"}, {"hotspot", "!auth"}, {"action", "passthrough"}});
    case UsageCounter::hsInLogin:
        return crBody({{"chain", "input"},
                       {"in-interface-list", "QM_HOTSPOT"},
                       {"hotspot", "!auth"},
                       {"protocol", "tcp"},
                       {"dst-port", "64872-64875"},
                       {"action", "passthrough"}});
    case UsageCounter::hsInBcast:
        return crBody({{"chain", "input"},
                       {"in-interface-list", "QM_HOTSPOT"},
                       {"hotspot", "!auth"},
                       {"dst-address-type", "broadcast,multicast"},
                       {"action", "passthrough"}});
    case UsageCounter::hsOut:
        return crBody({{"chain", "output"}, {"out-interface-list", "QM_HOTSPOT"}, {"action", "passthrough"}});
    case UsageCounter::hsOutLogin:
        return crBody({{"chain", "output"},
                       {"out-interface-list", "QM_HOTSPOT"},
                       {"protocol", "tcp"},
                       {"src-port", "64872-64875"},
                       {"action", "passthrough"}});
    case UsageCounter::hsOutBcast:
        return crBody({{"chain", "output"},
                       {"out-interface-list", "QM_HOTSPOT"},
                       {"dst-address-type", "broadcast,multicast"},
                       {"action", "passthrough"}});
    case UsageCounter::hsNoauthUp:
        return crBody({{"chain", "postrouting"},
                       {"out-interface-list", "QM_WAN"},
                       {"hotspot", "from-client,!auth"},
                       {"action", "passthrough"}});
    case UsageCounter::hsNoauthDown:
        return crBody({{"chain", "forward"},
                       {"out-interface-list", "QM_HOTSPOT"},
                       {"hotspot", "to-client,!auth"},
                       {"action", "passthrough"}});
    case UsageCounter::selfOut:
        return crBody({{"chain", "output"}, {"out-interface-list", "QM_WAN"}, {"action", "passthrough"}});
    case UsageCounter::selfIn:
        return crBody({{"chain", "input"}, {"in-interface-list", "QM_WAN"}, {"action", "passthrough"}});
    }
    return {};
}

QSet<QString> crTokens(const QString& text) {
    QSet<QString> out;
    for (const QString& t : text.split(QLatin1Char(','))) {
        const QString s = t.trimmed();
        if (!s.isEmpty()) out.insert(s);
    }
    return out;
}

QString crLimitForm(QString text) {
    QString out;
    for (const QChar c : text)
        if (!c.isSpace()) out += c.toLower();
    out.remove(QStringLiteral("/1s"));
    out.remove(QStringLiteral(":packet"));
    return out;
}

} // namespace

QList<WatchCounter> allWatchCounters() { return {WatchCounter::dns, WatchCounter::out, WatchCounter::log}; }

QList<UsageCounter> allUsageCounters() {
    QList<UsageCounter> out;
    for (const auto& i : kCrUsageInfo) out << i.counter;
    return out;
}

WatchCounterRule watchCounterRuleFor(WatchCounter counter) {
    switch (counter) {
    case WatchCounter::dns:
        return {counter, QStringLiteral("QM watch dns [qm-wt-v2]"),
                crBody({{"chain", "prerouting"},
                        {"hotspot", "from-client,!auth"},
                        {"protocol", "udp"},
                        {"dst-port", "53"},
                        {"action", "passthrough"}}),
                false};
    case WatchCounter::out:
        return {counter, QStringLiteral("QM watch out [qm-wt-v2]"),
                crBody({{"chain", "postrouting"},
                        {"hotspot", "from-client,!auth"},
                        {"out-interface-list", "QM_WAN"},
                        {"action", "passthrough"}}),
                true};
    case WatchCounter::log:
        return {counter, QStringLiteral("QM watch log [qm-wt-v2]"),
                crBody({{"chain", "postrouting"},
                        {"hotspot", "from-client,!auth"},
                        {"out-interface-list", "QM_WAN"},
                        {"connection-state", "new"},
                        {"limit", "5,10:packet"},
                        {"action", "passthrough"},
                        {"log", "yes"},
                        {"log-prefix", "QM-WATCH"}}),
                true};
    }
    return {};
}

UsageCounterRule usageCounterRuleFor(UsageCounter counter) {
    const auto& info = kCrUsageInfo[static_cast<int>(counter)];
    const QString key = QString::fromLatin1(info.key);
    return {counter, key, QStringLiteral("QM usage ") + key + QStringLiteral(" [qm-us-v2]"), crUsageBody(counter),
            info.needsWan};
}

QString usageCounterV1Comment(UsageCounter counter) {
    return QStringLiteral("QM usage ") + QString::fromLatin1(kCrUsageInfo[static_cast<int>(counter)].key) +
           QStringLiteral(" [qm-us-v1]");
}

const QStringList& watchCounterExtraFields() {
    static const QStringList kFields{QStringLiteral("chain"),
                                     QStringLiteral("hotspot"),
                                     QStringLiteral("protocol"),
                                     QStringLiteral("dst-port"),
                                     QStringLiteral("out-interface-list"),
                                     QStringLiteral("connection-state"),
                                     QStringLiteral("limit"),
                                     QStringLiteral("log"),
                                     QStringLiteral("log-prefix"),
                                     QStringLiteral("action"),
                                     QStringLiteral("src-address"),
                                     QStringLiteral("dst-address"),
                                     QStringLiteral("src-address-list"),
                                     QStringLiteral("dst-address-list"),
                                     QStringLiteral("in-interface"),
                                     QStringLiteral("in-interface-list"),
                                     QStringLiteral("out-interface"),
                                     QStringLiteral("src-port"),
                                     QStringLiteral("port"),
                                     QStringLiteral("src-mac-address"),
                                     QStringLiteral("connection-mark"),
                                     QStringLiteral("packet-mark"),
                                     QStringLiteral("routing-mark"),
                                     QStringLiteral("connection-type"),
                                     QStringLiteral("connection-nat-state"),
                                     QStringLiteral("layer7-protocol"),
                                     QStringLiteral("content"),
                                     QStringLiteral("tcp-flags"),
                                     QStringLiteral("ttl"),
                                     QStringLiteral("packet-size"),
                                     QStringLiteral("nth"),
                                     QStringLiteral("random"),
                                     QStringLiteral("time"),
                                     QStringLiteral("dst-limit"),
                                     QStringLiteral("connection-limit"),
                                     QStringLiteral("connection-rate"),
                                     QStringLiteral("per-connection-classifier"),
                                     QStringLiteral("src-address-type"),
                                     QStringLiteral("dst-address-type")};
    return kFields;
}

const QStringList& usageCounterReadFields() {
    static const QStringList kFields = [] {
        QStringList out{QStringLiteral("chain"),
                        QStringLiteral("in-interface-list"),
                        QStringLiteral("out-interface-list"),
                        QStringLiteral("protocol"),
                        QStringLiteral("dst-port"),
                        QStringLiteral("src-port"),
                        QStringLiteral("dst-address-type"),
                        QStringLiteral("hotspot"),
                        QStringLiteral("action")};
        for (const char* f : {"connection-state", "limit", "log", "log-prefix"})
            if (!out.contains(QLatin1String(f))) out << QString::fromLatin1(f);
        const QStringList& all = watchCounterExtraFields();
        for (qsizetype i = all.indexOf(QStringLiteral("src-address")); i < all.size(); ++i)
            if (!out.contains(all.at(i))) out << all.at(i);
        return out;
    }();
    return kFields;
}

bool counterBodyMatches(const RowBody& body, const QVariantMap& row, const QStringList& extraFields) {
    QSet<QString> set;
    for (const auto& [field, wanted] : body) {
        set.insert(field);
        const QString have = rowField(row, field);
        if (field == QLatin1String("log")) {
            if (flagValue(row.value(field)) != flagValue(QVariant(wanted))) return false;
        } else if (field == QLatin1String("hotspot") || field == QLatin1String("connection-state") ||
                   field == QLatin1String("dst-address-type")) {
            const QSet<QString> want = crTokens(wanted);
            const QSet<QString> got = crTokens(have);
            if (got.size() != want.size() || !got.contains(want)) return false;
        } else if (field == QLatin1String("limit")) {
            if (crLimitForm(have) != crLimitForm(wanted)) return false;
        } else if (have != wanted) {
            return false;
        }
    }
    if (!set.contains(QStringLiteral("log")) && rowFlag(row, QStringLiteral("log"))) return false;
    if (!set.contains(QStringLiteral("log-prefix")) && !rowField(row, QStringLiteral("log-prefix")).isEmpty())
        return false;
    for (const QString& f : extraFields) {
        if (set.contains(f) || f == QLatin1String("log") || f == QLatin1String("log-prefix")) continue;
        if (!rowField(row, f).isEmpty()) return false;
    }
    return true;
}

bool watchCounterBodyMatches(const WatchCounterRule& rule, const QVariantMap& row) {
    return counterBodyMatches(rule.body, row, watchCounterExtraFields());
}

bool isToleratedWatchCounterComment(const QString& comment) {
    const QString t = comment.trimmed();
    return t.startsWith(QLatin1String("QM watch ")) && t.endsWith(QLatin1String("[qm-wt-v1]"));
}

bool isRetiredWatchCounterComment(const QString& comment) {
    if (isToleratedWatchCounterComment(comment)) return false;
    static const QStringList kRetired; // none in this version
    return kRetired.contains(comment.trimmed());
}

} // namespace qm
