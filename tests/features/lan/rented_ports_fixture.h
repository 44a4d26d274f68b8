#pragma once

// The Rented ports view model over LAN Management on the simulated VLAN
// layout, with a sale recorder whose cloud steps and push are counted here.

#include "core/services/sales/sales_port.h"
#include "features/lan/service/rental_sale_recorder.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "tests/features/lan/lan_sim_fixture.h"
#include "tests/support/recording_sales.h"
#include "tests/support/task_outcome.h"

#include <QRegularExpression>

namespace qm::rented_ports_test {

class RentedPortsSim : public lan_sim::LanSim {
protected:
    void SetUp() override {
        LanSim::SetUp();
        auto recorder = std::make_shared<FirestoreRentalSaleRecorder>(sales, clock);
        recorder->push = [this](std::shared_ptr<CommandExecutorService>, QString batchId,
                                QString code) -> QCoro::Task<ExtensionSale> {
            pushes << batchId + QLatin1Char(' ') + code;
            co_return pushAnswer;
        };
        recorder_ = recorder;
    }
    void TearDown() override {
        // Work still talking to the router holds the channel, and the channel
        // the fixture's clock: let it end before the fixture goes. The view
        // models keep the handles they read with, so they go first.
        rp.reset();
        vm.reset();
        EXPECT_TRUE(test::spinUntil([this] { return !ch || ch.use_count() <= 1; }, std::chrono::seconds(20)))
            << "work still running at the end of the test";
        LanSim::TearDown();
    }

    // LAN Management after its first read, and the view model over it.
    RentedPortsViewModel& rented() {
        LanManagementViewModel& lan = model();
        RentedPortsDeps deps;
        deps.clock = &clock;
        deps.bind = [this] { return handle(); };
        deps.shopId = [] { return QStringLiteral("S"); };
        deps.can = [this](ShopPermission) { return admin; };
        deps.saleRecorder = recorder_;
        rp = std::make_unique<RentedPortsViewModel>(std::move(deps), lan);
        return *rp;
    }
    void load() { test::run(rp->load()); }
    std::optional<QString> go(QCoro::Task<std::optional<QString>> task) { return test::run(std::move(task)); }

    // The non-read sentences since the last clearReceived.
    QStringList writes() const {
        QStringList out;
        for (const sim::SimReceived& r : server->received()) {
            const QString command = r.words.value(0);
            if (!command.endsWith(QLatin1String("/print"))) out << command;
        }
        return out;
    }
    // The state rule of a port's limit on the router.
    sim::SimItem stateRule(const QString& port) const {
        const QString head = QStringLiteral("QM port limit vlan_rent_") + port + QStringLiteral(" [qm-pl-v1]");
        for (const sim::SimItem& row : router.items(QStringLiteral("/ip/firewall/filter")))
            if (row.value(QStringLiteral("comment")).startsWith(head)) return row;
        return {};
    }
    // Rewrites a part of the state rule's comment as a shop's older version might have left it.
    void editStamp(const QString& port, const QRegularExpression& from, const QString& to) {
        const sim::SimItem row = stateRule(port);
        QString comment = row.value(QStringLiteral("comment"));
        comment.replace(from, to);
        router.updateItem(QStringLiteral("/ip/firewall/filter"), row.value(QStringLiteral(".id")),
                          {{QStringLiteral("comment"), comment}});
    }
    static RentLimitInput fiveGbTwoDays() { return rental_sim::fiveGbTwoDays(); }

    test::RecordingSales sales;
    std::shared_ptr<const FirestoreRentalSaleRecorder> recorder_;
    QStringList pushes;
    ExtensionSale pushAnswer = ExtensionSale::recorded();
    std::unique_ptr<RentedPortsViewModel> rp;
};

} // namespace qm::rented_ports_test
