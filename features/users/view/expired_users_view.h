#pragma once

// The narrow "Expired Vouchers" screen (route "/expired-users" in the phone
// frame) with its auto-delete method and interval sheets.

#include "features/users/widgets/expired_users_kit.h"

#include <functional>

class QVBoxLayout;

namespace qm {

// The interval sheet: presets, or an amount and unit.
class AutoDeleteIntervalSheet : public AutoDeleteKeepDialog {
    Q_OBJECT
public:
    AutoDeleteIntervalSheet(AutoDeleteInterval interval, QWidget* parent = nullptr);
    const std::optional<AutoDeleteInterval>& chosen() const { return chosen_; }

private:
    QList<QPushButton*> presets_;
    std::optional<AutoDeleteInterval> chosen_;
    void check();
};

// The method sheet: forced, or keep with a preset or a custom interval.
class AutoDeleteMethodSheet : public QDialog {
    Q_OBJECT
public:
    AutoDeleteMethodSheet(AutoDeleteInterval keep, AutoDeleteMode mode, QWidget* parent = nullptr);
    const std::optional<AutoDeleteChoice>& chosen() const { return chosen_; }
    // The custom chip's text ("Custom" or the interval's label).
    QString customLabel() const;
    // Opens the interval sheet; tests replace it.
    std::function<QCoro::Task<std::optional<AutoDeleteInterval>>(AutoDeleteInterval)> pickCustom;

private:
    QCoro::Task<> custom();
    AutoDeleteInterval keep_;
    AutoDeleteMode mode_;
    std::optional<AutoDeleteChoice> chosen_;
    QPushButton* customChip_ = nullptr;
};

class ExpiredUsersView : public ExpiredUsersScreen {
    Q_OBJECT
public:
    explicit ExpiredUsersView(ExpiredUsersViewModel& model, QWidget* parent = nullptr);

private:
    void rebuild() override;
    void showSwitched(bool on, bool saved) override;
    void showMethod(const ExpiredUsersViewModel::MethodOutcome& outcome) override;
    AutoDeleteQuestion deleteAllQuestion() const override;
    void showDeleted(const std::optional<ExpiredUser>& one, bool deleted) override;
    void snack(const QString& text, bool good, int ms = 2000);

    QWidget* list_ = nullptr;
    QVBoxLayout* listCol_ = nullptr;
    // Turns at the method row's end while the setting changes.
    QWidget* methodBusy_ = nullptr;
};

// "/expired-users": the narrow screen in the phone frame.
void registerExpiredUsersPage(
    const std::function<void(QString, std::function<QWidget*(const QVariantMap&)>)>& registerPage,
    std::function<ExpiredUsersViewModel*()> model);

} // namespace qm
