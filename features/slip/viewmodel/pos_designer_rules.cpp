/*
 * Works out the numbers and words the slip designer shows, as free functions that keep no state
 * between calls. One group sizes the dialog and shrinks the preview: posDesignerLayout gives the
 * first width, and posFittedPreview narrows it through posFitStrip when the picture is too tall.
 * Another cleans typed input and finds the text lines that would wrap. The rest turn enum values
 * into translated labels, or into fixed key parts that do not depend on the language.
 */
#include "features/slip/viewmodel/pos_designer_rules.h"

#include "l10n/app_localizations.h"

#include <algorithm>
#include <cmath>

namespace qm {

PosDesignerLayout posDesignerLayout(double windowWidth, double windowHeight, double keyboardInset, int paperDots) {
    PosDesignerLayout l;
    l.sideBySide = windowWidth >= PosDesignerLayout::kSideBySideFrom;
    // The cap depends on sideBySide, so that must be set first. A window 1100 wide leaves 1028 and
    // is capped at 1020; one 500 wide is stacked and leaves 428.
    l.contentWidth = std::clamp(windowWidth - 2 * 24 - 24, 0.0, l.sideBySide ? 1020.0 : 720.0);
    l.previewWidth = paperDots * 65.0 / 93.0;
    // The 26 pixels are the preview's frame. With 576 dots the natural width is about 402.6, so a
    // content width of 428 trims it to 402.
    if (!l.sideBySide) l.previewWidth = std::max(0.0, std::min(l.previewWidth, l.contentWidth - 26));
    l.usableHeight = std::max(0.0, windowHeight - keyboardInset);
    if (l.sideBySide) {
        // Side by side, the body is sized from the whole window and ignores the keyboard inset. A
        // height of 800 gives 622, and 240 is the floor.
        l.bodyHeight = std::max(240.0, windowHeight - 48 - 130);
    } else {
        const double offered = std::max(0.0, windowHeight - 2 * 24);
        // The pinned part takes at most 40% of what the keyboard leaves and at most half of the
        // offered height. A window 800 high with a 300 inset gives min(200, 376) = 200. With a 600
        // inset it gives 80, which hides the preview but still pins the eye row.
        l.pinnedHeight = std::min(0.4 * l.usableHeight, offered / 2);
        l.previewShown = l.pinnedHeight >= 88;
        l.eyePinned = l.pinnedHeight >= 48;
    }
    return l;
}

double posFitStrip(double renderedDots, double paperDots, double width, double height) {
    // Without a rendered height or a finite limit there is nothing to fit, and this test also
    // keeps the division below away from zero.
    if (renderedDots < 1 || !std::isfinite(height)) return width;
    const double fitted = (height - 26) * paperDots / renderedDots;
    // A picture 400 dots wide and 800 high in a height of 426 gets 400 * 400 / 800 = 200. The
    // floor of 60 also catches the negative result of a height under 26, and it is itself capped
    // by width, so the strip never grows past the room it has.
    return std::max(std::min(width, fitted), std::min(width, 60.0));
}

PosFittedPreview posFittedPreview(double previewWidth, double height, bool picture, int renderedDots, int paperDots,
                                  double textScale) {
    PosFittedPreview out;
    out.width = previewWidth;
    const bool bounded = std::isfinite(height);
    if (picture) {
        if (renderedDots >= 1 && bounded) {
            const double fit = posFitStrip(renderedDots, paperDots, previewWidth, height);
            // From 0.995 upwards the percentage would round to 100, so such a small shrink is
            // applied without a zoom note.
            if (fit < 0.995 * previewWidth) {
                // The note takes 20 pixels, so the picture is fitted again in what remains. With a
                // preview width of 300 and the same 400 by 800 picture, a height of 426 first
                // gives 200, then 190, and the note reads 63.
                out.width = posFitStrip(renderedDots, paperDots, previewWidth, height - 20);
                out.zoomPercent = previewWidth > 0 ? int(std::lround(out.width / previewWidth * 100)) : 100;
            } else {
                out.width = fit;
            }
        }
    } else if (textScale < 0.995) {
        out.zoomPercent = int(std::lround(textScale * 100));
    }
    // The optional is tested for presence, not for its number, so the 20 pixels come off whenever
    // a note is set. An unbounded height is passed on as it is.
    out.scaleLimit = !bounded ? height : std::max(0.0, out.zoomPercent ? height - 20 : height);
    return out;
}

std::optional<int> posContentMm(const std::optional<PosSlipSpec>& rendered, int contentDots, const PosSlipSpec& working,
                                const std::optional<QString>& planProfile) {
    if (!rendered || contentDots <= 0) return std::nullopt;
    // A render made from other settings would report a height that no longer applies, so any
    // difference gives no answer.
    if (!(*rendered == working.forPlanProfile(planProfile))) return std::nullopt;
    // Rounds up at 8 dots to the millimetre: 400 dots give 50 and 401 give 51.
    return (contentDots + 7) / 8;
}

int posClampHeightMm(int mm) {
    // Zero has to be caught before the clamp, which would turn automatic into 10.
    if (mm <= 0) return 0;
    return std::clamp(mm, 10, 150);
}

PosDigitEdit posLastDigitTyped(const QString& text, std::optional<int> caret) {
    QString kept;
    int caretKept = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('1') || c > QLatin1Char('8')) continue;
        kept.append(c);
        // Counts only kept digits, because the caret's index in the raw text is wrong once other
        // characters are dropped.
        if (caret && i < *caret) ++caretKept;
    }
    if (kept.size() <= 1) return {kept, caret ? caretKept : int(kept.size())};
    // For "35" with the caret at 1 the 3 is kept, and with the caret at 2 the 5. A caret that has
    // no kept digit before it falls back to the last digit, as if there were no caret.
    const int at = caret && caretKept > 0 ? caretKept - 1 : int(kept.size()) - 1;
    return {QString(kept[at]), 1};
}

PosSlipSpec::Texts posDesignerTexts(const PosSlipSpec& spec, const QString& sampleCode, const QString& dateText,
                                    const QString& planName, const QString& shopName) {
    const QList<int> serials = spec.sampleSerials();
    // Taking the first item of an empty list is not allowed, so a slip without sample serials
    // passes no serial on.
    const std::optional<int> first = serials.isEmpty() ? std::nullopt : std::optional<int>(serials.first());
    return spec.textsFor(sampleCode, dateText, planName, first, 100, shopName);
}

QList<PosSlipElement> posWrappingLines(const PosSlipSpec& spec, const PosSlipSpec::Texts& texts) {
    using E = PosSlipElement;
    QList<PosSlipElement> out;
    const auto textOf = [&](E e) {
        const auto it = texts.find(e);
        return it == texts.end() ? QString() : it->second;
    };
    // This order is the order of the names in the warning and differs from posDesignerRowOrder.
    // The QR code is left out because only text lines are measured.
    for (E e : {E::shopName, E::plan, E::code, E::description, E::date, E::serial}) {
        if (!spec.prints(e)) continue;
        // Lines that share a row are not measured on their own, so both sides are skipped: here
        // the line that joins the one before it, and below the line that the next printed one
        // joins. A join that the texts do not allow is ignored, and the line is measured alone.
        if (spec.isJoined(e) && spec.canJoin(e, texts)) continue;
        const auto next = spec.printedAfter(e);
        if (next && spec.isJoined(*next) && spec.canJoin(*next, texts)) continue;
        if (spec.overflows(PosSlipSpec::printable(textOf(e)), spec.sizeStepOf(e))) out.append(e);
    }
    return out;
}

QString posElementTitle(const AppLocalizations& l10n, PosSlipElement e) {
    // There is no default case, so a compiler that checks switches can point out a new element
    // without a title. A value outside the enum gets a null string.
    switch (e) {
    case PosSlipElement::serial: return l10n.text("posSerialNumber");
    case PosSlipElement::shopName: return l10n.text("posShopName");
    case PosSlipElement::qr: return l10n.text("posQrCode");
    case PosSlipElement::plan: return l10n.text("posPlan");
    case PosSlipElement::code: return l10n.text("posVoucherCode");
    case PosSlipElement::description: return l10n.text("posDescription");
    case PosSlipElement::date: return l10n.text("posDate");
    }
    return {};
}

QString posLineName(const AppLocalizations& l10n, PosSlipElement e) { return posElementTitle(l10n, e); }

QString posTurnLabel(const AppLocalizations& l10n, PosTextRotation r) {
    switch (r) {
    case PosTextRotation::normal: return l10n.text("posTurnNormal");
    case PosTextRotation::up: return l10n.text("posTurnUp");
    case PosTextRotation::down: return l10n.text("posTurnDown");
    case PosTextRotation::upsideDown: return l10n.text("posTurnUpsideDown");
    }
    return {};
}

QString posAngleLabel(const AppLocalizations& l10n, int degrees) {
    // Zero and negative multiples of 90 pass this test too, so a named turn is used for 90 or 180
    // and a number for 45.
    if (degrees % 90 == 0) return posTurnLabel(l10n, PosTextRotations::fromDegrees(degrees));
    return l10n.format("posTurnedAngle", {QString::number(degrees)});
}

QString posSeparatorLabel(const AppLocalizations& l10n, PosSeparatorStyle s) {
    switch (s) {
    case PosSeparatorStyle::dashes: return l10n.text("posSepDashes");
    case PosSeparatorStyle::equals: return l10n.text("posSepEquals");
    case PosSeparatorStyle::dots: return l10n.text("posSepDots");
    case PosSeparatorStyle::spacedDots: return l10n.text("posSepSpacedDots");
    case PosSeparatorStyle::stars: return l10n.text("posSepStars");
    case PosSeparatorStyle::wave: return l10n.text("posSepWave");
    case PosSeparatorStyle::scissors: return l10n.text("posSepScissors");
    case PosSeparatorStyle::blank: return l10n.text("posSepBlank");
    case PosSeparatorStyle::none: return l10n.text("posSepNone");
    }
    return {};
}

QString posDesignProblemText(const AppLocalizations& l10n, PosDesignProblem p) {
    switch (p) {
    case PosDesignProblem::badGrid: return l10n.text("posProblemBadGrid");
    case PosDesignProblem::outsideGrid: return l10n.text("posProblemOutsideGrid");
    case PosDesignProblem::overlap: return l10n.text("posProblemOverlap");
    case PosDesignProblem::tooWide: return l10n.text("posProblemTooWide");
    case PosDesignProblem::qrTooSmall: return l10n.text("posProblemQrTooSmall");
    case PosDesignProblem::noCode: return l10n.text("posProblemNoCode");
    }
    return {};
}

QString posBordersLabel(const AppLocalizations& l10n, int sides) { return l10n.plural("posBordersCount", sides); }

// An empty list still gives a full sentence with nothing in the place of the names, so check the
// list before showing it.
QString posWrapWarning(const AppLocalizations& l10n, const QList<PosSlipElement>& lines) {
    QStringList names;
    for (PosSlipElement e : lines) names << posLineName(l10n, e);
    return l10n.format("posWillWrap", {names.join(QStringLiteral(", "))});
}

QString posZoomNote(const AppLocalizations& l10n, int percent) {
    return l10n.format("posZoomedTo", {QString::number(percent)});
}

QString posFormatLabel(const AppLocalizations& l10n, PosSlipFormat f) {
    switch (f) {
    case PosSlipFormat::classic: return l10n.text("posFormatClassic");
    case PosSlipFormat::compact: return l10n.text("posFormatCompact");
    case PosSlipFormat::custom: return l10n.text("posFormatCustom");
    }
    return {};
}

QString posKeyPart(PosSlipElement e) {
    // These strings are parts of control keys, so they are not translated, and a changed spelling
    // changes the keys built from them.
    switch (e) {
    case PosSlipElement::serial: return QStringLiteral("Serial");
    case PosSlipElement::shopName: return QStringLiteral("ShopName");
    case PosSlipElement::qr: return QStringLiteral("Qr");
    case PosSlipElement::plan: return QStringLiteral("Plan");
    case PosSlipElement::code: return QStringLiteral("Code");
    case PosSlipElement::description: return QStringLiteral("Description");
    case PosSlipElement::date: return QStringLiteral("Date");
    }
    return {};
}

const QList<PosSlipElement>& posDesignerRowOrder() {
    using E = PosSlipElement;
    // Built on the first call and kept for the program's life, so callers can hold the reference.
    static const QList<PosSlipElement> order{E::serial, E::shopName, E::qr, E::plan, E::code, E::description, E::date};
    return order;
}

} // namespace qm
