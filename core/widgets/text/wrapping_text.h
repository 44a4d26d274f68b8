#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

class QFontMetricsF;

namespace qm {

// Myanmar is written without spaces between words, and Qt's own line breaker
// does not know Burmese words: it breaks a Myanmar run between any two
// clusters, so a wrapped line could end inside a syllable. ICU's line break
// iterator (with its Burmese dictionary) knows where lines may break; these
// helpers lay text out on those opportunities only.

// Where lines may break in a text (positions after which a new line may
// start), by ICU's line break iterator.
std::vector<int> lineBreakOpportunities(const QString& text);

// The text in lines no wider than `width`, broken only at those opportunities
// and at explicit line breaks (a piece wider than the width stands alone on
// its line). Spaces at the end of a line are dropped.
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

private:
    bool custom() const;
    QMargins textMargins() const;
    QStringList linesFor(int width) const;
};

// Sets a label's text to wrap; a WrappingLabel takes it as it is.
void setWrappingText(QLabel* label, const QString& text);

// Whether a character belongs to the Myanmar script blocks.
bool isMyanmarLetter(QChar c);
bool hasMyanmar(const QString& text);

} // namespace qm
