#pragma once

// The desktop panel "Print history": the job list with its filter on the
// left, one job with its codes and the reprint actions on the right. It keeps
// no data of its own: everything lives in the print history view model and
// the POS print queue.

#include "features/printer/viewmodel/print_history_view_model.h"
#include "features/printer/widgets/print_history_items.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QComboBox;
class QGridLayout;
class QStackedWidget;
class QToolButton;

namespace qm {

class UsbPosPrintViewModel;

struct PrintHistoryDesktopDeps : PrintHistoryScreenDeps {
    UsbPosPrintViewModel* pos = nullptr;
    // Opens a saved file with the system's handler; false when that failed.
    std::function<bool(const QString&)> openFile;
    // Asks before codes printed before are printed again (the dialog when unset).
    std::function<QCoro::Task<bool>(QWidget*, int)> confirmReprint;
};

// "Print again?" with "Cancel" and "Print anyway"; yes at once below 1.
QCoro::Task<bool> confirmReprintDialog(QWidget* parent, int count);
// The folder a PDF saved from the history goes to: the screens' PDF folder,
// else the Downloads folder's "Quillmeade_Vouchers".
QString printHistoryPdfFolder(const VoucherCardSettings* cards);

class PrintHistoryDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit PrintHistoryDesktopView(PrintHistoryDesktopDeps deps, QWidget* parent = nullptr);
    ~PrintHistoryDesktopView() override;

    // The first load (also run by "Refresh").
    QCoro::Task<> load();
    QCoro::Task<> printPos();
    QCoro::Task<> savePdf();
    // Opens the job of a row of the list.
    void openRow(int row);

    QListView* jobList() const { return list_.jobs; }
    QListView* codeList() const { return detail_.codes; }
    PrintJobListModel* jobModel() const { return list_.jobModel; }
    HistoryCodeListModel* codeModel() const { return detail_.codeModel; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<bool> askReprint(int already);
    void render();
    void renderPrinters();
    void layoutActionBar();
    QWidget* buildList();
    QWidget* buildDetail();

    PrintHistoryDesktopDeps deps_;
    bool loaded_ = false;
    QToolButton* refresh_ = nullptr;
    QWidget* listPane_ = nullptr;
    print_history_items::ListParts list_;
    QStackedWidget* listStack_ = nullptr;
    QWidget* footer_ = nullptr;
    QWidget* footerSpinner_ = nullptr;
    QStackedWidget* rightStack_ = nullptr;
    print_history_items::DetailParts detail_;
    QWidget* actionBar_ = nullptr;
    QGridLayout* actionGrid_ = nullptr;
    QWidget* busyPart_ = nullptr;
    QLabel* progress_ = nullptr;
    QWidget* printerPart_ = nullptr;
    QComboBox* printer_ = nullptr;
    QToolButton* refreshPrinters_ = nullptr;
    bool wide_ = true;
};

} // namespace qm
