#pragma once

#include <QDialog>

class QLabel;

namespace qm {

// The one busy dialog: a spinner and a text on white, with a frame and a
// shadow; the user cannot dismiss it (Escape, the close button and clicks
// beside it do nothing). `finish` closes it once, and only while it is open.
class BusyDialog : public QDialog {
    Q_OBJECT
public:
    BusyDialog(const QString& text, QWidget* parent, const QString& objectName = QStringLiteral("busyDialog"),
               const QString& textObjectName = QStringLiteral("busyText"));
    void finish();
    bool finishing() const { return finishing_; }
    QString text() const;
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QLabel* text_;
    bool finishing_ = false;
};

} // namespace qm
