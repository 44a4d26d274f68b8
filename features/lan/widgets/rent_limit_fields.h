#pragma once

// The one form a rented port's limit is set with (data, time and speed, each
// switched, each with its picker), the tile that shows one picked value, and
// the price field of a rental.

#include "features/lan/model/rent_limit_input.h"

#include <QCoroTask>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace qm {

// A field-like box: the title above, the value in semibold, a chevron.
class PlanPickerTile : public QPushButton {
    Q_OBJECT
public:
    PlanPickerTile(const QString& title, const QString& value, std::function<void()> onTap,
                   QWidget* parent = nullptr);
    QString value() const;

private:
    QLabel* value_;
};

// Shows an input and hands every change to its owner as a new input; keys are
// the prefix followed by "DataSwitch", "DataTile", "TimeSwitch", "Duration",
// "EndAt", "30Days", "DurationTile", "EndPick", "SpeedSwitch", "SpeedTile".
class RentLimitFields : public QWidget {
    Q_OBJECT
public:
    using OnChange = std::function<void(const RentLimitInput&)>;
    RentLimitFields(RentLimitInput input, std::int64_t now, OnChange onChange, QString prefix, bool enabled,
                    bool endError, QWidget* parent = nullptr);

    // Shows another input, enabled state or end-time warning.
    void setState(RentLimitInput input, bool enabled, bool endError);
    const RentLimitInput& input() const { return input_; }

private:
    void rebuild();
    void report(const RentLimitInput& next);
    QCoro::Task<> pickData();
    QCoro::Task<> pickLength();
    QCoro::Task<> pickEnd();
    QCoro::Task<> pickSpeed();

    RentLimitInput input_;
    std::int64_t now_;
    OnChange onChange_;
    QString prefix_;
    bool enabled_;
    bool endError_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
};

// "Price" with the suffix "Ks": digits only, at most 9; each change hands on
// `rentPriceOf` of the text. `width` fixes the field's width (0: stretch).
class RentPriceField : public QWidget {
    Q_OBJECT
public:
    using OnPrice = std::function<void(std::optional<std::int64_t>)>;
    RentPriceField(OnPrice onPrice, const QString& key, int width = 0, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    std::optional<std::int64_t> price() const;

private:
    QLineEdit* edit_;
};

} // namespace qm
