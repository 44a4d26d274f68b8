#pragma once

#include <QPushButton>
#include <QString>

#include <functional>

class QLabel;

namespace qm {

// A choice tile of a connection dialog: a dark-blue icon in a light-blue box,
// a semibold title and a grey subtitle, on a white tile with a thin grey
// outline that tints on hover; 360 logical pixels wide.
class ModeTile : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    // `icon` is a Material icon name.
    ModeTile(const QString& icon, const QString& title, const QString& subtitle, std::function<void()> onTap,
             QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
};

} // namespace qm
