/*
 * Registers the bundled slip fonts with Qt and translates the fixed aliases into the family names
 * Qt reports for them. The names live in one function-local state shared by the calls here.
 * ensureLoaded has to succeed first; until then familyOf hands back the alias unchanged.
 */
#include "features/slip/engine/pos_slip_fonts.h"

#include "core/utils/app_exception.h"

#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>

// Q_INIT_RESOURCE must be expanded outside any namespace, which is why this helper stands at file
// scope.
static void initSlipFontResources() { Q_INIT_RESOURCE(slip_fonts); }

namespace qm {

namespace pos_slip_fonts_detail {
namespace {

Q_LOGGING_CATEGORY(lcSlip, "qm.slip")

struct Families {
    bool loaded = false;
    QString latin;
    QString myanmar;
};

Families& state() {
    static Families f;
    return f;
}

// Adds the two faces of one family and gives the family's toolkit name.
QString addFamily(const char* regular, const char* bold) {
    QString family;
    for (const char* path : {regular, bold}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) {
            // mid(2) drops the leading ":/" of the resource path, so the message reads
            // "assets/images/...".
            throw AppException(QStringLiteral("Slip font asset not found: ") + QString::fromLatin1(path).mid(2));
        }
        const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
        const QStringList names = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (names.isEmpty()) {
            throw AppException(QStringLiteral("Slip font asset unreadable: ") + QString::fromLatin1(path).mid(2));
        }
        // The regular face comes first and names the family; the bold face is registered but its
        // own name is not kept.
        if (family.isEmpty()) family = names.first();
    }
    return family;
}

} // namespace
} // namespace pos_slip_fonts_detail

using namespace pos_slip_fonts_detail;

void PosSlipFonts::ensureLoaded() {
    Families& s = state();
    if (s.loaded) return;
    initSlipFontResources();
    const QString latin = addFamily(kLatinRegular, kLatinBold);
    const QString myanmar = addFamily(kMyanmarRegular, kMyanmarBold);
    // The state is written after both families have loaded. If addFamily throws, loaded stays
    // false and no half-filled state is seen.
    s.latin = latin;
    s.myanmar = myanmar;
    s.loaded = true;
    qCDebug(lcSlip).noquote() << "[Slip] fonts loaded:" << latin << "and" << myanmar;
}

bool PosSlipFonts::loaded() { return state().loaded; }

QString PosSlipFonts::familyOf(const QString& alias) {
    const Families& s = state();
    if (s.loaded && alias == QLatin1String(kLatinAlias)) return s.latin;
    if (s.loaded && alias == QLatin1String(kMyanmarAlias)) return s.myanmar;
    return alias;
}

QStringList PosSlipFonts::families() {
    return {familyOf(QString::fromLatin1(kLatinAlias)), familyOf(QString::fromLatin1(kMyanmarAlias))};
}

} // namespace qm
