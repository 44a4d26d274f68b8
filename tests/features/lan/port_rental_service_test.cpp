// The rental's use cases on their own: renting, stopping, renewing and their
// sales, on the simulated VLAN layout and the embedded cloud, with LAN
// Management's layout and writes taken straight from the layout service.

#include "features/lan/service/port_rental_service.h"

#include "core/scripts/rent_network.h"
#include "core/utils/app_exception.h"
#include "features/lan/api/port_limit_service.h"
#include "features/lan/service/rental_sale_recorder.h"
#include "l10n/app_localizations.h"
#include "tests/features/lan/lan_sim_fixture.h"
#include "tests/support/cloud/embedded_sales_shop.h"

#include <gtest/gtest.h>

namespace qm::port_rental_tests {
namespace {

// The names expected further down follow from this port, such as the sale code rent-ether3 and the
// plan name starting with "Rent ether3_".
const QString kPort = QStringLiteral("ether3");

// LAN Management's layout and role and limit writes over the layout service
// of one router, read afresh before each role change.
class LayoutLan : public RentedPortsLan {
public:
    // The clock is held by reference and must outlive this object, while the router handle is kept
    // by value.
    LayoutLan(BoundRouter router, Clock& clock) : router_(std::move(router)), clock_(clock) {}

    // The flag is ignored, so each call reads the router again. A failed read keeps the last good
    // layout and records the error, which a later successful read clears. A router passed in takes
    // the place of the stored one for this call.
    QCoro::Task<> fetchLanData(bool, std::optional<BoundRouter> on) override {
        LanLayoutService service(on.value_or(router_));
        Outcome<LanLayout> got = co_await service.read();
        if (got.ok()) {
            layout_ = std::move(got).value();
            error_.reset();
        } else {
            error_ = got.failure().text;
        }
    }
    const std::optional<QString>& errorText() const override { return error_; }
    const RouterRows& ports() const override { return layout_.ports; }
    const QList<PortRoleOption>& roleOptions() const override { return layout_.roleOptions; }
    const QMap<QString, PortRoleOption>& portRoles() const override { return layout_.portRoles; }
    // Reads first so that the write is worked out from the router's present rows. If that read
    // fails, nothing is written. A false result can mean a failed read, a failed write or a write
    // that reports itself not done, and errorText() is set for the first two.
    QCoro::Task<bool> setRole(QString port, PortRoleOption role, std::optional<BoundRouter> shown) override {
        co_await fetchLanData(true, shown);
        if (error_) co_return false;
        LanLayoutService service(shown.value_or(router_));
        const Outcome<LanWriteEnd> end = co_await service.setRole(layout_, port, role, true);
        if (!end.ok()) {
            error_ = end.failure().text;
            co_return false;
        }
        // A write may end without a new layout. The one just read then stays in place.
        if (end.value().layout) layout_ = *end.value().layout;
        co_return end.value().done;
    }
    std::optional<QString> commentOf(const QString&) const override { return std::nullopt; }
    const std::optional<PortLimitAudit>& limitAudit() const override { return layout_.limitAudit; }
    // Answers from the last layout read, so a port counts as rented only after a fetch or role
    // change has seen it.
    std::optional<QString> rentedInterfaceOf(const QString& port) const override {
        return layout_.rentedPorts.contains(port) ? std::optional<QString>(rentInterfaceName(port)) : std::nullopt;
    }
    // Unlike setRole, this reports failure by throwing, and it keeps the failure's kind so that
    // the caller can still tell the cases apart.
    QCoro::Task<> saveLimit(QString port, PortLimitForm form, std::optional<BoundRouter> shown) override {
        // The builder below copies this pointer and the form, so it does not reach into this
        // object when the layout service calls it.
        Clock* clock = &clock_;
        LanLayoutService service(shown.value_or(router_));
        const Outcome<void> written = co_await service.writeLimit(
            rentInterfaceName(port),
            [form, clock](const PortLimitAudit& audit, const QString& interface, const std::optional<PortLimit>&) {
                // A new limit: its period starts now.
                const std::int64_t now = portLimitNow(audit.clockNum, *clock);
                // Usage starts at 0, and with no old stamp to keep from, a limit with an end gets
                // now as its start. That start is what lets the length of the period be worked out
                // later.
                const PortLimitStamp stamp = portLimitWithFrom(form.stamp(now, 0), std::nullopt, now, false);
                return PortLimitService::limitWords(audit, interface, stamp, form.rate);
            });
        if (!written.ok()) throw AppException(written.failure().text, written.failure().kind);
    }

private:
    BoundRouter router_;
    Clock& clock_;
    // The last layout that was read or returned by a write. The getters above hand out references
    // into it, so their contents change with the next fetch or role change.
    LanLayout layout_;
    std::optional<QString> error_;
};

// Joins a simulated router, an embedded cloud shop and the sale recorder, so a test can rent
// through the real service and then check both ends. The router is inspected by fresh reads and by
// the commands it received, the cloud by querying its documents.
class PortRental : public lan_sim::LanSim {
protected:
    void SetUp() override {
        LanSim::SetUp();
        // The shop and the recorder come after the base set-up and in this order, because the
        // recorder refers to the shop's sales.
        shop.emplace(clock, QVariantList{QStringLiteral("router.admin"), QStringLiteral("sales.view")},
                     QStringLiteral("S"), routerId);
        recorder = std::make_shared<FirestoreRentalSaleRecorder>(*shop->sales, clock);
        // Replaces the push to the router with a note of "batchId code" and a success, so tests
        // can count pushes without a script running. The lambda is a coroutine that uses its
        // captures, so its closure must live while it runs, and keeping it in the recorder sees to
        // that.
        recorder->push = [this](std::shared_ptr<CommandExecutorService>, QString batchId,
                                QString code) -> QCoro::Task<ExtensionSale> {
            pushes << batchId + QLatin1Char(' ') + code;
            co_return ExtensionSale::recorded();
        };
        lan.emplace(*handle(), clock);
        // ether3 taken off the hotspot, as a shop leaves a spare port.
        ASSERT_TRUE(test::run(lan->setRole(kPort, PortRoleOption::notUsed(), handle())));
    }
    // The LAN object with its router handle goes first. The wait then gives work still running up
    // to 20 seconds to finish before the base class takes the simulation down.
    void TearDown() override {
        lan.reset();
        EXPECT_TRUE(test::spinUntil([this] { return !ch || ch.use_count() <= 1; }, std::chrono::seconds(20)))
            << "work still running at the end of the test";
        LanSim::TearDown();
    }

    // Builds a new service per call, so what one call learns can reach the next only through the
    // shared LAN object, the recorder, the router or the cloud. Raising the gone flag makes the
    // stillWanted check throw as superseded.
    PortRentalService service() {
        PortRentalDeps deps;
        deps.clock = &clock;
        deps.saleRecorder = recorder;
        deps.stillWanted = [this] {
            if (gone) throw AppException(QStringLiteral("gone"), FailureKind::superseded);
        };
        return PortRentalService(*handle(), *lan, std::move(deps));
    }
    static RentLimitInput fiveGbTwoDays() { return rental_sim::fiveGbTwoDays(); }
    // No router time is passed, so the moment comes from the test's own clock, which can differ
    // from the simulated router's.
    std::int64_t now() const { return portLimitNow(std::nullopt, clock); }
    // The temporary service lives until the end of the whole expression, and test::run waits for
    // the task, so the coroutine does not outlast the service it belongs to.
    Outcome<std::optional<ExtensionSale>> rent(const RentLimitInput& input, std::optional<std::int64_t> price) {
        return test::run(service().rent(kPort, input, price, now(), QStringLiteral("S")));
    }
    // Queries the cloud instead of the recorder, so a sale shows up here once it is stored as a
    // document. The kind, such as "rent" or "renew", is filtered on this side.
    QList<QVariantMap> salesOf(const QString& kind) {
        const auto snap = test::run(shop->cloud->documents().query(
            cloud::Query(QStringLiteral("routers/") + routerId + QStringLiteral("/sales"))));
        QList<QVariantMap> out;
        for (const auto& d : snap.docs)
            if (d.data.value(QStringLiteral("kind")).toString() == kind) out << d.data;
        return out;
    }
    // Audits the router each time instead of using the LAN object's stored layout. It therefore
    // sees limits just written, and gives nothing when the port has none.
    std::optional<PortLimit> limitNow() {
        PortLimitService limits(handle()->channel());
        return test::run(limits.audit()).limitOn(rentInterfaceName(kPort));
    }
    // A command whose path does not end in /print counts as a write. Clear the received list
    // first, or the role change from the set-up is included too.
    QStringList writes() const {
        QStringList out;
        for (const sim::SimReceived& r : server->received())
            if (!r.words.value(0).endsWith(QLatin1String("/print"))) out << r.words.value(0);
        return out;
    }

    // Declared before the recorder, which refers to the shop's sales. Members are destroyed in
    // reverse order, so this fixture lets go of the recorder first.
    std::optional<test::EmbeddedSalesShop> shop;
    std::shared_ptr<FirestoreRentalSaleRecorder> recorder;
    std::optional<LayoutLan> lan;
    QStringList pushes;
    bool gone = false;
};

TEST_F(PortRental, RentingMakesTheNetworkTheLimitAndTheSaleInTheCloud) {
    const Outcome<std::optional<ExtensionSale>> rented = rent(fiveGbTwoDays(), 3000);
    ASSERT_TRUE(rented.ok()) << rented.failure().text.toStdString();
    EXPECT_EQ(rented.value(), ExtensionSale::recorded());
    // The pvid is the VLAN that untagged traffic on the port joins, so 3000 is a VLAN id and not
    // the price passed above.
    EXPECT_EQ(portRow(kPort).value(QStringLiteral("pvid")), QStringLiteral("3000"));
    const std::optional<PortLimit> limit = limitNow();
    ASSERT_TRUE(limit);
    // 5 GB is 5 x 1073741824 = 5368709120 bytes, and the two days come back as a period of 172800
    // seconds.
    EXPECT_EQ(limit->stamp.limBytes, 5'368'709'120LL);
    EXPECT_EQ(limit->stamp.periodSeconds(), 2 * 86400);
    const QList<QVariantMap> sales = salesOf(QStringLiteral("rent"));
    // Stops the test on a wrong count, because the lines below index the first sale.
    ASSERT_EQ(sales.size(), 1);
    EXPECT_EQ(sales[0].value(QStringLiteral("port")).toString(), kPort);
    EXPECT_EQ(sales[0].value(QStringLiteral("shop_id")).toString(), QStringLiteral("S"));
    EXPECT_EQ(pushes.size(), 1);
    // A noted push is the batch id, a space and the sale code, and only the code is compared.
    EXPECT_TRUE(pushes.value(0).endsWith(QLatin1String(" rent-ether3")));
}

// The sale follows the price only: none without one, one of 0 for 0.
TEST_F(PortRental, ASaleIsRecordedExactlyWhenAPriceIsGiven) {
    // An empty input sets neither data, time nor speed. The renting still succeeds, and its result
    // holds no sale, which is not the same as a failed one.
    const Outcome<std::optional<ExtensionSale>> unpriced = rent({}, std::nullopt);
    ASSERT_TRUE(unpriced.ok()) << unpriced.failure().text.toStdString();
    EXPECT_FALSE(unpriced.value());
    EXPECT_TRUE(salesOf(QStringLiteral("rent")).isEmpty());
    EXPECT_FALSE(limitNow()) << "no limit set, none written";
    // The port has to be given back before the same port can be rented a second time below.
    ASSERT_TRUE(test::run(service().stopRenting(kPort)).ok());

    // A price of 0 is present, so it must produce a sale. Checking the figure instead of whether a
    // price was given would lose free rentals from the records.
    const Outcome<std::optional<ExtensionSale>> free = rent({}, 0);
    ASSERT_TRUE(free.ok()) << free.failure().text.toStdString();
    EXPECT_EQ(free.value(), ExtensionSale::recorded());
    ASSERT_EQ(salesOf(QStringLiteral("rent")).size(), 1);
}

TEST_F(PortRental, ALimitThatFailsLeavesThePortRentedWithoutASale) {
    // The simulated router refuses just the mangle rules a data limit needs. The other commands go
    // through, so the network part of the renting succeeds and the failure falls on the limit.
    router.addFilter([](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        if (req.command == QLatin1String("/ip/firewall/mangle/add")) throw sim::SimTrap(QStringLiteral("no space"));
        return next();
    });
    const Outcome<std::optional<ExtensionSale>> rented = rent(fiveGbTwoDays(), 3000);
    ASSERT_FALSE(rented.ok());
    // The message has to say that the port is rented, because the network change is not undone.
    // What follows the colon is the reason and is left open.
    EXPECT_TRUE(rented.failure().text.startsWith(QLatin1String("ether3 is rented, but its limit was not saved: ")))
        << rented.failure().text.toStdString();
    EXPECT_EQ(portRow(kPort).value(QStringLiteral("pvid")), QStringLiteral("3000"));
    // The sale comes after the limit, so a limit that fails must leave neither a cloud document
    // nor a push.
    EXPECT_TRUE(salesOf(QStringLiteral("rent")).isEmpty());
    EXPECT_TRUE(pushes.isEmpty());
}

// Whoever asked went once the role was written: no limit and no sale follow.
TEST_F(PortRental, NothingMoreIsWrittenOnceTheAskerIsGone) {
    // From this point service() cannot be used, since it dereferences lan. The test therefore
    // builds its own service over the replacement below.
    lan.reset();
    // Lets the real role write finish and raises the flag before handing back the result. The next
    // stillWanted check is then the first to notice, which places the break exactly between the
    // role and the limit. The pointer must be set before setRole runs.
    struct GoneAfterRole : LayoutLan {
        using LayoutLan::LayoutLan;
        bool* gone = nullptr;
        QCoro::Task<bool> setRole(QString port, PortRoleOption role, std::optional<BoundRouter> shown) override {
            const bool done = co_await LayoutLan::setRole(port, role, shown);
            *gone = true;
            co_return done;
        }
    };
    GoneAfterRole going(*handle(), clock);
    going.gone = &gone;
    PortRentalDeps deps;
    deps.clock = &clock;
    deps.saleRecorder = recorder;
    deps.stillWanted = [this] {
        if (gone) throw AppException(QStringLiteral("gone"), FailureKind::superseded);
    };
    PortRentalService rental(*handle(), going, std::move(deps));
    const Outcome<std::optional<ExtensionSale>> rented =
        test::run(rental.rent(kPort, fiveGbTwoDays(), 3000, now(), QStringLiteral("S")));
    EXPECT_FALSE(rented.ok());
    // The role already written stays. Being superseded stops the later steps but does not roll
    // back the earlier one.
    EXPECT_EQ(portRow(kPort).value(QStringLiteral("pvid")), QStringLiteral("3000"));
    EXPECT_FALSE(limitNow());
    EXPECT_TRUE(salesOf(QStringLiteral("rent")).isEmpty());
}

TEST_F(PortRental, StoppingPutsThePortBackAndRefusesAPortThatIsNotRented) {
    // Drops what the set-up sent, so the empty list of writes below speaks for the refused stop
    // alone.
    server->clearReceived();
    const Outcome<void> notRented = test::run(service().stopRenting(kPort));
    ASSERT_FALSE(notRented.ok());
    EXPECT_EQ(notRented.failure().text, QStringLiteral("ether3 is not rented. Nothing was changed."));
    EXPECT_EQ(writes(), QStringList());

    ASSERT_TRUE(rent(fiveGbTwoDays(), std::nullopt).ok());
    const Outcome<void> stopped = test::run(service().stopRenting(kPort));
    ASSERT_TRUE(stopped.ok()) << stopped.failure().text.toStdString();
    // Stopping sets the port back to VLAN 30, which shows that the pvid is actively restored and
    // not merely left at 3000.
    EXPECT_EQ(portRow(kPort).value(QStringLiteral("pvid")), QStringLiteral("30")) << "the management VLAN";
    EXPECT_FALSE(limitNow());
    // The rent VLAN interface must be gone as well. One left behind would keep the rental's
    // network on the router after the port was given back.
    for (const sim::SimItem& row : router.items(QStringLiteral("/interface/vlan")))
        EXPECT_FALSE(row.value(QStringLiteral("name")).startsWith(QLatin1String("vlan_rent_")));
}

// A renewal starts a new period and sells it once: the same period pressed again is refused.
TEST_F(PortRental, RenewingSellsANewPeriodOnce) {
    ASSERT_TRUE(rent(fiveGbTwoDays(), std::nullopt).ok());
    // The old period is read before the clock moves and before the renewal, because the renewal
    // overwrites it on the router.
    const PortLimitStamp before = limitNow()->stamp;
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC));
    // The period's key is derived from the old stamp and names which period is being renewed.
    // Using the same key twice is what marks the second press as a repeat.
    const QString period = FirestoreRentalSaleRecorder::periodOf(before);
    const QString interface = rentInterfaceName(kPort);

    const Outcome<std::optional<ExtensionSale>> renewed =
        test::run(service().renew(kPort, interface, period, 4000, QStringLiteral("S")));
    ASSERT_TRUE(renewed.ok()) << renewed.failure().text.toStdString();
    EXPECT_EQ(renewed.value(), ExtensionSale::recorded());
    const PortLimitStamp after = limitNow()->stamp;
    EXPECT_EQ(after.usedBytes, 0);
    // Two days after December 15, 09:00 is December 17, 09:00. The simulated clock keeps running,
    // so the end is checked against a ten-minute window instead of one exact value.
    EXPECT_GE(after.untilNum, 20261217090000LL) << "two days from the router's time";
    EXPECT_LT(after.untilNum, 20261217091000LL);
    const QList<QVariantMap> sales = salesOf(QStringLiteral("renew"));
    ASSERT_EQ(sales.size(), 1);
    // The name carries the renewed terms, 5 GB as 5120 and 2 days, with the new price of 4000 at
    // the end.
    EXPECT_EQ(sales[0].value(QStringLiteral("plan_name")).toString(),
              QStringLiteral("Rent ether3_5120:1:0:2:0:0:4000"));

    server->clearReceived();
    // The router now holds a new period, but the old key is passed again. The refusal must come
    // before any write, or the buyer would get a second fresh period for one sale.
    const Outcome<std::optional<ExtensionSale>> again =
        test::run(service().renew(kPort, interface, period, 4000, QStringLiteral("S")));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.failure().text, AppLocalizations::current().format("rpRenewedAlready", {kPort}));
    EXPECT_EQ(salesOf(QStringLiteral("renew")).size(), 1);
    EXPECT_EQ(writes(), QStringList()) << "nothing was sent to the router";
}

TEST_F(PortRental, RenewingWithoutALimitOrWithTheClockUnsetChangesNothing) {
    ASSERT_TRUE(rent({}, std::nullopt).ok());
    server->clearReceived();
    // The port is rented but has no limit, so there is no period or data amount to start afresh.
    const Outcome<std::optional<ExtensionSale>> noLimit =
        test::run(service().renew(kPort, rentInterfaceName(kPort), std::nullopt, std::nullopt, QStringLiteral("S")));
    ASSERT_FALSE(noLimit.ok());
    EXPECT_EQ(noLimit.failure().text, PortRentalService::noLimitText(kPort));

    // Adds a limit to the port already rented, while the router clock is still valid. The second
    // half needs an existing time limit, so that the clock is the sole reason for the refusal.
    ASSERT_TRUE(test::run(service().changeLimit(rentInterfaceName(kPort),
                                                PortRentalService::editBuilder(fiveGbTwoDays(), clock)))
                    .ok());
    // June 2025 lies before 2026, so the router clock counts as not set and no new end can be
    // worked out from it.
    sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC));
    const PortLimitStamp before = limitNow()->stamp;
    server->clearReceived();
    const Outcome<std::optional<ExtensionSale>> unset =
        test::run(service().renew(kPort, rentInterfaceName(kPort), std::nullopt, 4000, QStringLiteral("S")));
    ASSERT_FALSE(unset.ok());
    EXPECT_TRUE(unset.failure().text.startsWith(QLatin1String("The router clock is not set")));
    EXPECT_EQ(writes(), QStringList());
    // Beyond the absence of write commands, the stamp is read back and compared whole, so used
    // bytes, start and end must all be as before.
    EXPECT_EQ(limitNow()->stamp, before);
    EXPECT_TRUE(salesOf(QStringLiteral("renew")).isEmpty());
}

} // namespace
} // namespace qm::port_rental_tests
