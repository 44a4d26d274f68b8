#pragma once

// Pieces the PPPoE pages share: the error strip with its retry button,
// a confirmation dialog and the page's texts.

#include <QCoroTask>
#include <QFrame>
#include <QString>
#include <QStyle>

#include <functional>
#include <optional>

class QDialog;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qm {

namespace pppoe_page {

// The active language's text of the key.
QString txt(const char* key);
QString format(const char* key, std::initializer_list<QString> args);

// A small endless progress ring.
QWidget* busyRing(const QString& objectName = QString());
// An auto-raised tool button with the style's icon, named `id`.
QToolButton* toolButton(QWidget* owner, const QString& id, const QString& tip, QStyle::StandardPixmap icon);
// A table's empty text, centred in grey; nothing while `busy`.
QLabel* emptyText(bool busy, const QString& text, const QString& objectName);

// A form dialog's foot, added to its column: the problem line (`prefix` +
// "Error", red, wrapped) and a row of Cancel and Save (`prefix` + "Cancel",
// "Save") at the right.
struct FormFoot {
    QLabel* error = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* save = nullptr;
};
FormFoot formFoot(QVBoxLayout* column, const QString& prefix);

// A form dialog's state: the problem (if any) under the fields, Cancel while
// not saving, Save while there is no problem and no save runs.
void showFormState(QLabel* error, QPushButton* cancel, QPushButton* save, const std::optional<QString>& problem,
                   bool saving);

// The end of a form dialog's save: accepted when `ok`, else the view model's
// `error` (`fallback` without one) told in a toast over it.
void acceptOrTell(QDialog* dialog, bool ok, const std::optional<QString>& error, const QString& fallback);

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

// A list page's body and the pieces made for it.
struct ListBody {
    QWidget* widget = nullptr;
    QVBoxLayout* column = nullptr;
    QWidget* busy = nullptr;
    ErrorStrip* strip = nullptr;
};

// A list page's body in the page margins: the row of `tools` ended by a stretch
// and the busy ring, the error strip with `retry`, and `table` stretched below.
// More may be added to the column under the table.
ListBody listBody(QHBoxLayout* tools, QWidget* table, const QString& busyName, const QString& stripName,
                  std::function<void()> retry);

// What a confirmation asks, built before it is awaited.
struct ConfirmAsk {
    QString objectName;
    QString title;
    QString text;
    QString cancel;
    QString yes;
    bool destructive = false;
    // Under the text, in an orange box with a cable sign, when given.
    QString warning;
};

// A modal question over `context`: true when the confirming button was pressed.
QCoro::Task<bool> confirm(QWidget* context, ConfirmAsk ask);

} // namespace pppoe_page
} // namespace qm
