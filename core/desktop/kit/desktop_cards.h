#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace qm {

struct PreShellPageOptions {
    QString title;
    QString subtitle;
    QWidget* body = nullptr;
    std::function<void()> back;
    QString backLabel;
    QList<QWidget*> headerActions;
    int maxWidth = 520;
    bool busy = false;
    QString busyText;
};

// The frame of the screens before the shell: a centred card with a header row,
// an optional busy bar and the body, and a back button at the top left.
class DesktopPreShellPage : public QWidget {
    Q_OBJECT
public:
    explicit DesktopPreShellPage(PreShellPageOptions options, QWidget* parent = nullptr);
    void setBusy(bool busy, const QString& text = QString());
    bool busy() const { return busy_; }

private:
    QWidget* busyRow_;
    QLabel* busyText_;
    bool busy_ = false;
};

struct AuthCardOptions {
    QString title;
    QString subtitle;
    QList<QWidget*> fields;
    QString primaryLabel;
    std::function<void()> primaryAction;
    bool busy = false;
    QWidget* footer = nullptr;
    QWidget* corner = nullptr;
    int maxWidth = 420;
    // The logo image; a router icon when it cannot be loaded.
    QString logoPath = QStringLiteral("assets/images/qm.jpg");
};

// The card of the sign-in, sign-up and password reset pages.
class DesktopAuthCard : public QWidget {
    Q_OBJECT
public:
    explicit DesktopAuthCard(AuthCardOptions options, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    QPushButton* primaryButton() const { return primary_; }
    // Whether the logo image loaded (else the router icon shows).
    bool logoLoaded() const { return logoLoaded_; }

    // Decorates an input: label, error text, leading icon, trailing view, outlined border.
    static QWidget* field(QLineEdit* input, const QIcon& icon, const QString& label,
                          const QString& errorText = QString(), QWidget* suffix = nullptr);

private:
    AuthCardOptions options_;
    QPushButton* primary_;
    QWidget* spinner_;
    bool busy_ = false;
    bool logoLoaded_ = false;
};

} // namespace qm
