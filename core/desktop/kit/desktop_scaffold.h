#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace qm {

// The frame of most panel views: inside the shell a slim header with the title
// and actions (none without actions); outside it a full top bar with the product
// name, the title, the optional subtitle, the actions and the floating button.
class DesktopScaffold : public QWidget {
    Q_OBJECT
public:
    DesktopScaffold(const QString& title, QWidget* body, QList<QWidget*> actions = {},
                    QWidget* floatingButton = nullptr, const QString& subtitle = QString(), QWidget* parent = nullptr);

    QWidget* body() const { return body_; }
    void setTitle(const QString& title);
    // Whether the in-window form is shown (decided when shown).
    bool insideShell() const { return inside_; }

protected:
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void applyForm();
    QWidget* body_;
    QList<QWidget*> actions_;
    QWidget* fab_;
    QWidget* header_;
    QLabel* headerTitle_;
    QWidget* headerActions_;
    QWidget* topBar_;
    QLabel* topTitle_;
    QLabel* topSubtitle_;
    QWidget* topActions_;
    bool inside_ = false;
};

// The centred page body: content with a 24-pixel margin in a column no wider
// than the maximum width, scrolling vertically.
class DesktopPage : public QWidget {
    Q_OBJECT
public:
    DesktopPage(QWidget* content, int maxWidth, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

private:
    QWidget* content_;
};

// The page for features that exist only in the phone app.
class NotOnDesktop : public QWidget {
    Q_OBJECT
public:
    NotOnDesktop(QString feature, QString explanation, std::function<void()> back, QWidget* parent = nullptr);

private:
    void retranslate();
    QString feature_;
    QLabel* headline_;
    QLabel* usePhone_;
    QWidget* backButton_;
};

} // namespace qm
