// The plan limit pickers, offscreen.
#include "features/plans/api/plan_limit_summaries.h"
#include "features/plans/api/plan_limit_pickers.h"
#include "l10n/app_localizations.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace plan_pickers_test {

using namespace qm;

QLineEdit* fieldOf(QWidget* dialog, const char* row) {
    return dialog->findChild<QLineEdit*>(QString::fromLatin1(row) + QStringLiteral("Field"));
}
QComboBox* unitOf(QWidget* dialog, const char* id) { return dialog->findChild<QComboBox*>(QString::fromLatin1(id)); }
QPushButton* done(QWidget* dialog, const char* id) { return dialog->findChild<QPushButton*>(QString::fromLatin1(id)); }

// The error lines shown in a dialog.
QStringList problems(QWidget* dialog) {
    QStringList out;
    for (QLabel* l : dialog->findChildren<QLabel*>(QStringLiteral("limitProblem")))
        if (!l->isHidden()) out << l->text();
    return out;
}

TEST(PlanPickers, speedEntriesAreCheckedOnEveryKeystroke) {
    RateLimit current;
    current.rest = QStringLiteral("4M/20M 1M/5M 8/8 8");
    RateLimitDialog d(current, nullptr);
    EXPECT_TRUE(d.valid());
    EXPECT_EQ(unitOf(&d, "speedDownloadUnit")->currentText(), "Mbps");
    struct Case {
        QString text;
        int unit; // kbps, Mbps, MBps, Gbps
        bool valid;
    };
    const Case cases[] = {{"100", 3, true},    {"100.01", 3, false}, {"12500.1", 2, false}, {"12500", 2, true},
                          {"1.2.3", 1, false}, {"0", 1, true},       {"", 1, true},
                          // Past what 64 bits of bits per second hold.
                          {"99999999999999999999", 3, false}};
    for (const Case& c : cases) {
        unitOf(&d, "speedDownloadUnit")->setCurrentIndex(c.unit);
        fieldOf(&d, "speedDownload")->setText(c.text);
        EXPECT_EQ(d.valid(), c.valid) << c.text.toStdString();
        EXPECT_EQ(done(&d, "speedDone")->isEnabled(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(problems(&d), (QStringList{"Enter a number up to 100 Gbps, or leave blank."}));
        }
    }
    // 1500 kbps comes back as 1.5 Mbps; the rest of the text is kept.
    unitOf(&d, "speedDownloadUnit")->setCurrentIndex(0);
    fieldOf(&d, "speedDownload")->setText(QStringLiteral("1500"));
    fieldOf(&d, "speedUpload")->setText(QStringLiteral("0"));
    const RateLimit r = d.value();
    EXPECT_EQ(r.download->label(), "1.5 Mbps");
    EXPECT_EQ(r.encode(), "0/1500k 4M/20M 1M/5M 8/8 8");
    EXPECT_EQ(rateLimitSummary(AppLocalizations::lookup("en"), r), QStringLiteral("↓ 1.5 Mbps  ↑ Unlimited"));
    // Both sides emptied: neither side set.
    fieldOf(&d, "speedDownload")->clear();
    fieldOf(&d, "speedUpload")->clear();
    EXPECT_EQ(rateLimitSummary(AppLocalizations::lookup("en"), d.value()), "Unlimited speed");
}

TEST(PlanPickers, speedFieldsOpenWithTheCurrentSides) {
    const RateLimit current = RateLimit::parse(QStringLiteral("1500k/12M"), 1);
    RateLimitDialog d(current, nullptr);
    EXPECT_EQ(fieldOf(&d, "speedDownload")->text(), "1.5");
    EXPECT_EQ(unitOf(&d, "speedDownloadUnit")->currentText(), "MBps");
    EXPECT_EQ(fieldOf(&d, "speedUpload")->text(), "1.5");
    EXPECT_EQ(unitOf(&d, "speedUploadUnit")->currentText(), "Mbps");
    EXPECT_EQ(d.value(), current);
}

TEST(PlanPickers, dataLimits) {
    struct Open {
        qint64 mb;
        QString text;
        QString unit;
    };
    for (const Open& o : {Open{2048, "2", "GB"}, Open{1100, "1100", "MB"}, Open{1280, "1.25", "GB"},
                          Open{1000, "1000", "MB"}, Open{0, "", "GB"}}) {
        DataLimitDialog d(DataLimit{o.mb}, nullptr);
        EXPECT_EQ(fieldOf(&d, "dataAmount")->text(), o.text) << o.mb;
        EXPECT_EQ(unitOf(&d, "dataUnit")->currentText(), o.unit) << o.mb;
        EXPECT_EQ(d.value().mb, o.mb);
    }
    DataLimitDialog d(DataLimit{}, nullptr);
    fieldOf(&d, "dataAmount")->setText(QStringLiteral("16384"));
    EXPECT_TRUE(d.valid());
    EXPECT_EQ(d.value().mb, 16'777'216);
    fieldOf(&d, "dataAmount")->setText(QStringLiteral("16384.01"));
    EXPECT_FALSE(d.valid());
    EXPECT_FALSE(done(&d, "dataDone")->isEnabled());
    EXPECT_EQ(problems(&d), (QStringList{"Enter a number up to 16 TB, or leave blank for no limit."}));
    fieldOf(&d, "dataAmount")->setText(QStringLiteral("99999999999999999999"));
    EXPECT_FALSE(d.valid()) << "past what 64 bits of megabytes hold";
    EXPECT_EQ(problems(&d), (QStringList{"Enter a number up to 16 TB, or leave blank for no limit."}));
    fieldOf(&d, "dataAmount")->setText(QStringLiteral("1.5"));
    EXPECT_EQ(d.value().mb, 1536);
    unitOf(&d, "dataUnit")->setCurrentIndex(1);
    EXPECT_FALSE(d.valid());
    EXPECT_EQ(problems(&d), (QStringList{"The data limit must be a whole number, or empty for no limit."}));
    fieldOf(&d, "dataAmount")->setText(QStringLiteral("0"));
    EXPECT_TRUE(d.valid());
    EXPECT_EQ(dataLimitSummary(AppLocalizations::lookup("en"), d.value()), "No limit");
}

TEST(PlanPickers, durationsKeepWhatWasNotChanged) {
    const PlanDuration monthAndHalfHour = PlanDuration::fromForm(true, {}, {1, 0, 0, 30});
    DurationDialog d(monthAndHalfHour, false, nullptr);
    EXPECT_EQ(fieldOf(&d, "durationSpan")->text(), "720.5");
    EXPECT_EQ(unitOf(&d, "durationSpanUnit")->currentText(), "Hours");
    EXPECT_EQ(d.value(), monthAndHalfHour);
    EXPECT_EQ(durationSummary(AppLocalizations::lookup("en"), monthAndHalfHour), "720.5 Hours");

    // A fraction shows its breakdown and gives days, hours and minutes.
    fieldOf(&d, "durationSpan")->setText(QStringLiteral("1.5"));
    unitOf(&d, "durationSpanUnit")->setCurrentIndex(2);
    const auto notes = [&] {
        QStringList out;
        for (QLabel* l : d.findChildren<QLabel*>(QStringLiteral("limitNote")))
            if (!l->isHidden()) out << l->text();
        return out;
    };
    EXPECT_EQ(notes(), (QStringList{"1d 12h"}));
    EXPECT_EQ(d.value().span, (DurationSpan{0, 1, 12, 0}));
    // 36 seconds read as nothing: no note and no time limit.
    fieldOf(&d, "durationSpan")->setText(QStringLiteral("0.01"));
    unitOf(&d, "durationSpanUnit")->setCurrentIndex(1);
    EXPECT_TRUE(notes().isEmpty());
    EXPECT_TRUE(d.value().isNone());

    // Uptime with an empty expiry never expires; "No Time Limit" hides both rows and wins over what was typed.
    auto* mode = d.findChild<QComboBox*>(QStringLiteral("durationMode"));
    mode->setCurrentIndex(1);
    fieldOf(&d, "durationSpan")->setText(QStringLiteral("5"));
    const PlanDuration uptime = d.value();
    EXPECT_EQ(uptime.mode, DurationMode::uptime);
    EXPECT_EQ(uptime.span, (DurationSpan{0, 0, 5, 0}));
    EXPECT_TRUE(uptime.expiry.isZero());
    EXPECT_EQ(durationSummary(AppLocalizations::lookup("en"), uptime), QStringLiteral("5 Hours · Uptime Limit"));
    mode->setCurrentIndex(2);
    EXPECT_TRUE(d.findChild<QWidget*>(QStringLiteral("durationSpan"))->isHidden());
    EXPECT_TRUE(d.findChild<QWidget*>(QStringLiteral("durationExpiry"))->isHidden());
    EXPECT_EQ(d.value(), PlanDuration::noLimit());
}

TEST(PlanPickers, lengthOnlyEditsJustTheSpan) {
    DurationDialog none(PlanDuration::noLimit(), true, nullptr);
    EXPECT_EQ(none.findChild<QComboBox*>(QStringLiteral("durationMode")), nullptr);
    EXPECT_TRUE(none.findChild<QWidget*>(QStringLiteral("durationSpan"))->isHidden());
    EXPECT_EQ(none.value(), PlanDuration::noLimit());
    DurationDialog time(PlanDuration::fromForm(true, {}, {0, 3, 0, 0}), true, nullptr);
    fieldOf(&time, "durationSpan")->setText(QStringLiteral("4"));
    EXPECT_EQ(time.value(), PlanDuration::fromForm(true, {}, {0, 4, 0, 0}));
}

template <typename T>
QCoro::Task<bool> gaveValue(QCoro::Task<std::optional<T>> picker) {
    const std::optional<T> value = co_await std::move(picker);
    co_return value.has_value();
}

// A click beside an open picker, or Escape, closes it with no value; a click on it leaves it open.
TEST(PlanPickers, aClickBesideOrEscapeGivesNothing) {
    QWidget window;
    window.resize(800, 700);
    window.show();
    const RateLimit speed;
    const DataLimit data{500};
    const PlanDuration duration = PlanDuration::fromForm(true, {}, {0, 1, 0, 0});
    const std::function<bool()> opens[] = {
        [&] { return test::run(gaveValue(showRateLimitPicker(&window, speed))); },
        [&] { return test::run(gaveValue(showDataLimitPicker(&window, data))); },
        [&] { return test::run(gaveValue(showDurationPicker(&window, duration))); },
    };
    for (const bool outside : {true, false}) {
        for (const auto& open : opens) {
            bool stayedOnClick = false;
            bool closed = false;
            QTimer::singleShot(0, [&] {
                QPointer<QWidget> picker = QApplication::activeModalWidget();
                ASSERT_TRUE(picker);
                QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() / 2, 4));
                stayedOnClick = picker->isVisible();
                if (outside)
                    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(-30, -30));
                else
                    QTest::keyClick(picker, Qt::Key_Escape);
                closed = !picker || !picker->isVisible();
                // One left open would hold the run.
                if (picker && !closed) picker->close();
            });
            EXPECT_FALSE(open());
            EXPECT_TRUE(stayedOnClick);
            EXPECT_TRUE(closed) << (outside ? "click beside" : "Escape");
        }
    }
}

TEST(PlanPickers, summaries) {
    const auto& en = AppLocalizations::lookup("en");
    EXPECT_EQ(durationSummary(en, PlanDuration::fromForm(true, {}, {0, 30, 0, 0})), "30 Days");
    EXPECT_EQ(durationSummary(en, PlanDuration::fromForm(false, {}, {})), "No Time Limit");
    EXPECT_EQ(dataLimitSummary(en, DataLimit{1536}), "1.5 GB");
    EXPECT_EQ(spanBreakdown(DurationSpan{1, 2, 3, 4}), "1mo 2d 3h 4m");
    EXPECT_EQ(planSpanText(90'061), "1d 1h 1m");
    EXPECT_EQ(planSpanText(3'600), "1h");
    EXPECT_EQ(planSpanText(59), "0m");
    const auto& my = AppLocalizations::lookup("my");
    EXPECT_NE(durationSummary(my, PlanDuration::noLimit()), "No Time Limit");
}

} // namespace plan_pickers_test
