#pragma once

// Pieces the PPPoE pages share: the error strip with its retry button,
// a confirmation dialog and the page's texts.

#include <QCoroTask>
#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qm {

class BillingCycle;

namespace pppoe_page {

// The active language's text of the key.
QString txt(const char* key);
QString format(const char* key, std::initializer_list<QString> args);
// A billing period in the active language: "30 days", "1 month".
QString cycleText(const BillingCycle& cycle);

// A small endless progress ring.
QProgressBar* busyRing(const QString& objectName = QString());
// A table's empty text, centred in grey; nothing while `busy`.
QLabel* emptyText(bool busy, const QString& text, const QString& objectName);

// A form dialog's state: the problem (if any) under the fields, Cancel while
// not saving, Save while there is no problem and no save runs.
void showFormState(QLabel* error, QPushButton* cancel, QPushButton* save, const std::optional<QString>& problem,
                   bool saving);

// A full-width red strip with the failure's text (selectable) and "Retry".
class ErrorStrip : public QFrame {
    Q_OBJECT
public:
    ErrorStrip(const QString& objectName, std::function<void()> retry, QWidget* parent = nullptr);
    // Shown while the text is set.
    void show(const std::optional<QString>& text);
    QPushButton* retryButton() const { return retry_; }

private:
    QLabel* text_;
    QPushButton* retry_;
};

// What a confirmation asks, built before it is awaited.
struct ConfirmAsk {
    QString objectName;
    QString title;
    QString text;
    QString cancel;
    QString yes;
    bool destructive = false;
};

// A modal question over `context`: true when the confirming button was pressed.
QCoro::Task<bool> confirm(QWidget* context, ConfirmAsk ask);

} // namespace pppoe_page
} // namespace qm
