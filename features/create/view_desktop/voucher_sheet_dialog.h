#pragma once

// The voucher sheet dialog: the written card sheet shown inside the program,
// where it was saved, and "Print", which opens it in the system's PDF viewer.
// The pages are drawn by the preview module (Qt Pdf), loaded on first use.

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QStackedWidget;
struct QmSheetPdfApi;

namespace qm {

class VoucherSheetDialog : public QDialog {
    Q_OBJECT
public:
    // `modulePath`: the preview module, the program's own when empty.
    VoucherSheetDialog(QString path, std::function<void()> onPrint, QWidget* parent = nullptr, QString modulePath = {});
    ~VoucherSheetDialog() override;

    const QString& path() const { return path_; }
    // The sheet could not be read, or the preview module not loaded: the
    // notice stands where its pages would be.
    bool failed() const { return failed_; }
    // The pages of the shown sheet; 0 when it failed.
    int pageCount() const { return failed_ ? 0 : pages_; }
    // The module's view of the pages; none when the module did not load.
    QWidget* view() const { return view_; }

private:
    void load();
    void markFailed(const QString& why);

    QString path_;
    bool failed_ = false;
    int pages_ = 0;
    const QmSheetPdfApi* api_ = nullptr;
    QWidget* view_ = nullptr;
    QLabel* reason_ = nullptr;
    QStackedWidget* body_ = nullptr;
};

// Opens the file in the program the system has for it; false when it could not.
bool openInSystemViewer(const QString& path);

} // namespace qm
