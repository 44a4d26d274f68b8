#pragma once

// The narrow (phone-style) print history: a page listing the jobs and a page
// for one job, printing again on the Bluetooth slip printer or as a PDF card
// sheet, with results in snack bars. Pages are pushed on a page stack.

#include <QCoroTask>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "features/printer/api/print_job.h"
#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/widgets/print_history_items.h"

class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace qm {

class PrinterViewModel;

struct PrintHistoryNarrowDeps : PrintHistoryScreenDeps {
    PrinterViewModel* printer = nullptr;
    // Asks before codes printed before are printed again (the dialog when unset).
    std::function<QCoro::Task<std::optional<bool>>(QWidget*, int)> confirmReprint;
};

// The page stack of the narrow screens.
class NarrowPageStack : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;
    void push(QWidget* page);
    // Removes the top page (the first page stays).
    void pop();
};

// The reprint confirmation: yes, no, or none when dismissed.
QCoro::Task<std::optional<bool>> showReprintConfirm(QWidget* context, int count);

class PrintHistoryView : public QWidget {
    Q_OBJECT
public:
    PrintHistoryView(PrintHistoryNarrowDeps deps, NarrowPageStack* stack, QWidget* parent = nullptr);

    // Pushes the list page on the page stack the context belongs to (a window
    // of its own when there is none); completes when the page is closed.
    static QCoro::Task<> open(QWidget* context, PrintHistoryNarrowDeps deps);

    QCoro::Task<> load();
    void openRow(int row);
    QListView* jobList() const { return list_.jobs; }
    PrintJobListModel* jobModel() const { return list_.jobModel; }

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    PrintHistoryNarrowDeps deps_;
    QPointer<NarrowPageStack> stack_;
    bool loaded_ = false;
    QToolButton* refresh_ = nullptr;
    print_history_items::ListParts list_;
    QProgressBar* spinner_ = nullptr;
};

class PrintJobDetailView : public QWidget {
    Q_OBJECT
public:
    PrintJobDetailView(PrintHistoryNarrowDeps deps, PrintJob job, NarrowPageStack* stack, QWidget* parent = nullptr);
    ~PrintJobDetailView() override;

    QCoro::Task<> printPos();
    QCoro::Task<> savePdf();
    HistoryCodeListModel* codeModel() const { return detail_.codeModel; }
    QListView* codeList() const { return detail_.codes; }
    // The job shown: the view model's copy when it is this job, else this page's.
    const PrintJob& shownJob() const;
    bool showsViewModelsJob() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<std::optional<bool>> askReprint(int already);
    void render();

    PrintHistoryNarrowDeps deps_;
    PrintJob job_;
    QPointer<NarrowPageStack> stack_;
    bool opened_ = false;
    QLabel* title_ = nullptr;
    print_history_items::DetailParts detail_;
    QProgressBar* busy_ = nullptr;
};

} // namespace qm
