// The embedded cloud's stand-in for the relay's collection of first uses:
// what a router's fetch of the voucher-used address leaves in the store.

#include "tests/platform/cloud/cloud_test_support.h"

#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/voucher_use_inbox.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace qm::cloudtest {
namespace {

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// One request as the router's fetch sends it; the answer once the inbox closes.
HttpAnswer get(quint16 port, const QByteArray& target) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QByteArray got;
    QObject::connect(&s, &QTcpSocket::readyRead, [&] { got += s.readAll(); });
    QObject::connect(&s, &QTcpSocket::connected, [&] {
        s.write("GET " + target + " HTTP/1.1\r\nHost: 10.0.0.1:3000\r\nConnection: close\r\n\r\n");
    });
    qm::test::spinUntil([&] { return s.state() == QAbstractSocket::UnconnectedState && !got.isEmpty(); });
    HttpAnswer a;
    a.status = got.mid(9, 3).toInt();
    a.body = got.mid(got.indexOf("\r\n\r\n") + 4);
    return a;
}

class VoucherUses : public ::testing::Test {
protected:
    void SetUp() override {
        cloud = std::make_unique<EmbeddedCloud>(
            EmbeddedCloud::Options{dir.filePath(QStringLiteral("cloud.sqlite")), &clock, kTestIterations});
        WriteBatch sale;
        sale.set(QStringLiteral("routers/r1/sales/1767600000001"),
                 {{QStringLiteral("batch_id"), QStringLiteral("1767600000001")},
                  {QStringLiteral("shop_id"), QStringLiteral("shop1")},
                  {QStringLiteral("router_id"), QStringLiteral("r1")},
                  {QStringLiteral("creator_email"), QStringLiteral("owner@example.com")},
                  {QStringLiteral("plan_name"), QStringLiteral("Day_0:1:0:1:0:0:1000:0:0:0:0:0")},
                  {QStringLiteral("type"), QStringLiteral("printed")},
                  {QStringLiteral("unit_price"), 1000},
                  {QStringLiteral("count"), 20}});
        cloud->embeddedDocuments().commitTrusted(sale);
        ASSERT_TRUE(cloud->listenForVoucherUses(QHostAddress::LocalHost, 0));
        inbox = cloud->voucherUses();
    }
    std::vector<DocumentSnapshot> uses() {
        return cloud->embeddedDocuments().queryTrusted(Query(QStringLiteral("routers/r1/voucher_usage"))).docs;
    }

    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 12, 17), QTime(10, 0))};
    std::unique_ptr<EmbeddedCloud> cloud;
    VoucherUseInbox* inbox = nullptr;
};

TEST_F(VoucherUses, AFirstUseIsWrittenOnceUnderTheBatchsRouterWithTheSale) {
    ASSERT_NE(inbox, nullptr);
    const HttpAnswer first =
        get(inbox->port(), "/voucher-used?b=1767600000001&u=x%26u%3Devil%23frag%2525%2B%20ok&p=ether3&s=hotspot1");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "{\"result\":\"recorded\"}");
    const std::vector<DocumentSnapshot> written = uses();
    ASSERT_EQ(written.size(), 1u);
    const QVariantMap& use = written.front().data;
    EXPECT_EQ(use.value(QStringLiteral("username")).toString(), QStringLiteral("x&u=evil#frag%25+ ok"));
    EXPECT_EQ(use.value(QStringLiteral("batch_id")).toString(), QStringLiteral("1767600000001"));
    EXPECT_EQ(use.value(QStringLiteral("router_id")).toString(), QStringLiteral("r1"));
    EXPECT_EQ(use.value(QStringLiteral("shop_id")).toString(), QStringLiteral("shop1"));
    EXPECT_EQ(use.value(QStringLiteral("creator_email")).toString(), QStringLiteral("owner@example.com"));
    EXPECT_EQ(use.value(QStringLiteral("plan_name")).toString(), QStringLiteral("Day_0:1:0:1:0:0:1000:0:0:0:0:0"));
    EXPECT_EQ(use.value(QStringLiteral("unit_price")).toLongLong(), 1000);
    EXPECT_EQ(use.value(QStringLiteral("type")).toString(), QStringLiteral("printed"));
    EXPECT_EQ(use.value(QStringLiteral("port")).toString(), QStringLiteral("ether3"));
    EXPECT_EQ(use.value(QStringLiteral("point_server")).toString(), QStringLiteral("hotspot1"));
    EXPECT_EQ(use.value(QStringLiteral("used_at")).toDateTime(), clock.now().toUTC());

    // The same voucher again (a retried fetch) leaves the one record.
    EXPECT_EQ(get(inbox->port(), "/voucher-used?b=1767600000001&u=x%26u%3Devil%23frag%2525%2B%20ok").body,
              "{\"result\":\"duplicate\"}");
    EXPECT_EQ(uses().size(), 1u);
}

// A sale's "router_id" is the seller's own text (the rules check its shop and
// its creator): the use goes under the router the sale is stored under.
TEST_F(VoucherUses, AUseGoesUnderTheRouterItsSaleIsStoredUnderWhateverTheSaleNames) {
    ASSERT_NE(inbox, nullptr);
    const struct { const char* named; } cases[] = {{"r2"}, {"r2/voucher_usage/x/y"}, {""}};
    int n = 0;
    for (const auto& c : cases) {
        const QString batch = QStringLiteral("17676000001%1").arg(++n);
        WriteBatch sale;
        sale.set(QStringLiteral("routers/r1/sales/") + batch, {{QStringLiteral("batch_id"), batch},
                                                               {QStringLiteral("shop_id"), QStringLiteral("shop1")},
                                                               {QStringLiteral("router_id"), QLatin1String(c.named)},
                                                               {QStringLiteral("type"), QStringLiteral("printed")}});
        cloud->embeddedDocuments().commitTrusted(sale);
        const HttpAnswer a = get(inbox->port(), "/voucher-used?b=" + batch.toLatin1() + "&u=A1");
        EXPECT_EQ(a.body, "{\"result\":\"recorded\"}") << c.named;
        const auto written = cloud->embeddedDocuments().queryTrusted(
            Query(QStringLiteral("routers/r1/voucher_usage")).whereEqual(QStringLiteral("batch_id"), batch));
        ASSERT_EQ(written.size(), 1) << c.named;
        EXPECT_EQ(written.docs.front().data.value(QStringLiteral("router_id")).toString(), QStringLiteral("r1"))
            << c.named;
    }
    EXPECT_TRUE(
        cloud->embeddedDocuments().queryTrusted(Query::collectionGroup(QStringLiteral("voucher_usage"))).size() == 3)
        << "no use under another router";
}

TEST_F(VoucherUses, ReportsThatNameNoSaleLeaveNothing) {
    ASSERT_NE(inbox, nullptr);
    const struct {
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"/voucher-used?b=1767600000999&u=A1", 200, "{\"result\":\"unknown\"}"},
        {"/voucher-used?b=1767600000001", 400, "{\"result\":\"invalid\"}"},
        {"/voucher-used?u=A1", 400, "{\"result\":\"invalid\"}"},
        {"/execute-router-commands", 404, "{\"result\":\"unknown\"}"},
    };
    for (const auto& c : cases) {
        const HttpAnswer a = get(inbox->port(), c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
    }
    EXPECT_TRUE(uses().empty());
}

} // namespace
} // namespace qm::cloudtest
