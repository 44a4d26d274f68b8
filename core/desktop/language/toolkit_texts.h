#pragma once

// The toolkit's own texts in the active language: installed once, it answers
// the edit menu of text fields and the standard dialog buttons from the
// catalogue at each call, so a menu or dialog opened after a language switch
// speaks the new language, and gives a date
// picker that sets no language of its own the active one (month and day names).

#include <QLocale>
#include <QTranslator>

namespace qm {

class ToolkitTexts final : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    // Installs the one instance on the application (again: nothing more).
    static void install();

    // The catalogue's text for a toolkit text in Myanmar; none in English,
    // where the toolkit keeps its own.
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // The locale of the active language, for the toolkit's date pickers.
    static QLocale pickerLocale();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace qm
