#include "core/desktop/dash/dash_tile_source.h"

#include "core/desktop/theme/dash_palette.h"
#include "core/widgets/busy/spinner.h"
#include "l10n/app_localizations.h"

namespace qm::dash_tiles {

QString text(const char* key) { return AppLocalizations::current().text(key); }
QString format(const char* key, std::initializer_list<QString> args) {
    return AppLocalizations::current().format(key, args);
}

const QString kNoFigure = QStringLiteral("\u2014");

QString loadHint(bool connected) { return text(connected ? "dashLoadHint" : "dashNoRouter"); }

QWidget* spinner() { return Spinner::centred(QStringLiteral("dashPanelBusy")); }

QWidget* empty(const char* key, const QString& icon) { return new DashEmpty(text(key), icon); }

QWidget* errorState(const QString& text) {
    return new DashEmpty(text, QStringLiteral("error_outline"), DashPalette::bad);
}

QWidget* loadHintState() { return empty("dashLoadHint", QStringLiteral("download")); }

DashPanel* panel(const char* name, const char* titleKey) {
    auto* p = new DashPanel(text(titleKey));
    p->setObjectName(QString::fromLatin1(name));
    return p;
}

QString showing(int shown, int of) { return format("dashShowingOf", {QString::number(shown), QString::number(of)}); }

void markFailed(DashStatTile::Spec& tile, const std::optional<QString>& error) {
    if (!error || tile.busy) return;
    tile.value = kNoFigure;
    tile.subtitle = *error;
    tile.tone = DashTone::bad;
    tile.failed = true;
}

} // namespace qm::dash_tiles
