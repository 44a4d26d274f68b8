#pragma once

// Small building blocks of the voucher screens: plain-text labels, button
// looks, a progress ring and the confirmation of destructive steps.

#include "core/desktop/theme/desktop_theme.h"

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <QWidget>

class QDialog;
class QLabel;
class QPushButton;

namespace qm {

// A label that shows its text as plain text; `wrap` makes it a WrappingLabel.
QLabel* voucherLabel(const QString& text, QWidget* parent = nullptr, bool wrap = false);
void setTextColour(QWidget* w, const QColor& colour);
void setPixelSize(QWidget* w, int px, bool bold = false);

enum class ButtonLook { filled, outlined, danger, dangerFilled, text };
// A text as a button or menu entry shows it: "&" would otherwise mark a shortcut key.
QString buttonLabel(const QString& text);
// A button showing `label` as written.
QPushButton* voucherButton(const QString& label, ButtonLook look, QWidget* parent = nullptr);
void setButtonLook(QPushButton* button, ButtonLook look);

// A ring that fills clockwise to `value` (0 to 1), or turns while the value is none.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int size, QWidget* parent = nullptr);
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    std::optional<double> value_;
    int angle_ = 0;
    int timer_ = 0;
};

// A modal question with "Cancel" and a red confirm button; yes only for the confirm button.
// The dialog is named `name` + "Dialog", its buttons `name` + "Cancel" and `name` + "Confirm".
struct DestructiveConfirm {
    QString name;
    QString title;
    QString body;
    QString cancel;
    QString confirm;
    int contentWidth = 0;
    // A line under the body with an info mark ("<name>Note"), red as the confirm button; none when empty.
    QString note;
    QColor noteColour = DesktopTheme::error;
};
QDialog* makeDestructiveConfirm(QWidget* parent, const DestructiveConfirm& spec);
QCoro::Task<bool> askDestructive(QWidget* parent, DestructiveConfirm spec);

} // namespace qm
