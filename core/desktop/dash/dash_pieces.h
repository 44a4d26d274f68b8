#pragma once

// The dashboard's display pieces: figure tile, panel card, label/value field,
// utilisation meter, horizontal bar chart, empty state and list row. They
// hold no state of their own beyond what they are given.

#include "core/desktop/dash/dash_format.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace qm {

QColor dashToneStrong(DashTone tone);
QColor dashToneTrack(DashTone tone);

// One line of plain text cut with an ellipsis; the whole text in "fullText".
class DashLine : public QLabel {
    Q_OBJECT
public:
    explicit DashLine(const QString& text = QString(), QWidget* parent = nullptr);
    void setLine(const QString& text);
    QString line() const { return full_; }
    // As wide as the whole text; it may shrink to nothing, cut.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void elide();
    QString full_;
};

// A card with a title, an optional subtitle, an optional trailing button and
// a body under a thin divider.
class DashPanel : public QFrame {
    Q_OBJECT
public:
    explicit DashPanel(const QString& title, QWidget* parent = nullptr);
    void setSubtitle(const std::optional<QString>& subtitle);
    std::optional<QString> subtitle() const;
    void setTrailing(QWidget* button);
    // Replaces the body (the old one is deleted).
    void setBody(QWidget* body);
    QWidget* body() const { return body_; }
    QString title() const;

private:
    DashLine* title_;
    DashLine* subtitle_;
    QHBoxLayout* head_;
    QVBoxLayout* column_;
    QWidget* trailing_ = nullptr;
    QWidget* body_ = nullptr;
};

// A label column of a fixed width, then a selectable one-line value.
class DashField : public QWidget {
    Q_OBJECT
public:
    DashField(const QString& label, const QString& value, int labelWidth, QWidget* parent = nullptr);
    QString value() const;

private:
    QLabel* value_;
};

// Label and value over a 6-pixel track filled over the fraction.
class DashMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTrackHeight = 6;
    DashMeter(const QString& label, const QString& valueText, std::optional<double> fraction, DashTone tone,
              QWidget* parent = nullptr);
    QString valueText() const { return value_->text(); }
    std::optional<double> fraction() const { return fraction_; }
    DashTone tone() const { return tone_; }
    // The track's rectangle in the meter.
    QRect trackRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* value_;
    std::optional<double> fraction_;
    DashTone tone_;
};

struct DashBar {
    QString label;
    qint64 value = 0;
    QString valueText;
    DashTone tone = DashTone::normal;
};

// One row per bar, 8 apart: label column, bar, value text. Bars are 14 high,
// scaled to the largest value, at least 3 long when their value is above 0.
class DashBarChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 14;
    static constexpr int kRowGap = 8;
    static constexpr int kMinBar = 3;
    DashBarChart(QList<DashBar> bars, int labelWidth, std::optional<int> maxBars, QWidget* parent = nullptr);
    // The bars drawn (after the limit).
    const QList<DashBar>& shownBars() const { return bars_; }
    // Where the bar of row `i` may run, and its length there.
    QRect barArea(int i) const;
    int barLength(int i) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int rowHeight() const;
    int valueWidth() const;
    QList<DashBar> bars_;
    int labelWidth_;
    qint64 scale_ = 0;
};

// A centred message, with its icon only when there are 72 pixels of height.
class DashEmpty : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconMinHeight = 72;
    explicit DashEmpty(const QString& message, const QString& icon = QString(), QColor iconColour = QColor(),
                       QWidget* parent = nullptr);
    QString message() const { return message_->text(); }
    bool iconShown() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* icon_ = nullptr;
    QLabel* message_;
};

// One list row: icon, title over subtitle, trailing figure.
struct DashRowSpec {
    QString title;
    std::optional<QString> subtitle;
    std::optional<QString> trailing;
    QString icon;
    DashTone tone = DashTone::normal;
    bool selectable = false;
};
class DashListRow : public QWidget {
    Q_OBJECT
public:
    explicit DashListRow(const DashRowSpec& spec, QWidget* parent = nullptr);
    const DashRowSpec& spec() const { return spec_; }

private:
    DashRowSpec spec_;
};
// Rows under each other, divided by thin lines, in a scrolling box.
QWidget* dashList(const QList<DashRowSpec>& rows);

// A figure tile: tone-coloured icon, label, value, subtitle, busy spinner.
class DashStatTile : public QFrame {
    Q_OBJECT
public:
    struct Spec {
        QString icon;
        QString label;
        QString value;
        QString subtitle;
        DashTone tone = DashTone::normal;
        bool busy = false;
        bool failed = false; // the subtitle is the failure of its read
    };
    explicit DashStatTile(const Spec& spec, QWidget* parent = nullptr);
    const Spec& spec() const { return spec_; }

private:
    Spec spec_;
};

// Children in rows of `columns` equal cells, 16 apart, each row `rowHeight` high.
QWidget* dashGrid(const QList<QWidget*>& children, int columns, int rowHeight);
// Children side by side in equal cells, 16 apart.
QWidget* dashFillRow(const QList<QWidget*>& children);

} // namespace qm
