#pragma once

// The three limit pickers of a plan (speed, data, duration): small modal
// dialogs that check every keystroke and give a new value on "Done", or
// nothing on "Cancel" or Escape. The dialog frame and its rows are shared with
// other limit dialogs.

#include "core/utils/plan_limits.h"

#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace qm {

// The pickers' layout unit.
inline constexpr int planW = 8;

// The frame of every limit dialog: the title, the content (at most 360 wide,
// scrolling when tall), "Cancel" and the primary button.
class PlanLimitDialogShell : public QDialog {
    Q_OBJECT
public:
    PlanLimitDialogShell(const QString& title, const QString& primaryId, const QString& primaryLabel, QWidget* parent);

    QVBoxLayout* content() const { return content_; }
    QPushButton* primary() const { return primary_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Disables "Cancel" while set.
    void setBusy(bool busy);
    // The primary button runs the action; without one it is disabled.
    void setPrimaryAction(std::function<void()> action);
    // Sizes the content area to what it holds (scrolling only past the screen's room).
    void fitContent();
    // A click beside the dialog closes it without a value, as "Cancel" does.
    void closeOnOutsideClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool refitting_ = false;
    QWidget* body_;
    QScrollArea* scroll_;
    QVBoxLayout* content_;
    QPushButton* primary_;
    QPushButton* cancel_;
    std::function<void()> action_;
};

// One input row: a box with a floating label, a number field and a unit drop-down.
class PlanUnitRow : public QFrame {
    Q_OBJECT
public:
    PlanUnitRow(const QString& id, const QString& label, const QString& hint, const QStringList& units,
                const QString& unitId, QWidget* parent);

    QLineEdit* field() const { return field_; }
    QComboBox* unitBox() const { return unit_; }
    // Digits only, or digits and "." while decimals are allowed.
    void setDecimals(bool allowed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();
    QLineEdit* field_;
    QComboBox* unit_;
};

// An error line (red, small) and a hint line (grey, smaller) under a row.
QLabel* planProblemLine(QWidget* parent);
QLabel* planNoteLine(QWidget* parent);

class RateLimitDialog : public PlanLimitDialogShell {
    Q_OBJECT
public:
    RateLimitDialog(RateLimit current, QWidget* parent);
    // Both sides valid ("Done" enabled).
    bool valid() const;
    RateLimit value() const;

private:
    struct Side {
        bool valid = true;
        std::optional<SpeedValue> value;
    };
    Side read(const PlanUnitRow* row) const;
    void refresh();
    RateLimit current_;
    PlanUnitRow* down_;
    PlanUnitRow* up_;
    QLabel* downProblem_;
    QLabel* upProblem_;
};

class DataLimitDialog : public PlanLimitDialogShell {
    Q_OBJECT
public:
    DataLimitDialog(DataLimit current, QWidget* parent);
    bool valid() const;
    DataLimit value() const;

private:
    struct Entry {
        std::optional<QString> problem;
        DataLimit limit;
    };
    Entry read() const;
    DataUnit unit() const;
    void refresh();
    PlanUnitRow* amount_;
    QLabel* problem_;
};

class DurationDialog : public PlanLimitDialogShell {
    Q_OBJECT
public:
    DurationDialog(PlanDuration current, bool lengthOnly, QWidget* parent);
    DurationMode mode() const;
    PlanDuration value() const;

private:
    std::optional<double> entry(const PlanUnitRow* row) const;
    DurationUnit unitOf(const PlanUnitRow* row) const;
    DurationSpan spanOf(const PlanUnitRow* row, const DurationSpan& passed) const;
    void refresh();
    PlanDuration current_;
    bool lengthOnly_;
    QComboBox* modeBox_ = nullptr;
    PlanUnitRow* span_;
    PlanUnitRow* expiry_;
    QLabel* spanNote_;
    QLabel* expiryNote_;
};

QCoro::Task<std::optional<RateLimit>> showRateLimitPicker(QWidget* context, RateLimit current);
QCoro::Task<std::optional<DataLimit>> showDataLimitPicker(QWidget* context, DataLimit current);
QCoro::Task<std::optional<PlanDuration>> showDurationPicker(QWidget* context, PlanDuration current,
                                                            bool lengthOnly = false);

// The speed, data and duration a plan form edits through its three tiles.
class PlanLimitsForm {
public:
    const RateLimit& speed() const { return speed_; }
    const DataLimit& data() const { return data_; }
    const PlanDuration& duration() const { return duration_; }
    // Values as a picker would give them (the tiles call these).
    void setSpeed(const RateLimit& speed);
    void setData(const DataLimit& data);
    void setDuration(const PlanDuration& duration);

    enum class Tile { speed, data, duration };

protected:
    virtual ~PlanLimitsForm() = default;
    // After a set: `speed` when it was the speed.
    virtual void limitsChanged(bool speed) = 0;

    // Shows each value's summary on its tile (in the tile's child named after it + "Summary").
    void showLimitSummaries() const;

    RateLimit speed_;
    DataLimit data_;
    PlanDuration duration_;
    QPushButton* speedTile_ = nullptr;
    QPushButton* dataTile_ = nullptr;
    QPushButton* durationTile_ = nullptr;
};

// Opens the picker of `tile` over `form` on its value and sets what it gives.
template <typename Form>
QCoro::Task<> pickPlanLimit(QPointer<Form> form, PlanLimitsForm::Tile tile) {
    if (!form) co_return;
    if (tile == PlanLimitsForm::Tile::speed) {
        const std::optional<RateLimit> v = co_await showRateLimitPicker(form, form->speed());
        if (form && v) form->setSpeed(*v);
    } else if (tile == PlanLimitsForm::Tile::data) {
        const std::optional<DataLimit> v = co_await showDataLimitPicker(form, form->data());
        if (form && v) form->setData(*v);
    } else {
        const std::optional<PlanDuration> v = co_await showDurationPicker(form, form->duration());
        if (form && v) form->setDuration(*v);
    }
}

} // namespace qm
