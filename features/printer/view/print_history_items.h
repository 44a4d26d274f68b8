#pragma once

// The item models and painters of the print history screens: the job list
// and the code list of one job (plan headings and code rows). Rows carry the
// screens' stable keys ("phJob_<id>", "phCode_<code>") under KeyRole.

#include "features/printer/viewmodel/print_history_view_model.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace qm {

class AppLocalizations;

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

// One job row: kind, time and status badge; the plans line; counts, creator
// and reprints. The open job's row is tinted.
class PrintJobRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    PrintJobRowDelegate(PrintHistoryViewModel& vm, bool narrow, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    PrintHistoryViewModel& vm_;
    bool narrow_;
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

// A code row: the box, the code in a fixed-width face and its tag; grey when
// it cannot be ticked.
class HistoryCodeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    HistoryCodeDelegate(PrintHistoryViewModel& vm, bool narrow, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    PrintHistoryViewModel& vm_;
    bool narrow_;
};

} // namespace qm
