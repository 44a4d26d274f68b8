#pragma once

// Pieces both router-check screens are made of: the tinted banner, plain
// labels, the status chip's look and the confirmation of a router write.

#include "core/utils/auto_delete_interval.h"
#include "core/widgets/text/wrapping_text.h"
#include "features/diagnose/model/diagnose_press_notes.h"

#include <QColor>
#include <QCoroTask>
#include <QLabel>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace qm {

class DiagnoseViewModel;
struct DiagnoseAsk;

// What the rows read of the model besides its findings.
struct DiagnoseRowContext {
    AutoDeleteInterval keep{0};
    bool pressing = false;
    bool undoing = false;
    // What the last press's writes left.
    DiagnosePressNotes notes;
    // Whether the member holds "router.admin".
    bool mayAdmin = false;

    static DiagnoseRowContext of(const DiagnoseViewModel& vm);
};

// A button's text that shows "&" as itself (not as a shortcut mark).
QString diagnoseButtonText(QString label);

// A label that shows outside text as plain text, wrapped.
QLabel* diagnosePlain(const QString& text, const QString& key = QString());

// Plain text wrapped to at most `lines` lines at the label's width, the last
// one cut with an ellipsis when more would follow.
class DiagnoseLinesLabel : public WrappingLabel {
public:
    DiagnoseLinesLabel(QString text, int lines);
    const QString& fullText() const { return full_; }
    // The text as drawn at `width`; a `height` takes as many lines as fit in it.
    QString cutTo(int width, int height = 0) const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QString full_;
    int lines_;
};

// A lightly tinted, rounded box with the icon in `colour` at the left of the content.
QWidget* diagnoseBanner(const QString& icon, const QColor& colour, QWidget* content, const QString& key = QString());
// A status chip: a rounded pill with the icon and the short text in `tone` on a faint tint of it.
QWidget* diagnoseChip(const QString& icon, const QColor& tone, const QString& text, const QString& key = QString());
// The same with one text, in `textColour` (the banner's colour when not given).
QWidget* diagnoseTextBanner(const QString& icon, const QColor& colour, const QString& text,
                            const QString& key = QString(), const QColor& textColour = QColor());

// The modal confirmation of a write: the title, the scrollable body, the
// tunnel warning when asked for, "Cancel" and the confirm button (amber with
// the warning, dark blue without). True only when the confirm button was pressed.
QCoro::Task<bool> confirmDiagnoseWrite(QWidget* owner, QString confirmLabel, QString body, QString title,
                                       bool tunnelWarning, QString confirmKey = QString());

// The model's flows ask through this: the confirmation above over `owner`,
// answering no once `owner` has gone.
std::function<QCoro::Task<bool>(DiagnoseAsk)> diagnoseAsker(QWidget* owner);
// Awaits one of the model's flows and shows its toast while `owner` still shows.
QCoro::Task<> diagnoseToastAfter(QWidget* owner, QCoro::Task<std::optional<QString>> flow);

} // namespace qm
