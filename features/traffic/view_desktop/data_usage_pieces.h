#pragma once

// The pieces every card of the Data Usage page is built from, and the period
// pickers of its period bar.

#include "features/traffic/model/traffic_usage.h"

#include <QColor>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QWidget;

namespace qm::data_usage_pieces {

// Takes a replaced widget out of the page at once and deletes it later.
void dropLater(QWidget* w);
// A white card with a light border; its layout is a QVBoxLayout.
QFrame* panel(const QString& key, bool padded);
// A pale orange box with a warning icon and the text.
QWidget* warning(const QString& text, const QString& key);
// Rows under one another in a bordered box, a divider between neighbours.
QWidget* rowsBox(const QList<QWidget*>& rows, const QString& key = QString());
// A row of exclusive buttons, only the chosen one filled; `onPick` gets the index.
QWidget* segments(const QString& key, const QStringList& texts, const QStringList& keys, int chosen,
                  const std::function<void(int)>& onPick);

struct FigureRow {
    std::int64_t bytes = 0;
    std::optional<QColor> colour;
    QString key;
    QString label;
    QString share;
    std::optional<double> bar;
    QString barKey;
    QString tip;
    QString tipKey;
};
QWidget* figureRow(const FigureRow& row);
// A centred message line, grey unless a colour is given.
QWidget* cardLine(const QString& key, const QString& text, const std::optional<QColor>& colour = std::nullopt);
// A small busy bar with the grey text beside it.
QWidget* cardSpinner(const QString& key, const QString& text);
// "Efficiency 95%" in the band's colour.
QLabel* efficiencyText(int percent, const QString& key);

} // namespace qm::data_usage_pieces

namespace qm {

// The period pickers; none when closed without a choice. `today` is the shop's date.
QCoro::Task<std::optional<TrafficPeriod>> pickDay(QWidget* context, TrafficPeriod current, QDate today);
QCoro::Task<std::optional<TrafficPeriod>> pickRange(QWidget* context, TrafficPeriod current, QDate today);
QCoro::Task<std::optional<TrafficPeriod>> pickMonth(QWidget* context, TrafficPeriod current, QDate today);
QCoro::Task<std::optional<TrafficPeriod>> pickYear(QWidget* context, TrafficPeriod current, QDate today);

} // namespace qm
