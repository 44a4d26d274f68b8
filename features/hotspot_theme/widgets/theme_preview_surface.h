#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace qm {

// Where the editor shows the page it builds: given the page and a reload
// stamp at every rebuild, it loads the page only when the stamp changed.
class ThemePreviewSurface : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void show(const std::optional<QString>& html, int stamp);
    int loads() const { return loads_; }
    const std::optional<QString>& page() const { return html_; }

protected:
    // Draws a page whose stamp changed; none while there is no page yet.
    virtual void load(const std::optional<QString>& html) = 0;

private:
    std::optional<QString> html_;
    int stamp_ = -1;
    int loads_ = 0;
};

using ThemePreviewFactory = std::function<ThemePreviewSurface*(QWidget* parent)>;

// The web view inside the preview frame: draws one page as data.
class ThemePageView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void showPage(const QString& html) = 0;
};

} // namespace qm
