#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;

namespace qm {

struct ValidatedFieldOptions {
    QString label;
    QString hint;
    QString note;
    QIcon icon;
    // The error text of a text, or none when it is valid.
    std::function<std::optional<QString>(const QString&)> validator;
    bool enabled = true;
    Qt::InputMethodHints keyboardType = Qt::ImhNone;
    bool obscure = false;
    bool showStatus = false;
    bool showStatusEarly = false;
    // When given, the status mark (with showStatus) shows exactly while this holds for the text.
    std::function<bool(const QString&)> statusWhile;
    std::function<void(const QString&)> onChanged;
};

// An outlined text field that validates its text on every change; its error
// shows once the user has edited it; a secret is masked with a show/hide button.
class ValidatedField : public QWidget {
    Q_OBJECT
public:
    explicit ValidatedField(ValidatedFieldOptions options, const QString& text = QString(), QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return edit_; }
    QString text() const;
    bool touched() const { return touched_; }
    bool revealed() const { return revealed_; }
    // The error shown under the field (empty when hidden).
    QString shownError() const;
    // Whether the status mark is shown, and whether it is the valid mark.
    bool statusShown() const;
    bool statusValid() const;
    void setEnabledField(bool enabled);
    void toggleRevealed();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    ValidatedFieldOptions options_;
    QLabel* label_;
    QLineEdit* edit_;
    QLabel* error_;
    QLabel* note_;
    QAction* eye_ = nullptr;
    QAction* status_ = nullptr;
    bool touched_ = false;
    bool revealed_ = false;
    bool statusVisible_ = false;
    bool statusOk_ = false;
};

} // namespace qm
