#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace qm {

class DesktopScaffold;

// The panel of a rail entry that is not built yet: it names the entry; the
// window's own close button is the way back.
class PanelPlaceholder : public QWidget {
    Q_OBJECT
public:
    PanelPlaceholder(const char* labelKey, const QString& iconName, QWidget* parent = nullptr);
    QString title() const;

protected:
    void changeEvent(QEvent* e) override;

private:
    void retranslate();
    const char* labelKey_;
    QLabel* title_;
    QLabel* text_;
    QLabel* hint_;
};

// The page of a route that is not built yet: it names the page and offers
// Back (and Escape), which runs `back`.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const char* titleKey, std::function<void()> back, QWidget* parent = nullptr);
    QString title() const;
    QPushButton* backButton() const { return back_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void retranslate();
    const char* titleKey_;
    std::function<void()> onBack_;
    QLabel* title_;
    QLabel* text_;
    QLabel* hint_;
    QPushButton* back_;
    DesktopScaffold* scaffold_;
};

// The dashboard until the dashboard's own panels exist: what it will show and
// how to get to the screens that exist.
class EmptyDashboard : public QWidget {
    Q_OBJECT
public:
    explicit EmptyDashboard(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* e) override;

private:
    void retranslate();
    QLabel* title_;
    QLabel* body_;
    QLabel* howTo_;
};

// The catalogue key of a route's title, for its placeholder page.
const char* routeTitleKey(const QString& path);

} // namespace qm
