#pragma once

// A simulated router whose clock runs on the fixture's fake clock, with
// vouchers that carry end and e-mail stamps, for the clock change tests.

#include "core/scripts/voucher_marker.h"
#include "core/utils/shop_time.h"
#include "core/vouchers/voucher_stamps.h"
#include "tests/support/task_outcome.h"
#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_clock.h"

#include <QMap>

namespace qm::test {

class ClockSimFixture : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        simClock = &sim::SimClock::run(*server);
        simClock->setZone(QStringLiteral("Asia/Yangon"));
        simClock->setRouterTime(shopNow());
        ch = channel();
    }

    // Waits for a task that runs over real loopback I/O (no fake time passes).
    template <typename T>
    T await(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; })) << "the task did not end";
        if (out->error) ADD_FAILURE() << out->errorText().toStdString();
        return out->value ? std::move(*out->value) : T{};
    }

    QDateTime shopNow() const { return myanmarNow(clock.now()); }
    // The router's wall clock in whole seconds.
    QDateTime routerNow() const {
        const QDateTime t = simClock->routerTime();
        return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()), Qt::UTC);
    }

    static QString voucherEmail(const std::optional<QDateTime>& end) {
        QString e = QStringLiteral("batch_1767225600000");
        if (end) e += QStringLiteral("-e") + emailStampText(*end);
        return e + QLatin1Char('@') + QLatin1String(kVoucherMarkerDomain);
    }

    QString addUser(const QString& name, const QString& comment, const QString& email,
                    const QString& disabled = QStringLiteral("no")) {
        return router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), name},
                                                                   {QStringLiteral("comment"), comment},
                                                                   {QStringLiteral("email"), email},
                                                                   {QStringLiteral("disabled"), disabled}});
    }

    // A voucher with an end `endIn` seconds after the router's time now and an
    // activation an hour before that, with its e-mail expiry alike when asked.
    QString addStamped(const QString& name, qint64 endIn, bool emailToo = false) {
        const QDateTime end = routerNow().addSecs(endIn);
        const QString comment = QStringLiteral("-at:") + etText(end.addSecs(-3600)) + QStringLiteral(" -et:") +
                                etText(end) + QStringLiteral(" -dl:500");
        return addUser(name, comment, voucherEmail(emailToo ? std::optional<QDateTime>(end) : std::nullopt));
    }

    std::optional<QDateTime> field(const QString& name, bool email) const {
        const auto row = router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), name);
        if (!row) return std::nullopt;
        return email ? emailEndOf(row->value(QStringLiteral("email")))
                     : etStampOf(row->value(QStringLiteral("comment")));
    }
    // Seconds from the router's time to the voucher's end stamp (comment, or e-mail).
    std::optional<qint64> leftOf(const QString& name, bool email = false) const {
        const auto end = field(name, email);
        if (!end) return std::nullopt;
        return routerNow().secsTo(*end);
    }

    // Every user's comment and e-mail exactly as stored.
    QMap<QString, QString> userTexts() const {
        QMap<QString, QString> out;
        for (const sim::SimItem& u : router.items(QStringLiteral("/ip/hotspot/user")))
            out.insert(u.value(QStringLiteral("name")),
                       u.value(QStringLiteral("comment")) + QLatin1Char('|') + u.value(QStringLiteral("email")));
        return out;
    }

    // Index of the first sentence received with this command, or -1.
    int firstReceived(const QString& command) const {
        const auto& all = server->received();
        for (int i = 0; i < all.size(); ++i)
            if (!all[i].words.isEmpty() && all[i].words.first() == command) return i;
        return -1;
    }

    sim::SimClock* simClock = nullptr;
    std::unique_ptr<CommandExecutorService> ch;
};

} // namespace qm::test
