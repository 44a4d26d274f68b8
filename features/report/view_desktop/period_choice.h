#pragma once

// What My Sales and the reports page share about their period: the chosen day
// or range, the day and range pickers, and the content put in place after a load
// (and the busy page the resellers page shows too).

#include <QDate>
#include <QString>

#include <algorithm>
#include <optional>
#include <utility>

class QMenu;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace qm {

// One day, or a range of days (first <= last).
struct PeriodChoice {
    QDate day = QDate::currentDate();
    std::optional<std::pair<QDate, QDate>> range;

    void chooseDay(const QDate& d) {
        day = d;
        range.reset();
    }
    // The two dates in either order.
    void chooseRange(const QDate& start, const QDate& end) {
        range = std::pair(std::min(start, end), std::max(start, end));
    }
    QDate first() const { return range ? range->first : day; }
    QDate last() const { return range ? range->second : day; }
};

// The earliest and latest date a picker offers.
using DateLimits = std::pair<QDate, QDate>;

// A calendar with OK and Cancel; the chosen day, none when cancelled.
// `objectName` names the dialog when not empty.
std::optional<QDate> askDay(QWidget* parent, const QString& objectName, const DateLimits& limits,
                            const QDate& selected);
// Two date fields with OK and Cancel, shown in `displayFormat` when not empty;
// the two dates as entered, none when cancelled.
std::optional<std::pair<QDate, QDate>> askRange(QWidget* parent, const QString& objectName, const DateLimits& limits,
                                                const QDate& from, const QDate& to, const QString& displayFormat);

// The period button: a calendar icon and the label the screen gives it with
// its own drop-down mark; a click opens `menu` (named `menuName`) under it.
// The button draws no menu arrow of its own beside that mark.
QMenu* periodMenuOf(QToolButton* button, const QString& menuName);

// Drops what `layout` holds and puts `content` there, stretched.
void replaceContent(QVBoxLayout* layout, QWidget* content);

// The page shown while a load runs: a busy bar named `barName`, centred.
QWidget* loadingPage(const QString& barName);

} // namespace qm
