#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace qm {

// Switches the interface language: sets the active locale and stores the code
// under the preference "lang". The one place language switches go through.
void switchAppLanguage(const QString& code);
// Replaces what switchAppLanguage does (the shop session takes it over).
void setLanguageSwitcher(std::function<void(const QString&)> switcher);

// The "Language" panel: one row per language; clicking a row switches to it.
class LanguageDesktopView : public QWidget {
    Q_OBJECT
public:
    explicit LanguageDesktopView(QWidget* parent = nullptr);
    // The code of the row shown as current, or empty when none is.
    QString markedCode() const { return marked_; }

private:
    void rebuild();
    QLabel* title_;
    QVBoxLayout* rows_;
    QString marked_;
};

// A one-line switch: a globe, "English" · "မြန်မာ"; the other name is a link.
class LandingLanguageChoice : public QWidget {
    Q_OBJECT
public:
    explicit LandingLanguageChoice(QWidget* parent = nullptr);

private:
    void rebuild();
    QLabel* globe_;
    QLabel* english_;
    QLabel* myanmar_;
};

} // namespace qm
