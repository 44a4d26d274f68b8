#pragma once

#include "features/slip/api/pos_slip_spec.h"

#include <QList>
#include <QString>

#include <optional>

namespace qm {

class AppLocalizations;

// The designer dialog's layout for a window size (logical pixels).
struct PosDesignerLayout {
    static constexpr double kSideBySideFrom = 1100;
    static constexpr double kPreviewColumn = 576.0 * 65 / 93 + 26; // 428.58
    static constexpr double kEyeRow = 40;

    bool sideBySide = false;
    double contentWidth = 0;
    double previewWidth = 0;
    double usableHeight = 0;
    // Stacked: the pinned preview area, whether the preview and the eye row sit in it.
    double pinnedHeight = 0;
    bool previewShown = false;
    bool eyePinned = false;
    // Side by side: the body's height.
    double bodyHeight = 0;
};

// keyboardInset: the part of the window an on-screen keyboard covers.
PosDesignerLayout posDesignerLayout(double windowWidth, double windowHeight, double keyboardInset, int paperDots);

// The narrower width at which a picture `renderedDots` high and `paperDots` wide
// fits `height` in its 26-pixel frame; never more than `width`.
double posFitStrip(double renderedDots, double paperDots, double width, double height);

// The preview's width, its zoom note and the height limit its scale-down gets.
struct PosFittedPreview {
    double width = 0;
    std::optional<int> zoomPercent;
    double scaleLimit = 0; // may be infinite
};
PosFittedPreview posFittedPreview(double previewWidth, double height, bool picture, int renderedDots, int paperDots,
                                  double textScale);

// The content height in whole millimetres of the last render, when it was made
// from the working settings (with the plan profile set).
std::optional<int> posContentMm(const std::optional<PosSlipSpec>& rendered, int contentDots, const PosSlipSpec& working,
                                const std::optional<QString>& planProfile);

// A typed height: 0 or below is automatic (0), 1..9 give 10, above 150 gives 150.
int posClampHeightMm(int mm);

// The per-row field's input rule: digits 1 to 8 only, one digit kept (the one
// before the caret, or the last one without a caret).
struct PosDigitEdit {
    QString text;
    int caret = 0;
};
PosDigitEdit posLastDigitTyped(const QString& text, std::optional<int> caret);

// The sample texts of the designer's warnings: today's date, serial 1 of 100.
PosSlipSpec::Texts posDesignerTexts(const PosSlipSpec& spec, const QString& sampleCode, const QString& dateText,
                                    const QString& planName, const QString& shopName);
// The text-mode lines that will wrap, in the warning's order.
QList<PosSlipElement> posWrappingLines(const PosSlipSpec& spec, const PosSlipSpec::Texts& texts);

// Texts.
QString posElementTitle(const AppLocalizations& l10n, PosSlipElement e);
QString posLineName(const AppLocalizations& l10n, PosSlipElement e);
QString posTurnLabel(const AppLocalizations& l10n, PosTextRotation r);
QString posAngleLabel(const AppLocalizations& l10n, int degrees);
QString posSeparatorLabel(const AppLocalizations& l10n, PosSeparatorStyle s);
QString posDesignProblemText(const AppLocalizations& l10n, PosDesignProblem p);
QString posBordersLabel(const AppLocalizations& l10n, int sides);
QString posWrapWarning(const AppLocalizations& l10n, const QList<PosSlipElement>& lines);
QString posZoomNote(const AppLocalizations& l10n, int percent);
QString posFormatLabel(const AppLocalizations& l10n, PosSlipFormat f);

// The key part of an element's controls ("ShopName", "Qr", ...).
QString posKeyPart(PosSlipElement e);
// The element rows' order: serial, shop name, QR code, plan, code, description, date.
const QList<PosSlipElement>& posDesignerRowOrder();

} // namespace qm
