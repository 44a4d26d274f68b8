#pragma once

#include "core/desktop/theme/desktop_theme.h"
#include "features/watchtower/model/watch_finding.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace qm {

class WatchTowerViewModel;

// How a watch screen shows the findings: the fold of a found table, the
// prefix of its element names, and its confirmation (a bottom sheet or a dialog).
struct WatchBoardLook {
    int fold = 8;
    QString keyPrefix = QStringLiteral("wtDesktop");
    bool sheet = false;
    // The found table: the checkbox column's width, the first column's largest
    // share of the table with and without it, and its text bold (else semibold).
    int pickWidth = 44;
    double firstShare = 0.45;
    double firstShareAlone = 0.50;
    bool boldFirst = true;
    // The refresh icon's colour: on the frame's title strip, or on the page.
    QColor refreshColour = DesktopTheme::onAccent;
    // Dragging the list down from its top reads again (the narrow screen).
    bool pullToRefresh = false;
    // The narrow screen's refresh button shows before the first pass ends too.
    bool refreshAlways = false;
    // "Open Diagnose"; none disables the button.
    std::function<void()> openDiagnose;
    // The outcome of an action (a toast or a floating message).
    std::function<void(QWidget* context, const QString& text, bool failed)> tell;
};

// The findings of the watch tower as both screens show them: a waiting view
// until the first pass ends, then the status, the rows and what is clean.
class WatchTowerBoard : public QWidget {
    Q_OBJECT
public:
    WatchTowerBoard(WatchTowerViewModel& vm, WatchBoardLook look, QWidget* parent = nullptr);
    ~WatchTowerBoard() override;

    // The refresh button the frame shows once the first pass ended.
    QToolButton* refreshButton() const { return refresh_; }
    // Whether the minute's read may run: shown, not minimised, the application active.
    bool onScreen() const;
    // Asks the user to confirm an action on the lines; the tests answer instead.
    std::function<bool(QWidget* parent, WatchRule rule, const QStringList& lines, int picked)> confirm;

signals:
    void loadedChanged(bool loaded);

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void rebuild();
    QWidget* rowOf(const WatchFinding& f);
    QWidget* tableOf(const WatchFinding& f, const QStringList& lines, bool pickable);
    QList<WatchTarget> pickedOf(const WatchFinding& f) const;
    void pick(const WatchFinding& f, int i);
    void pickAll(const WatchFinding& f);
    void toggle(WatchRule rule);
    void act(const WatchFinding& f, const QString& routerId);
    QString key(const QString& part, WatchRule rule) const;
    bool askToConfirm(WatchRule rule, const QStringList& lines, int picked);
    void placeSheet(QDialog& sheet) const;
    void pull();

    WatchTowerViewModel& vm_;
    WatchBoardLook look_;
    QStackedWidget* stack_;
    QLabel* waitingStep_;
    QProgressBar* topBar_;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_;
    QScrollArea* scroll_;
    QProgressBar* pullBar_;
    std::optional<int> pressedAt_;
    bool pulling_ = false;
    QToolButton* refresh_;
    QSet<WatchRule> expanded_;
    QHash<WatchRule, QSet<WatchTarget>> picked_;
    // The router the picks were made on.
    QString picksRouterId_;
    QSet<WatchRule> showAll_;
    bool started_ = false;
    bool resumed_ = true;
    bool wasLoaded_ = false;
};

} // namespace qm
