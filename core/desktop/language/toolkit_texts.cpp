#include "core/desktop/language/toolkit_texts.h"

#include "l10n/app_localizations.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QEvent>

#include <cstring>

namespace qm {

namespace toolkit_texts_detail {
namespace {

struct ToolkitText {
    const char* context;
    const char* source;
    const char* key;
};

// The edit menus of one-line and multi-line text fields, and the standard
// buttons of the toolkit's dialogs.
constexpr ToolkitText kTexts[] = {
    {"QLineEdit", "&Undo", "toolkitUndo"},
    {"QLineEdit", "&Redo", "toolkitRedo"},
    {"QLineEdit", "Cu&t", "toolkitCut"},
    {"QLineEdit", "&Copy", "toolkitCopy"},
    {"QLineEdit", "&Paste", "toolkitPaste"},
    {"QLineEdit", "Delete", "toolkitDelete"},
    {"QLineEdit", "Select All", "toolkitSelectAll"},
    {"QWidgetTextControl", "&Undo", "toolkitUndo"},
    {"QWidgetTextControl", "&Redo", "toolkitRedo"},
    {"QWidgetTextControl", "Cu&t", "toolkitCut"},
    {"QWidgetTextControl", "&Copy", "toolkitCopy"},
    {"QWidgetTextControl", "Copy &Link Location", "toolkitCopyLink"},
    {"QWidgetTextControl", "&Paste", "toolkitPaste"},
    {"QWidgetTextControl", "Delete", "toolkitDelete"},
    {"QWidgetTextControl", "Select All", "toolkitSelectAll"},
    {"QPlatformTheme", "OK", "toolkitOk"},
    {"QPlatformTheme", "Cancel", "toolkitCancel"},
    {"QPlatformTheme", "Close", "toolkitClose"},
};

} // namespace
} // namespace toolkit_texts_detail

void ToolkitTexts::install() {
    static ToolkitTexts* installed = nullptr;
    if (installed || !QCoreApplication::instance()) return;
    installed = new ToolkitTexts(QCoreApplication::instance());
    QCoreApplication::installTranslator(installed);
    QCoreApplication::instance()->installEventFilter(installed);
}

QLocale ToolkitTexts::pickerLocale() {
    return AppLocalizations::current().isMyanmar() ? QLocale(QLocale::Burmese, QLocale::Myanmar)
                                                   : QLocale(QLocale::English);
}

bool ToolkitTexts::eventFilter(QObject* watched, QEvent* event) {
    // A picker is polished once, before it is first shown.
    if (event->type() == QEvent::Polish) {
        auto* calendar = qobject_cast<QCalendarWidget*>(watched);
        if (calendar && !calendar->testAttribute(Qt::WA_SetLocale)) {
            calendar->setLocale(pickerLocale());
            // Myanmar's short day names do not fit a day's column; its narrow ones do.
            if (calendar->locale().language() == QLocale::Burmese &&
                calendar->horizontalHeaderFormat() == QCalendarWidget::ShortDayNames)
                calendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
        }
    }
    return QTranslator::eventFilter(watched, event);
}

QString ToolkitTexts::translate(const char* context, const char* sourceText, const char*, int) const {
    if (!context || !sourceText) return {};
    const AppLocalizations& l10n = AppLocalizations::current();
    if (!l10n.isMyanmar()) return {};
    for (const auto& t : toolkit_texts_detail::kTexts) {
        if (std::strcmp(t.context, context) == 0 && std::strcmp(t.source, sourceText) == 0) return l10n.text(t.key);
    }
    return {};
}

} // namespace qm
