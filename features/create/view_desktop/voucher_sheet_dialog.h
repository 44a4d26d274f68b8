#pragma once

// The voucher sheet dialog: the written card sheet shown inside the program,
// where it was saved, and "Print", which opens it in the system's PDF viewer.

#include <QDialog>
#include <QString>

#include <functional>

class QPdfDocument;
class QPdfView;
class QStackedWidget;

namespace qm {

class VoucherSheetDialog : public QDialog {
    Q_OBJECT
public:
    VoucherSheetDialog(QString path, std::function<void()> onPrint, QWidget* parent = nullptr);
    ~VoucherSheetDialog() override;

    const QString& path() const { return path_; }
    // The sheet could not be read: the notice stands where its pages would be.
    bool failed() const { return failed_; }
    // The pages of the shown sheet; 0 when it failed.
    int pageCount() const;
    QPdfView* view() const { return view_; }

private:
    void load();
    void markFailed(const QString& why);

    QString path_;
    bool failed_ = false;
    QPdfDocument* document_ = nullptr;
    QPdfView* view_ = nullptr;
    QStackedWidget* body_ = nullptr;
};

// Opens the file in the program the system has for it; false when it could not.
bool openInSystemViewer(const QString& path);

} // namespace qm
