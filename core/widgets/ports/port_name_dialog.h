#pragma once

// The desktop "Port name" dialog of one LAN port ("portNameDialog"): the field
// "portNameField" (the interface name as its hint), the counter "portNameCounter",
// the error line "portNameError" and the buttons "portNameCancel" and "portNameSave".
// The caller's save step writes the name; the dialog reports its outcome itself.

#include "core/widgets/ports/port_name_edit.h"

#include <QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qm {

// Writes the typed name; fails with the router's or the interface-comment service's failure.
using PortNameSave = std::function<QCoro::Task<>(QString name)>;

// The desktop form (a filled "Save", toasts) or the phone form (text buttons,
// a field that fills the dialog, snack bars on the screen below).
enum class PortNameForm { desktop, phone };

class PortNameDesktopDialog : public QDialog {
    Q_OBJECT
public:
    PortNameDesktopDialog(PortNameEdit edit, PortNameSave save, QWidget* parent,
                          PortNameForm form = PortNameForm::desktop);

private:
    void showProblem();
    void setSaving(bool saving);
    QCoro::Task<> submit();

    PortNameEdit edit_;
    PortNameSave save_;
    QLineEdit* field_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    bool saving_ = false;
    PortNameForm form_ = PortNameForm::desktop;
};

// Shows the dialog over `context`; true when it closed after a successful save, false when it was
// cancelled, dismissed or nothing changed.
QCoro::Task<bool> showPortNameDesktopDialog(QWidget* context, std::optional<QString> current, QString port,
                                            PortNameSave save);
QCoro::Task<bool> showPortNameForm(QWidget* context, std::optional<QString> current, QString port, PortNameSave save,
                                   PortNameForm form);
// The phone form of the same dialog ("portNameDialog" too), for the narrow screens.
QCoro::Task<bool> showPortNameDialog(QWidget* context, std::optional<QString> current, QString port, PortNameSave save);

} // namespace qm
