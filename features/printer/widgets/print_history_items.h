#pragma once

// The item models and painters of the print history screens: the job list
// and the code list of one job (plan headings and code rows). Rows carry the
// screens' stable keys ("phJob_<id>", "phCode_<code>") under KeyRole. Also
// the parts both screens build alike: the filter chips and the code list's taps.

#include "features/printer/viewmodel/print_history_view_model.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QMargins>
#include <QColor>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace qm {

class AppLocalizations;
class HistoryCodeListModel;
class PrintJobDetailLines;
class PrintJobListModel;

namespace print_history_items {
inline constexpr int KeyRole = Qt::UserRole + 1;
inline constexpr int HeadingRole = Qt::UserRole + 2;
inline constexpr int PositionRole = Qt::UserRole + 3;
// The colours of a status badge.
QColor statusColor(PrintJobStatus status);
// "Reprinted 2×" when the job has reprints, else empty.
QString reprintedText(const AppLocalizations& l10n, const PrintJob& job);
// A job's third line: sent " / " codes, then the creator, the reprints and,
// on the narrow screens, the mark of a run started from the history.
QString countsLine(const AppLocalizations& l10n, const PrintJob& job, bool narrow);
// The filter chips in their order.
inline constexpr PrintHistoryFilter kFilterChips[] = {PrintHistoryFilter::all, PrintHistoryFilter::problems,
                                                      PrintHistoryFilter::pos, PrintHistoryFilter::pdf};
// The filter chips ("phFilter_<filter>", checkable, in kFilterChips' order)
// in a row; a click gives `choose` the chip's filter.
QWidget* filterChipRow(const AppLocalizations& l10n, const QMargins& margins, QObject* context,
                       const std::function<void(PrintHistoryFilter)>& choose, QList<QPushButton*>* chips);
// "phReadFailed": the red line of a history that could not be read.
QLabel* readFailedLine(const AppLocalizations& l10n, const QMargins& margins);
// "phEmpty": the muted, centred line of an empty history.
QLabel* emptyLine();
// "phJobs": the job list over `model`, painted as on the narrow screens or the desktop panel.
QListView* jobListView(PrintHistoryViewModel& vm, QAbstractItemModel* model, bool narrow);
// "phLoadMore": reads the next page of the history.
QPushButton* loadMoreButton(const AppLocalizations& l10n, PrintHistoryViewModel& vm);
// "Print again?" before codes that were printed already: yes, no, or none when closed. The desktop
// panel's dialog has a title line, a fixed width and "Print anyway" as its default.
QCoro::Task<std::optional<bool>> askReprint(QWidget* context, int count, bool narrow);
// The job list page's parts both screens keep.
struct ListParts {
    QList<QPushButton*> chips;
    QLabel* readFailed = nullptr;
    QLabel* emptyText = nullptr;
    QListView* jobs = nullptr;
    PrintJobListModel* jobModel = nullptr;
    QPushButton* loadMore = nullptr;
};
// The job page's parts both screens keep.
struct DetailParts {
    std::unique_ptr<PrintJobDetailLines> lines;
    QListView* codes = nullptr;
    HistoryCodeListModel* codeModel = nullptr;
    QPushButton* printPos = nullptr;
    QPushButton* savePdf = nullptr;
};
} // namespace print_history_items

// The visible jobs of the view model, newest first.
class PrintJobListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PrintJobListModel(PrintHistoryViewModel& vm, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const PrintJob& job(int row) const { return jobs_.at(row); }
    int rowOf(const QString& key) const;
    // Reads the view model's visible jobs again.
    void reload();

private:
    PrintHistoryViewModel& vm_;
    QList<PrintJob> jobs_;
};

// The open job's codes, plan by plan: a heading row per plan with codes,
// then one checkable row per code.
class HistoryCodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit HistoryCodeListModel(PrintHistoryViewModel& vm, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    int rowOf(const QString& key) const;
    // Flips a code row's tick (a tap on the row).
    void toggle(int row);
    void reload();
    // Shows codes only while the view model's open job has this id.
    void showOnlyJob(std::optional<QString> jobId) { onlyJob_ = std::move(jobId); }

private:
    struct Row {
        QString heading;
        qsizetype position = -1; // a code row's position in the job, -1 for a heading
    };
    const HistoryCode* codeAt(int row) const;
    PrintHistoryViewModel& vm_;
    QList<Row> rows_;
    std::optional<QString> onlyJob_;
};

// The rows of both lists, by the model of the index. A job row: kind, time
// and status badge; the plans line; counts, creator and reprints; the open
// job's row tinted. A code row: the box, the code in a fixed-width face and
// its tag, grey when it cannot be ticked; a plan heading in bold.
class PrintHistoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    PrintHistoryRowDelegate(PrintHistoryViewModel& vm, bool narrow, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintJob(QPainter* painter, const QStyleOptionViewItem& option, const PrintJob& job) const;
    void paintCode(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    PrintHistoryViewModel& vm_;
    bool narrow_;
};

// A job's status as a coloured badge ("phStatusChip"): green for done, orange
// for partial, red for failed; its "status" property is the status's label.
class PrintJobStatusChip : public QWidget {
public:
    explicit PrintJobStatusChip(QWidget* parent = nullptr);
    void setStatus(const QString& label, PrintJobStatus status);
    const QColor& colour() const { return colour_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    QColor colour_;
};

// The lines above a job's codes on both screens, added to a layout in this
// order: the header ("phDetailHeader"), the error ("phDetailError"), the
// checking line, the unchecked state ("phStateUnchecked"), the plan note
// ("phPlanBlocked") and the select-all row ("phSelectAll", "phSelectedCount").
// The desktop look names the job's kind, time and printer in the header, keeps
// the error to two lines with the whole text as its tip, and tones the state
// and plan lines; the narrow page has the kind and time in its title.
class PrintJobDetailLines {
public:
    enum class Look { narrow, desktop };
    // `spinner` turns in the checking line.
    PrintJobDetailLines(const AppLocalizations& l10n, Look look, PrintHistoryViewModel& vm, QWidget* spinner,
                        QVBoxLayout* into);
    // Shows `job` (none: the header and error keep the last job's). `ownLines`:
    // the view model's check and plan state are the shown job's; `ownTicks`:
    // its ticks are. Gives the number of ticked codes shown.
    int render(const AppLocalizations& l10n, const PrintJob* job, bool ownLines, bool ownTicks);

private:
    Look look_;
    PrintHistoryViewModel& vm_;
    QLabel* header_ = nullptr;
    // The desktop header's kind and time, and its status badge.
    QLabel* lead_ = nullptr;
    PrintJobStatusChip* chip_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* checking_ = nullptr;
    QLabel* stateUnchecked_ = nullptr;
    QLabel* planBlocked_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    QLabel* selectedCount_ = nullptr;
};

// Row taps on a code list flip the tick (the box itself is part of the row).
class HistoryCodeTapToggle : public QObject {
public:
    HistoryCodeTapToggle(QListView* view, HistoryCodeListModel* model);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListView* view_;
    HistoryCodeListModel* model_;
};

} // namespace qm
