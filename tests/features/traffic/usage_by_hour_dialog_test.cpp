// "Usage by time of day": the hour labels, the chart's hit testing and label
// spacing, and the dialog's sections for one day, 45 days and too few hours.
#include "core/desktop/theme/desktop_theme.h"
#include "core/services/prefs/preferences_store.h"
#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_service.h"
#include "features/traffic/view_desktop/usage_by_hour_dialog.h"
#include "features/traffic/viewmodel/usage_by_hour_view_model.h"
#include "l10n/app_localizations.h"
#include "tests/support/app_look.h"
#include "tests/support/click_beside.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace qm::usage_by_hour_dialog_tests {
namespace {

TEST(HourLabels, EnglishAndMyanmar) {
    struct Case {
        int hour;
        const char* en;
        const char* my;
    };
    for (const Case& c : std::vector<Case>{{0, "12 AM", "ည ၁၂"},
                                           {12, "12 PM", "နေ့လယ် ၁၂"},
                                           {23, "11 PM", "ည ၁၁"},
                                           {25, "1 AM", "မနက် ၁"},
                                           {18, "6 PM", "ညနေ ၆"},
                                           {19, "7 PM", "ည ၇"},
                                           {15, "3 PM", "နေ့လယ် ၃"}}) {
        EXPECT_EQ(hourLabel(c.hour, QStringLiteral("en")), c.en) << c.hour;
        EXPECT_EQ(hourLabel(c.hour, QStringLiteral("my")), QString::fromUtf8(c.my)) << c.hour;
    }
    EXPECT_EQ(hourSpanLabel(22, 3, QStringLiteral("en")), "10 PM – 1 AM");
}

TEST(HourChart, HitTestingAndLabelSpacing) {
    EXPECT_EQ(UsageByHourChart::indexAt(10, 540), 0) << "over the byte labels";
    EXPECT_EQ(UsageByHourChart::indexAt(540, 540), 23) << "the right edge";
    EXPECT_EQ(UsageByHourChart::indexAt(60 + 20 * 5 + 1, 540), 5);
    EXPECT_EQ(UsageByHourChart::indexAt(30, 50), 0) << "no room for slots";
    EXPECT_EQ(UsageByHourChart::labelEvery(30, 20), 3);
    EXPECT_EQ(UsageByHourChart::labelEvery(30, 10), 6);
    EXPECT_EQ(UsageByHourChart::labelEvery(30, 5), 12);
}

class TimeOfDayDialog : public ::testing::Test {
protected:
    // 12:00 shop time on 1 April 2026.
    FakeClock clock{QDateTime(QDate(2026, 4, 1), QTime(5, 30), QTimeZone::utc())};
    cloud::InMemoryCloud cloud{clock};
    cloud::InMemoryDocumentStore& store = cloud.memoryDocuments();
    TrafficService service{store};
    QTemporaryDir dir;
    PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    PrefsTrafficHourlyCache cache{prefs};
    UsageByHourViewModel vm{
        [this](QString id, QString from, QString to, int limit) { return service.hours(id, from, to, limit); }, cache,
        clock};
    std::unique_ptr<UsageByHourDialog> dialog;

    void hour(const QString& key, qint64 rx) {
        store.serverSet(TrafficService::hourlyRef(QStringLiteral("r1")) + QLatin1Char('/') + key,
                        {{"hour", key}, {"rx", rx}, {"tx", 1}, {"span_s", 3600}, {"samples", 12}});
    }
    void show(const QStringList& days) {
        TrafficCursor c;
        c.sampledAt = clock.now();
        test::run(vm.load(c, days, QStringLiteral("r1")));
        dialog = std::make_unique<UsageByHourDialog>(vm, QStringLiteral("Mar 2026"));
        dialog->show();
        test::drainEvents();
    }
    bool shown(const char* key) const {
        auto* w = dialog->findChild<QWidget*>(QString::fromLatin1(key));
        return w && w->isVisibleTo(dialog.get());
    }
    QString text(const QString& key) const {
        auto* l = dialog->findChild<QLabel*>(key);
        return l && l->isVisibleTo(dialog.get()) ? l->text() : QString();
    }
};

TEST_F(TimeOfDayDialog, OneDayHasNoDaysLineAndNoModeSwitch) {
    const QString day = QStringLiteral("2026-03-31");
    for (int h = 0; h < 24; ++h) hour(hourRowKey(day, h), h == 20 ? 5000 : 100);
    show({day});
    EXPECT_EQ(text(QStringLiteral("timeOfDayPeriod")), "Mar 2026");
    EXPECT_FALSE(shown("timeOfDayDays"));
    EXPECT_FALSE(shown("timeOfDayMode"));
    EXPECT_EQ(text(QStringLiteral("timeOfDayPeak")).left(13), "8 PM – 9 PM ·");
    EXPECT_TRUE(shown("timeOfDayChart"));
    EXPECT_TRUE(shown("timeOfDayPart_evening"));
    EXPECT_EQ(text(QStringLiteral("timeOfDayPart_night_hours")), "12 AM – 6 AM");
}

TEST_F(TimeOfDayDialog, FortyFiveDaysShowTheLast31AndTheModeSwitch) {
    const QStringList days = trafficDayKeysBetween(QDate(2026, 2, 16), QDate(2026, 4, 1));
    ASSERT_EQ(days.size(), 45);
    for (const QString& d : days.mid(14, 30))
        for (int h = 0; h < 24; ++h) hour(hourRowKey(d, h), 100);
    show(days);
    EXPECT_EQ(text(QStringLiteral("timeOfDayTruncated")), "Showing the last 31 days");
    EXPECT_TRUE(text(QStringLiteral("timeOfDayDays")).startsWith(QStringLiteral("Average of ")));
    ASSERT_TRUE(shown("timeOfDayMode"));
    auto* total = dialog->findChild<QPushButton*>(QStringLiteral("timeOfDayModeTotal"));
    EXPECT_FALSE(total->isChecked());
    total->click();
    test::drainEvents();
    EXPECT_EQ(vm.mode(), UsageByHourMode::total);
    EXPECT_TRUE(text(QStringLiteral("timeOfDayDays")).startsWith(QStringLiteral("Total of ")));
}

// A rebuild (another mode, a pointed hour, a new reading) keeps the reader's
// place in the body and the keyboard focus on the control they used.
TEST_F(TimeOfDayDialog, ARebuildKeepsThePlaceAndTheFocus) {
    const QStringList days = trafficDayKeysBetween(QDate(2026, 3, 1), QDate(2026, 3, 31));
    for (const QString& d : days)
        for (int h = 0; h < 24; ++h) hour(hourRowKey(d, h), 100 + h);
    show(days);
    dialog->resize(dialog->width(), 320);
    QApplication::setActiveWindow(dialog.get());
    test::drainEvents();
    auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("timeOfDayScroll"));
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 40) << "the body scrolls at this height";
    bar->setValue(bar->maximum() - 10);
    const int place = bar->value();
    const std::function<void()> rebuilds[] = {
        [&] { dialog->findChild<QPushButton*>(QStringLiteral("timeOfDayModeTotal"))->click(); },
        [&] { vm.setMode(UsageByHourMode::average); },
    };
    for (const auto& rebuild : rebuilds) {
        auto* total = dialog->findChild<QPushButton*>(QStringLiteral("timeOfDayModeTotal"));
        ASSERT_TRUE(total);
        total->setFocus();
        rebuild();
        test::drainEvents();
        auto* now = dialog->findChild<QScrollArea*>(QStringLiteral("timeOfDayScroll"));
        ASSERT_TRUE(now);
        EXPECT_EQ(now->verticalScrollBar()->value(), place);
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus && focus->objectName() == QStringLiteral("timeOfDayModeTotal") && focus != total)
            << "the new mode button has the focus";
    }
}

// A click beside the dialog closes it, and the view model is closed after it.
TEST_F(TimeOfDayDialog, AClickBesideClosesItAndTheViewModel) {
    const QString day = QStringLiteral("2026-03-31");
    for (int h = 0; h < 24; ++h) hour(hourRowKey(day, h), 100);
    TrafficCursor c;
    c.sampledAt = clock.now();
    test::run(vm.load(c, {day}, QStringLiteral("r1")));
    QWidget window;
    window.resize(1000, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool openWhileShown = false;
    const test::ClickBeside seen = test::clickBeside(&window, QStringLiteral("timeOfDayDialog"), [&] {
        return [](QWidget* over, UsageByHourViewModel* model, bool* open) -> QCoro::Task<bool> {
            QCoro::Task<> showing = showUsageByHourDialog(over, QStringLiteral("Mar 2026"), model);
            *open = model->isOpen();
            co_await std::move(showing);
            co_return false;
        }(&window, &vm, &openWhileShown);
    });
    ASSERT_TRUE(seen.opened);
    EXPECT_TRUE(openWhileShown);
    EXPECT_TRUE(seen.stayedOnItsOwnClick);
    EXPECT_TRUE(seen.closedBeside);
    EXPECT_FALSE(vm.isOpen());
}

// The share of a button's pixels that are dark: a filled segment is mostly dark.
int darkPercent(QPushButton* b) {
    const QImage image = b->grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 110) ++dark;
    return dark * 100 / std::max(1, image.width() * image.height());
}

TEST_F(TimeOfDayDialog, OnlyTheChosenModeSegmentIsFilledUnderTheAppsLook) {
    const test::AppLook look;
    const QStringList days = trafficDayKeysBetween(QDate(2026, 3, 25), QDate(2026, 3, 31));
    for (const QString& d : days)
        for (int h = 0; h < 24; ++h) hour(hourRowKey(d, h), 100);
    show(days);
    for (const UsageByHourMode chosen : {UsageByHourMode::average, UsageByHourMode::total}) {
        const bool average = chosen == UsageByHourMode::average;
        SCOPED_TRACE(average ? "average" : "total");
        auto* pick = dialog->findChild<QPushButton*>(average ? QStringLiteral("timeOfDayModeAverage")
                                                             : QStringLiteral("timeOfDayModeTotal"));
        ASSERT_NE(pick, nullptr);
        pick->click();
        test::drainEvents();
        ASSERT_EQ(vm.mode(), chosen);
        auto* on = dialog->findChild<QPushButton*>(average ? QStringLiteral("timeOfDayModeAverage")
                                                           : QStringLiteral("timeOfDayModeTotal"));
        auto* off = dialog->findChild<QPushButton*>(average ? QStringLiteral("timeOfDayModeTotal")
                                                            : QStringLiteral("timeOfDayModeAverage"));
        ASSERT_TRUE(on && off);
        EXPECT_TRUE(on->isChecked());
        EXPECT_FALSE(off->isChecked());
        EXPECT_GT(darkPercent(on), 60) << "the chosen segment is filled";
        EXPECT_LT(darkPercent(off), 40) << "the other is plain";
    }
    dialog.reset();
}

TEST_F(TimeOfDayDialog, ElevenHoursAreNotEnough) {
    const QString day = QStringLiteral("2026-03-31");
    for (int h = 0; h < 11; ++h) hour(hourRowKey(day, h), 100);
    show({day});
    EXPECT_EQ(text(QStringLiteral("timeOfDayNotEnough")), "Not enough hours recorded");
    EXPECT_FALSE(shown("timeOfDayPart_night"));
    EXPECT_TRUE(shown("timeOfDayChart")) << "the chart still shows every hour";
}

TEST(HourSlotLines, EachState) {
    const AppLocalizations& en = AppLocalizations::lookup(QStringLiteral("en"));
    EXPECT_EQ(hourSlotLine(en, HourSlot{3, HourSlotState::recorded, 1000, 500}),
              "3 AM – 4 AM · 1.5 kB (↓ 1.0 kB · ↑ 500 B)");
    EXPECT_EQ(hourSlotLine(en, HourSlot{3, HourSlotState::inProgress, 0, 0}), "3 AM – 4 AM · In progress");
    EXPECT_EQ(hourSlotLine(en, HourSlot{3, HourSlotState::upcoming, 0, 0}), "3 AM – 4 AM · —");
    UsageByHour u;
    u.dayCount = 5;
    u.recordedDays = 1;
    EXPECT_EQ(usageByHourDaysLine(en, u), QStringLiteral("Average of 1 day"));
    u.recordedDays = 0;
    EXPECT_EQ(usageByHourDaysLine(en, u), QStringLiteral("Average of 0 days"));
    u.dayCount = 1;
    EXPECT_FALSE(usageByHourDaysLine(en, u));
}

} // namespace
} // namespace qm::usage_by_hour_dialog_tests
