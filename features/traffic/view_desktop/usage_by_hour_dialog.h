#pragma once

// "Usage by time of day": the hours of the shop day at which the router's
// users download and upload, with the peak hours, the parts of the day and a
// chart of the 24 hours.

#include "features/traffic/model/usage_by_hour.h"

#include <QCoroTask>
#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace qm {

class AppLocalizations;
class UsageByHourViewModel;

// "12 AM" … "11 PM"; in Myanmar the part of the day and the hour in Myanmar digits.
QString hourLabel(int hour, const QString& localeName);
// "10 PM – 1 AM".
QString hourSpanLabel(int first, int hours, const QString& localeName);
QString peakSpanLabel(const PeakSpan& span, const QString& localeName);
QStringList hourAxisLabels(const AppLocalizations& l10n);
QString hourSlotLine(const AppLocalizations& l10n, const HourSlot& slot);
QString dayPartLabel(const AppLocalizations& l10n, DayPart part);
QString dayPartHours(const AppLocalizations& l10n, DayPart part);
std::optional<QString> usageByHourDaysLine(const AppLocalizations& l10n, const UsageByHour& usage);

// The 24-hour bar chart.
class UsageByHourChart final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 200;
    static constexpr int kAxisWidth = 60;
    static constexpr int kLabelBand = 18;

    UsageByHourChart(UsageByHour usage, QStringList axisLabels, std::optional<int> selected,
                     std::function<void(std::optional<int>)> onSelect, QWidget* parent = nullptr);
    // The hour under x for a chart `width` wide.
    static int indexAt(double x, double width);
    // Axis labels every 3, 6 or 12 hours so that they never touch.
    static int labelEvery(double widestLabel, double slotWidth);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    UsageByHour usage_;
    QStringList axisLabels_;
    std::optional<int> selected_;
    std::function<void(std::optional<int>)> onSelect_;
};

class UsageByHourDialog final : public QDialog {
    Q_OBJECT
public:
    UsageByHourDialog(UsageByHourViewModel& viewModel, QString periodLabel, QWidget* parent = nullptr);
    std::optional<int> selected() const { return selected_; }

private:
    void rebuild();
    void select(std::optional<int> hour);

    UsageByHourViewModel& vm_;
    QString periodLabel_;
    std::optional<int> selected_;
    QVBoxLayout* column_ = nullptr;
    QWidget* head_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

// Opens the view model, shows the dialog until it is closed, then closes the view model.
QCoro::Task<> showUsageByHourDialog(QWidget* context, QString periodLabel, UsageByHourViewModel* viewModel);

} // namespace qm
