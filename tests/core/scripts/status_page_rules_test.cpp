#include "core/scripts/status_page_rules.h"

#include "tests/core/scripts/script_check_support.h"

#include <gtest/gtest.h>

namespace {

using qm::StatusPageProblem;
using SpRows = QList<QVariantMap>;

QVariantMap spRow(std::initializer_list<std::pair<const char*, const char*>> fields) {
    QVariantMap m;
    for (const auto& [k, v] : fields) m.insert(QString::fromLatin1(k), QString::fromUtf8(v));
    return m;
}

QVariantMap spWordsRow(const QStringList& words) {
    QVariantMap m;
    for (const QString& w : words) {
        const qsizetype eq = w.indexOf(QLatin1Char('='), 1);
        m.insert(w.mid(1, eq - 1), w.mid(eq + 1));
    }
    return m;
}

const QVariantMap kSpPppoeAddress =
    spRow({{"address", "10.20.20.254/22"}, {"interface", "vlan_pppoe"}, {"network", ""}});
const QVariantMap kSpGoodProxy = spRow({{"enabled", "true"},
                                        {"port", "8081"},
                                        {"max-cache-size", "none"},
                                        {"cache-on-disk", "false"},
                                        {"parent-proxy", "10.0.0.1"},
                                        {"parent-proxy-port", "8090"},
                                        {"anonymous", "false"}});

TEST(StatusPageNetwork, FromTheAddressOnTheSubscriberVlan) {
    const auto n = qm::statusPageNetworkFrom({kSpPppoeAddress}, spRow({{"enabled", "true"}}));
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->gateway, QStringLiteral("10.20.20.254"));
    EXPECT_EQ(n->sourceNetwork, QStringLiteral("10.20.20.0/22"));
    EXPECT_EQ(n->proxyPort, 8081);
    EXPECT_EQ(n->toString(), QStringLiteral("10.20.20.254 10.20.20.0/22 :8081"));
    EXPECT_EQ(qm::statusPageNetworkFrom({kSpPppoeAddress}, spRow({{"port", "3128"}}))->proxyPort, 3128);
    // Disabled, invalid and malformed rows are passed over.
    const SpRows skipped = {spRow({{"address", "10.20.20.1/22"}, {"interface", "vlan_pppoe"}, {"disabled", "true"}}),
                            spRow({{"address", "10.20.20.2/22"}, {"interface", "vlan_pppoe"}, {"invalid", "yes"}}),
                            spRow({{"address", "/22"}, {"interface", "vlan_pppoe"}}),
                            spRow({{"address", "10.20.20.3/33"}, {"interface", "vlan_pppoe"}}),
                            spRow({{"address", "10.20.300.3/22"}, {"interface", "vlan_pppoe"}})};
    EXPECT_FALSE(qm::statusPageNetworkFrom(skipped, std::nullopt).has_value());
    EXPECT_EQ(qm::statusPageUrl(QStringLiteral("10.20.20.254")), QStringLiteral("http://10.20.20.254/"));
}

TEST(StatusPageStamps, CommentsAndGenerations) {
    EXPECT_EQ(qm::statusPageComment(QStringLiteral("QM Status Page Redirect")),
              QStringLiteral("QM Status Page Redirect [qm-st-v1]"));
    EXPECT_EQ(qm::statusPageGeneration(QStringLiteral("x [qm-st-v12]")), 12);
    EXPECT_EQ(qm::statusPageGeneration(QStringLiteral("x [qm-st-v1] y")), std::nullopt);
    EXPECT_TRUE(qm::isStatusPageRule(spRow({{"comment", "QM Status Page Proxy In [qm-st-v1]"}})));
    EXPECT_FALSE(qm::isStatusPageRule(spRow({{"comment", "QM Status Page Proxy In"}})));
}

TEST(StatusPageProxyRecord, SavedFormRoundTripAndDefaults) {
    const auto rec =
        qm::StatusPageProxyRecord::fromProxyRow(spRow({{"enabled", "false"}, {"max-cache-size", "unlimited"}}));
    EXPECT_EQ(rec.comment(), QStringLiteral("qm-st-v1|no|::|0|unlimited|no|no"));
    EXPECT_EQ(qm::StatusPageProxyRecord::parse(rec.comment()), rec);
    EXPECT_TRUE(qm::StatusPageProxyRecord::fromProxyRow(QVariantMap()).enabled);
    EXPECT_FALSE(qm::StatusPageProxyRecord::parse(QStringLiteral("qm-st-v1|yes||0|unlimited|no|no")).has_value());
    EXPECT_FALSE(qm::StatusPageProxyRecord::parse(QStringLiteral("qm-xx-v1|yes|::|0|unlimited|no|no")).has_value());
    EXPECT_FALSE(qm::StatusPageProxyRecord::parse(QStringLiteral("qm-st-v1|yes|::|0|unlimited|no")).has_value());
    EXPECT_TRUE(qm::StatusPageProxyRecord::parse(QStringLiteral("qm-st-v7|yes|::|0|unlimited|no|no"))->enabled);
    EXPECT_EQ(rec.setWords(), (QStringList{"=enabled=no", "=parent-proxy=::", "=parent-proxy-port=0",
                                           "=max-cache-size=unlimited", "=cache-on-disk=no", "=anonymous=no"}));
}

TEST(StatusPageRestoreScript, ParsesAndHoldsRouterValuesAsLiterals) {
    const qm::StatusPageNetwork net{QStringLiteral("10.20.20.254"), QStringLiteral("10.20.20.0/22"), 8081};
    qm::StatusPageProxyRecord rec;
    rec.parentProxy = QStringLiteral("::");
    rec.parentProxyPort = QStringLiteral("0");
    rec.maxCacheSize = QStringLiteral("unlimited");
    const QString s = qm::buildStatusPageRestoreScript(rec, net);
    ASSERT_TRUE(scriptcheck::parses(s));
    EXPECT_EQ(s.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(s.contains(QStringLiteral("parent-proxy=\"::\" parent-proxy-port=\"0\" max-cache-size=\"unlimited\"")));
    EXPECT_TRUE(s.endsWith(
        QStringLiteral(":log warning \"Quillmeade: subscriber status page removed, web proxy put back\"\n")));
    // Every field read from the router goes in as one string literal.
    const QString evil = scriptcheck::hostileValue();
    for (int field = 0; field < 4; ++field) {
        qm::StatusPageProxyRecord r = rec;
        qm::StatusPageNetwork n = net;
        if (field == 0) r.parentProxy = evil;
        if (field == 1) r.parentProxyPort = evil;
        if (field == 2) r.maxCacheSize = evil;
        if (field == 3) n.gateway = evil;
        const QString t = qm::buildStatusPageRestoreScript(r, n);
        EXPECT_TRUE(scriptcheck::parses(t)) << field;
        EXPECT_TRUE(scriptcheck::holdsAsOneLiteral(t, evil)) << field;
    }
}

TEST(StatusPageRows, TunnelDropDenyAllAndAllowShapes) {
    EXPECT_TRUE(qm::coversTunnel(spWordsRow(qm::tunnelDropWords())));
    EXPECT_TRUE(qm::coversTunnel(spRow({{"chain", "forward"}, {"action", "drop"}, {"dst-address", "10.0.0.0/21"}})));
    EXPECT_FALSE(qm::coversTunnel(spRow(
        {{"chain", "forward"}, {"action", "drop"}, {"dst-address", "10.0.0.0/21"}, {"in-interface-list", "LAN"}})));
    EXPECT_FALSE(qm::coversTunnel(
        spRow({{"chain", "forward"}, {"action", "drop"}, {"dst-address", "10.0.0.0/21"}, {"disabled", "true"}})));
    EXPECT_TRUE(qm::isProxyDenyAll(spRow({{"action", "deny"}})));
    EXPECT_FALSE(qm::isProxyDenyAll(spRow({{"action", "deny"}, {"dst-port", "80"}})));
    EXPECT_TRUE(qm::isStatusPageAllow(spRow({{"action", "allow"}, {"dst-address", "10.20.20.254/32"}}),
                                      QStringLiteral("10.20.20.254")));
    EXPECT_FALSE(qm::isStatusPageAllow(spRow({{"action", "allow"}, {"dst-address", "10.20.20.254/32"}, {"path", "/x"}}),
                                       QStringLiteral("10.20.20.254")));
}

struct SpTables {
    SpRows access;
    SpRows addresses;
    SpRows filter;
    SpRows nat;
    std::optional<QVariantMap> proxy;
};

// A router with the page fully in place.
SpTables spGoodTables() {
    const qm::StatusPageNetwork net{QStringLiteral("10.20.20.254"), QStringLiteral("10.20.20.0/22"), 8081};
    SpTables t;
    t.addresses = {kSpPppoeAddress};
    t.nat = {spWordsRow(qm::statusPageRedirectWords(net)), spRow({{"comment", "qm-isolir-redirect"}})};
    t.filter = {spWordsRow(qm::statusPageInputWords(net)), spRow({{"comment", "qm-isolir-proxy"}}),
                spWordsRow(qm::tunnelDropWords())};
    t.access = {spWordsRow(qm::statusPageAllowWords(net)), spRow({{"action", "deny"}})};
    t.proxy = kSpGoodProxy;
    return t;
}

qm::StatusPageAudit spJudge(const SpTables& t, bool on) {
    return qm::evaluateStatusPage(t.access, t.addresses, t.filter, t.nat, t.proxy, on);
}

TEST(EvaluateStatusPage, PageOnAndInPlaceIsOk) {
    const auto a = spJudge(spGoodTables(), true);
    EXPECT_EQ(a.toString(), QStringLiteral("StatusPageAudit(on: true, applicable: true, ok)"));
    EXPECT_FALSE(a.needsWrite());
    ASSERT_TRUE(a.network.has_value());
    EXPECT_EQ(a.network->gateway, QStringLiteral("10.20.20.254"));
}

TEST(EvaluateStatusPage, EachFaultIsReportedInProblemOrder) {
    struct Case {
        const char* name;
        void (*spoil)(SpTables&);
        QList<StatusPageProblem> problems;
    };
    const Case cases[] = {
        {"redirect below the suspension redirect",
         [](SpTables& t) { t.nat.swapItemsAt(0, 1); },
         {StatusPageProblem::redirectOrder}},
        {"redirect of an old generation",
         [](SpTables& t) {
             t.nat[0][QStringLiteral("comment")] = QStringLiteral("QM Status Page Redirect [qm-st-v2]");
         },
         {StatusPageProblem::oldStamp, StatusPageProblem::redirectMissing}},
        {"redirect disabled",
         [](SpTables& t) { t.nat[0][QStringLiteral("disabled")] = QStringLiteral("true"); },
         {StatusPageProblem::redirectMissing}},
        {"input rule on another port",
         [](SpTables& t) { t.filter[0][QStringLiteral("dst-port")] = QStringLiteral("3128"); },
         {StatusPageProblem::inputMissing}},
        {"input rule below the suspension proxy rule",
         [](SpTables& t) { t.filter.swapItemsAt(0, 1); },
         {StatusPageProblem::inputOrder}},
        {"no tunnel drop", [](SpTables& t) { t.filter.removeLast(); }, {StatusPageProblem::tunnelDropMissing}},
        {"allow after the deny-all",
         [](SpTables& t) {
             t.access.prepend(spRow({{"action", "deny"}}));
         },
         {StatusPageProblem::allowAfterDeny}},
        {"no allow", [](SpTables& t) { t.access.removeFirst(); }, {StatusPageProblem::allowMissing}},
        {"deny-all not last",
         [](SpTables& t) { t.access.swapItemsAt(0, 1); },
         {StatusPageProblem::allowAfterDeny, StatusPageProblem::denyAllNotLast}},
        {"no deny-all", [](SpTables& t) { t.access.removeLast(); }, {StatusPageProblem::denyAllMissing}},
        {"proxy off, cache on, parent wrong, anonymous",
         [](SpTables& t) {
             (*t.proxy)[QStringLiteral("enabled")] = QStringLiteral("false");
             (*t.proxy)[QStringLiteral("cache-on-disk")] = QStringLiteral("yes");
             (*t.proxy)[QStringLiteral("parent-proxy-port")] = QStringLiteral("3128");
             (*t.proxy)[QStringLiteral("anonymous")] = QStringLiteral("yes");
         },
         {StatusPageProblem::proxyDisabled, StatusPageProblem::cacheOn, StatusPageProblem::parentWrong,
          StatusPageProblem::anonymousOn}},
    };
    for (const Case& c : cases) {
        SpTables t = spGoodTables();
        c.spoil(t);
        const auto a = spJudge(t, true);
        EXPECT_EQ(a.problems, c.problems) << c.name << ": " << a.toString().toStdString();
        EXPECT_TRUE(a.needsWrite()) << c.name;
    }
}

TEST(EvaluateStatusPage, NoNetworkOrNoProxyStopsTheAudit) {
    SpTables t = spGoodTables();
    t.addresses.clear();
    const auto a = spJudge(t, true);
    EXPECT_EQ(a.problems, QList<StatusPageProblem>{StatusPageProblem::noPppoeNetwork});
    EXPECT_FALSE(a.needsWrite());
    t.proxy.reset();
    EXPECT_EQ(spJudge(t, true).problems,
              (QList<StatusPageProblem>{StatusPageProblem::noPppoeNetwork, StatusPageProblem::noProxy}));
    qm::StatusPageAudit failed = spJudge(spGoodTables(), true);
    failed.error = QStringLiteral("read failed");
    EXPECT_EQ(failed.toString(), QStringLiteral("StatusPageAudit(error: read failed)"));
}

TEST(EvaluateStatusPage, PageOffChecksOnlyTheSuspensionNoticeDenyAll) {
    SpTables none = spGoodTables();
    none.proxy.reset();
    auto a = spJudge(none, false);
    EXPECT_EQ(a.toString(), QStringLiteral("StatusPageAudit(on: false, applicable: false, ok)"));

    SpTables t = spGoodTables();
    t.access.append(spRow({{"action", "allow"}, {"dst-host", "x"}}));
    a = spJudge(t, false);
    EXPECT_TRUE(a.applicable);
    EXPECT_EQ(a.problems, QList<StatusPageProblem>{StatusPageProblem::denyAllNotLast});

    EXPECT_EQ(qm::isolirNoticeState(spGoodTables().access, spGoodTables().nat, kSpGoodProxy),
              qm::IsolirNoticeState::ready);
    EXPECT_EQ(qm::isolirNoticeState({}, spGoodTables().nat, kSpGoodProxy), qm::IsolirNoticeState::missing);
}

} // namespace
