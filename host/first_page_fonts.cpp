#include "host/first_page_fonts.h"

#include "core/desktop/theme/desktop_theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QWidget>

#include <fontconfig/fontconfig.h>

#include <utility>

namespace qm::host {

namespace {

Q_LOGGING_CATEGORY(lcFonts, "qm.startup", QtInfoMsg)

// The family and file of the face the configuration gives for `family`.
struct Matched {
    QString family;
    QString file;
};

Matched matchFace(FcConfig* config, const QString& family) {
    Matched out;
    FcPattern* pattern = FcPatternCreate();
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* face = FcFontMatch(config, pattern, &result)) {
        FcChar8* text = nullptr;
        if (FcPatternGetString(face, FC_FAMILY, 0, &text) == FcResultMatch)
            out.family = QString::fromUtf8(reinterpret_cast<const char*>(text));
        if (FcPatternGetString(face, FC_FILE, 0, &text) == FcResultMatch)
            out.file = QString::fromLocal8Bit(reinterpret_cast<const char*>(text));
        FcPatternDestroy(face);
    }
    FcPatternDestroy(pattern);
    return out;
}

int faceCount() {
    const FcFontSet* set = FcConfigGetFonts(nullptr, FcSetSystem);
    return set ? set->nfont : 0;
}

} // namespace

QByteArray FirstPageFonts::selectionRules(const QStringList& families) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<fontconfig><selectfont><acceptfont>";
    for (const QString& f : families)
        xml +=
            "<pattern><patelt name=\"family\"><string>" + f.toHtmlEscaped().toUtf8() + "</string></patelt></pattern>";
    // An empty pattern matches every face: what is not accepted above goes.
    xml += "</acceptfont><rejectfont><pattern/></rejectfont></selectfont></fontconfig>\n";
    return xml;
}

FirstPageFonts::~FirstPageFonts() {
    if (FcConfig* unused = takeRead()) FcConfigDestroy(unused);
}

void FirstPageFonts::startReading() {
    if (reader_.joinable() || read_) return;
    // A configuration of its own: the current one, which Qt reads, stays as it is.
    reader_ = std::thread([this] { read_ = FcInitLoadConfigAndFonts(); });
}

FcConfig* FirstPageFonts::takeRead() {
    if (reader_.joinable()) reader_.join();
    return std::exchange(read_, nullptr);
}

bool FirstPageFonts::narrow(const QStringList& families) {
    if (narrowed_) return true;
    // The system's configuration as fontconfig finds it (FONTCONFIG_FILE included).
    FcConfig* config = takeRead();
    if (!config) config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    QStringList keep;
    QString face;
    for (const QString& f : families) {
        const Matched m = matchFace(config, f);
        if (m.family.isEmpty()) continue;
        if (!keep.contains(m.family, Qt::CaseInsensitive)) keep << m.family;
        if (face.isEmpty()) face = m.file;
    }
    for (const char* f : DesktopTheme::kMyanmarFamilies) keep << QString::fromLatin1(f);
    const QByteArray rules = selectionRules(keep);
    if (face.isEmpty() ||
        !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.constData()), FcTrue) ||
        !FcConfigBuildFonts(config) || !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        return false;
    }
    // Since 2.13.1 the current configuration holds a reference of its own.
    if (FcGetVersion() >= 21301) FcConfigDestroy(config);
    // Qt lists the system's faces again when an application font goes: the
    // first family's face, lent as one, is that handle. Without it the list
    // could not grow back, so the system's set-up stays.
    listHandle_ = QFontDatabase::addApplicationFont(face);
    if (listHandle_ < 0) {
        FcInitReinitialize();
        return false;
    }
    narrowed_ = true;
    qCDebug(lcFonts).noquote() << QStringLiteral("host: fonts for the first page: %1 faces of %2")
                                      .arg(faceCount())
                                      .arg(keep.join(QStringLiteral(", ")));
    return true;
}

void FirstPageFonts::widen(QWidget* window) {
    if (!narrowed_) return;
    narrowed_ = false;
    FcInitReinitialize();
    if (listHandle_ >= 0) QFontDatabase::removeApplicationFont(listHandle_);
    listHandle_ = -1;
    qCDebug(lcFonts).noquote() << QStringLiteral("host: fonts widened to %1 faces").arg(faceCount());
    if (!window) return;
    // A text drawn before may lack a face it has now.
    QEvent change(QEvent::FontChange);
    QApplication::sendEvent(window, &change);
    for (QWidget* w : window->findChildren<QWidget*>()) QApplication::sendEvent(w, &change);
}

} // namespace qm::host
