#pragma once

#include <QToolButton>

#include <functional>

namespace qm {

// "Show as printed" / "Back to editing": a compact text button with an eye icon;
// pressing it reports the opposite of the flag it shows.
class PosShowAsPrintedButton : public QToolButton {
    Q_OBJECT
public:
    explicit PosShowAsPrintedButton(QWidget* parent = nullptr);

    void setAsPrinted(bool asPrinted);
    bool asPrinted() const { return asPrinted_; }
    // The whole text (also the tooltip).
    const QString& fullText() const { return full_; }
    std::function<void(bool)> onToggled;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void refresh();
    bool asPrinted_ = false;
    QString full_;
};

} // namespace qm
