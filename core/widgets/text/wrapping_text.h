#pragma once

#include "core/utils/text_breaks.h"

#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QFontMetricsF;

namespace qm {

// Qt's own line breaker does not know Burmese words: it breaks a Myanmar run
// between clusters, so a wrapped line could end inside a syllable. These lay
// text out on the opportunities of core/utils/text_breaks.h only.

// The text in lines no wider than `width` (breakLines by the metrics).
QStringList wrapLines(const QString& text, const QFontMetricsF& metrics, qreal width);

// A word-wrapped label that breaks its lines at ICU's opportunities when its
// text holds Myanmar letters (otherwise it is a plain word-wrapped label).
// The text is kept as given.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text = QString(), QWidget* parent = nullptr);
    // The lines as last laid out for the current width.
    QStringList shownLines() const;
    // The height of one line: that of the taller of the first family and the
    // Myanmar font (Myanmar text only).
    qreal lineHeight() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    // Layouts that place the label by alignment do not ask for the height at
    // a width; the label asks for its lines' height itself.
    void resizeEvent(QResizeEvent* e) override;
    // A font or style change (the font set widened too) lays the lines out anew.
    void changeEvent(QEvent* e) override;

private:
    bool custom() const;
    QMargins textMargins() const;
    QStringList linesFor(int width) const;

    // Layouts ask for the same widths many times over: the lines of the
    // last few widths for the text and font they were laid out with.
    struct Laid {
        QString text;
        QFont font;
        std::optional<qreal> lineHeight;
        std::vector<std::pair<int, QStringList>> byRoom;
    };
    const Laid& laid() const;
    mutable Laid laid_;
};

// Sets a label's text to wrap; a WrappingLabel takes it as it is.
void setWrappingText(QLabel* label, const QString& text);

// Whether a character belongs to the Myanmar script blocks.
bool isMyanmarLetter(QChar c);
bool hasMyanmar(const QString& text);

} // namespace qm
