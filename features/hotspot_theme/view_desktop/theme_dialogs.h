#pragma once

#include "features/hotspot_theme/model/theme_config.h"

#include <QCoroTask>
#include <QDialog>
#include <QPushButton>
#include <QVariantMap>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace qm {

class HotspotThemeViewModel;

// A circle filled with the colour, or with the gradient from its top-left to its bottom-right.
QIcon themeSwatchIcon(const QColor& colour, const std::optional<ThemeGradient>& gradient, int diameter);

// A question with two answers; true only for the second.
QCoro::Task<bool> askThemeQuestion(QWidget* parent, QString objectName, QString title, QString body, QString yes,
                                   bool danger = false);

// One colour of the theme with its name and hex form; a click opens the picker.
class ThemeColourField : public QPushButton {
    Q_OBJECT
public:
    using Picker = std::function<QCoro::Task<std::optional<ThemeSwatch>>(QWidget* parent, QColor current)>;
    ThemeColourField(QString objectName, QWidget* parent = nullptr);
    void setPicker(Picker picker) { picker_ = std::move(picker); }
    void show(const QColor& colour, const std::optional<ThemeGradient>& gradient);
    const QColor& colour() const { return colour_; }

signals:
    void picked(const qm::ThemeSwatch& swatch);

private:
    QCoro::Task<> pick();
    Picker picker_;
    QColor colour_;
};

// The master colours by category; answers the chosen swatch.
class ThemeColourPickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit ThemeColourPickerDialog(const QColor& current, QWidget* parent = nullptr);
    const std::optional<ThemeSwatch>& chosen() const { return chosen_; }
    static const QStringList& categories();
    static QCoro::Task<std::optional<ThemeSwatch>> ask(QWidget* parent, QColor current);

private:
    std::optional<ThemeSwatch> chosen_;
};

// The preset and saved themes as cards; answers the chosen theme entry.
class ThemeLibraryDialog : public QDialog {
    Q_OBJECT
public:
    using DeleteQuestion = std::function<QCoro::Task<bool>(QWidget* parent, QString name)>;
    explicit ThemeLibraryDialog(HotspotThemeViewModel& model, QWidget* parent = nullptr);
    void setDeleteQuestion(DeleteQuestion ask) { askDelete_ = std::move(ask); }
    const std::optional<QVariantMap>& chosen() const { return chosen_; }
    static QCoro::Task<std::optional<QVariantMap>> ask(QWidget* parent, HotspotThemeViewModel& model);

private:
    void redraw();
    QWidget* grid(const QList<QVariantMap>& themes, bool saved);
    QCoro::Task<> remove(int position, QString name);

    HotspotThemeViewModel& model_;
    QVBoxLayout* savedHolder_;
    QWidget* saved_ = nullptr;
    DeleteQuestion askDelete_;
    std::optional<QVariantMap> chosen_;
};

} // namespace qm
