/*
 * Declares the POS slip settings as one immutable value, with the small paper, separator, frame,
 * offset and angle helpers around it. Callers fill a Fields, hand it to PosSlipSpec, and from then
 * on read normalized values; an edit returns a new spec. Plain getters give what was set, while
 * the printed... methods give what the chosen format lets through, so layout code has to ask the
 * latter. The same spec can be composed into text lines or turned into a picture design, and
 * printsAsPicture tells which one its settings need.
 */
#pragma once

#include "core/utils/pos_raster.h"
#include "features/slip/model/pos_slip_design.h"
#include "features/slip/model/pos_slip_line.h"

#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace qm {

// The order of the enumerators is tied to the name tables in the source file.
enum class PosPaper { mm58, mm80 };
enum class PosSlipFont { standard, narrow };
// Classic and compact fix the paper, font and frame; custom takes them from the settings.
enum class PosSlipFormat { classic, compact, custom };
enum class PosSlipFrame { none, lines, box };
// Blank and none both have an empty pattern, so prints() is false for either and rowFor gives an
// empty row.
enum class PosSeparatorStyle { dashes, equals, dots, spacedDots, stars, wave, scissors, blank, none };

QString nameOf(PosPaper v);
QString nameOf(PosSlipFont v);
QString nameOf(PosSlipFormat v);
QString nameOf(PosSlipFrame v);
QString nameOf(PosSeparatorStyle v);

// Trimmed, exact (case-sensitive) names; anything else gives the default.
PosSlipFormat posSlipFormatFromName(const QString& text);         // custom
PosSlipAlign posSlipAlignFromName(const QString& text);           // center
PosPaper posPaperFromName(const QString& text);                   // mm58
PosSeparatorStyle posSeparatorStyleFromName(const QString& text); // dashes
PosSlipFrame posSlipFrameFromName(const QString& text);           // none

// Characters per row and dots per row have to agree: 384 / 32 and 576 / 48 both make a standard
// column 12 dots wide. The narrow font does not divide evenly on the small paper (384 / 42), so
// cellDots returns a double.
struct PosPapers {
    static int charsFontA(PosPaper p) { return p == PosPaper::mm80 ? 48 : 32; }
    static int charsFontB(PosPaper p) { return p == PosPaper::mm80 ? 64 : 42; }
    static int printableDots(PosPaper p) { return p == PosPaper::mm80 ? 576 : 384; }
};

// A separator row is the pattern repeated to the width, with the optional mark set over its
// middle.
struct PosSeparatorStyles {
    static QString pattern(PosSeparatorStyle s);
    static std::optional<QString> mark(PosSeparatorStyle s);
    static bool prints(PosSeparatorStyle s) { return !pattern(s).isEmpty(); }
    static QString rowFor(PosSeparatorStyle s, int width);
};

// The rule is exactly width characters long, or empty for no frame or a width below 1.
struct PosSlipFrames {
    static QString ruleFor(PosSlipFrame f, int width);
};

// A shift in printer dots, right and down positive.
struct PosOffset {
    int dx = 0;
    int dy = 0;
    bool operator==(const PosOffset&) const = default;
    bool isZero() const { return dx == 0 && dy == 0; }
    // Limits each axis to -1200..1200 on its own; the constructor of PosSlipSpec applies it to
    // every stored offset.
    PosOffset clamped() const;
    // "x,y" with two trimmed integers, clamped; anything else (0, 0).
    static PosOffset fromStored(const QString& text);
};

// Angle helpers, in degrees.
struct PosAngle {
    // Gives whole degrees from 0 to 359; NaN and infinity give 0.
    static int normalize(double value);
    static int nearestQuarter(double x);
    // Without snap this only normalizes; with it, angles close to a quarter or a 45 degree step
    // jump there.
    static int snapped(bool snap, double x);
    // Index 0 to 3 of the nearest quarter turn, so 90 gives 1 and 270 gives 3.
    static int quarterIndexOf(int degrees);
    // Holds for negative angles as well, because -90 % 90 is 0.
    static bool isQuarter(int degrees) { return degrees % 90 == 0; }
};

// The POS slip settings. Immutable: every change builds a new value through the
// constructor, which clamps every number and drops empty entries.
class PosSlipSpec {
public:
    // The raw input of the constructor: values out of range may stand here and are corrected only
    // when a spec is built. The defaults print the shop name, the plan and the code in custom
    // format.
    struct Fields {
        bool showShopName = true;
        bool showQr = false;
        bool showPlan = true;
        bool showPlanPrefix = true;
        bool showDescription = false;
        bool showDate = false;
        bool showSerial = false;
        // Cut to three code points by the constructor.
        QString serialPrefix = QStringLiteral("#");
        bool serialPadded = true;
        bool serialOfTotal = false;
        // A step from 1 to 4, like the other text sizes.
        int serialSize = 1;
        QString description;
        // Blank means that the shop's own name is used, see shopNameFor.
        QString shopNameOverride;
        int shopSize = 1;
        int planSize = 1;
        int codeSize = 2;
        int descriptionSize = 1;
        int dateSize = 1;
        PosSeparatorStyle separator = PosSeparatorStyle::dashes;
        PosSlipFont font = PosSlipFont::standard;
        PosPaper paper = PosPaper::mm58;
        QList<PosSlipElement> order; // completed by completeOrder
        // Holds explicit choices only; without an entry the serial is aligned right and the rest
        // centred.
        std::map<PosSlipElement, PosSlipAlign> aligns;
        // Each gap is kept within 0..3, and a missing entry reads as 0.
        std::map<PosSlipElement, int> gaps;
        // The constructor takes this set over as it is.
        std::set<PosSlipElement> joined;
        PosSlipFormat format = PosSlipFormat::custom;
        // Kept within 1..8; more than one per row makes a custom slip print as a picture.
        int perRow = 1;
        PosSlipFrame frame = PosSlipFrame::none;
        // Whole degrees. An element without an entry is upright, and the QR takes quarter turns
        // only.
        std::map<PosSlipElement, int> angles;
        std::map<PosSlipElement, PosBox> boxes;
        PosBox slipBox;
        // Kept within 60..240; in custom format a printed QR whose size is no multiple of 30 needs
        // a picture.
        int qrDots = 120;
        std::map<PosSlipElement, PosOffset> offsets;
        // Overrides the size step of a text element, within 12..120. The QR never has an entry, as
        // its size is qrDots.
        std::map<PosSlipElement, int> sizeDots;
        // Without an entry the shop name and the code are bold, so both true and false carry
        // meaning.
        std::map<PosSlipElement, bool> bolds;
        bool olderPrinterMode = false;
        PosPrintSpeed printSpeed = PosPrintSpeed::normal;
        // 0 means no set height; any other value ends up within 10..150, and a custom slip then
        // prints as a picture.
        int heightMm = 0;
        // Unset and empty are different values here; forPlanProfile always sets it on specs that
        // print as a picture.
        std::optional<QString> planProfile;

        // Compares stored settings, including those the format ignores, so two specs that print
        // alike can still be unequal.
        bool operator==(const Fields&) const = default;
    };

    // Goes through the Fields constructor, so even the default spec has its order completed.
    PosSlipSpec() : PosSlipSpec(Fields{}) {}
    explicit PosSlipSpec(Fields f);

    // The reference lives only as long as the spec; copy the fields before changing them.
    const Fields& fields() const { return f_; }
    // A copy changed by `change` and passed through the constructor again; the
    // frame always stays.
    PosSlipSpec copyWith(const std::function<void(Fields&)>& change) const;

    bool operator==(const PosSlipSpec& o) const { return f_ == o.f_; }

    // Field getters.
    bool showShopName() const { return f_.showShopName; }
    bool showQr() const { return f_.showQr; }
    bool showPlan() const { return f_.showPlan; }
    bool showPlanPrefix() const { return f_.showPlanPrefix; }
    bool showDescription() const { return f_.showDescription; }
    bool showDate() const { return f_.showDate; }
    // The stored switch; printedShowsSerial tells whether the format honours it.
    bool showSerial() const { return f_.showSerial; }
    const QString& serialPrefix() const { return f_.serialPrefix; }
    bool serialPadded() const { return f_.serialPadded; }
    bool serialOfTotal() const { return f_.serialOfTotal; }
    int serialSize() const { return f_.serialSize; }
    const QString& description() const { return f_.description; }
    const QString& shopNameOverride() const { return f_.shopNameOverride; }
    int shopSize() const { return f_.shopSize; }
    int planSize() const { return f_.planSize; }
    int codeSize() const { return f_.codeSize; }
    int descriptionSize() const { return f_.descriptionSize; }
    int dateSize() const { return f_.dateSize; }
    PosSeparatorStyle separator() const { return f_.separator; }
    PosSlipFont font() const { return f_.font; }
    PosPaper paper() const { return f_.paper; }
    const QList<PosSlipElement>& order() const { return f_.order; }
    const std::map<PosSlipElement, PosSlipAlign>& aligns() const { return f_.aligns; }
    const std::map<PosSlipElement, int>& gaps() const { return f_.gaps; }
    const std::set<PosSlipElement>& joined() const { return f_.joined; }
    PosSlipFormat format() const { return f_.format; }
    int perRow() const { return f_.perRow; }
    // The stored frame, kept even under classic and compact; use printedFrame for layout.
    PosSlipFrame frame() const { return f_.frame; }
    const std::map<PosSlipElement, int>& angles() const { return f_.angles; }
    const std::map<PosSlipElement, PosBox>& boxes() const { return f_.boxes; }
    const PosBox& slipBox() const { return f_.slipBox; }
    int qrDots() const { return f_.qrDots; }
    const std::map<PosSlipElement, PosOffset>& offsets() const { return f_.offsets; }
    const std::map<PosSlipElement, int>& sizeDots() const { return f_.sizeDots; }
    const std::map<PosSlipElement, bool>& bolds() const { return f_.bolds; }
    bool olderPrinterMode() const { return f_.olderPrinterMode; }
    PosPrintSpeed printSpeed() const { return f_.printSpeed; }
    int heightMm() const { return f_.heightMm; }
    const std::optional<QString>& planProfile() const { return f_.planProfile; }

    // Printer dots of a text size step: 24 x n for 1..4, 24 below, 96 above.
    static int dotsOfSize(int n);
    // One shared list that lives until the program ends, so the reference may be kept.
    static const QList<PosSlipElement>& defaultOrder();
    static QList<PosSlipElement> completeOrder(const QList<PosSlipElement>& list);
    QString orderNames() const;
    static QList<PosSlipElement> orderFromNames(const QString& text);
    static std::optional<PosSlipElement> elementOfDesign(PosDesignElement e);
    static PosDesignElement designElementOf(PosSlipElement e);

    // Per element.
    bool prints(PosSlipElement e) const;
    // The printing elements in print order; it holds at least the code.
    QList<PosSlipElement> drawn() const;
    // Empty when the element itself does not print or nothing printing stands before it.
    std::optional<PosSlipElement> printedBefore(PosSlipElement e) const;
    std::optional<PosSlipElement> printedAfter(PosSlipElement e) const;
    bool isJoined(PosSlipElement e) const { return f_.joined.count(e) != 0; }
    QString shopNameFor(const QString& shopName) const;
    bool boldFor(PosSlipElement e) const;
    PosSlipAlign alignOf(PosSlipElement e) const;
    static PosSlipAlign defaultAlignOf(PosSlipElement e);
    int gapOf(PosSlipElement e) const;
    int angleOf(PosSlipElement e) const;
    PosTextRotation turnOf(PosSlipElement e) const;
    // An element without an entry gets a default PosBox.
    PosBox boxOf(PosSlipElement e) const;
    PosOffset offsetOf(PosSlipElement e) const;
    // The element's text size step (1 for the QR).
    int sizeStepOf(PosSlipElement e) const;
    // The size as set: qrDots for the QR, else the entry in dots, else the size step in dots.
    int sizeDotsOf(PosSlipElement e) const;
    // As sizeDotsOf, but text in the narrow font is scaled down, never below 12.
    int pictureSizeDotsOf(PosSlipElement e) const;

    // What the format actually prints.
    PosPaper printedPaper() const;
    PosSlipFont printedFont() const;
    PosSlipFrame printedFrame() const;
    bool printedShowsSerial() const;
    int columns() const;
    // Takes no account of a box frame; textCapacity does.
    int columnsAt(int n) const;
    double cellDots() const;
    int textCapacity(int n) const;
    bool printsAsPicture() const;
    PosSlipSpec forPlanProfile(const std::optional<QString>& profile) const;

    // Printable text.
    static QString printable(const QString& text);
    // Reports printing elements only, in a fixed examination order that is not the print order.
    QList<PosSlipElement> unprintableLines(const QString& plan, const QString& shopName) const;
    // Adds the actual texts to the decision, so the answer can differ between plans under one
    // spec.
    bool printsAsPictureFor(const QString& plan, const QString& shopName) const;

    // Text-mode composition.
    using Texts = std::map<PosSlipElement, QString>;
    QList<QList<PosSlipLine>> composeAll(const QStringList& codes, const QString& dateText, const QString& planName,
                                         std::optional<int> serialTotal, const QList<std::optional<int>>& serials,
                                         const QString& shopName) const;
    QList<PosSlipLine> compose(const QString& code, const QString& dateText, const QString& planName,
                               const QString& shopName, std::optional<int> serial = std::nullopt,
                               std::optional<int> serialTotal = std::nullopt) const;
    QList<PosSlipLine> composeClassic(const QString& code, const QString& planName, const QString& shopName) const;
    QList<PosSlipLine> composeCompact(const QString& code, const QString& planName) const;
    Texts textsFor(const QString& code, const QString& dateText, const QString& planName, std::optional<int> serial,
                   std::optional<int> serialTotal, const QString& shopName) const;
    QString serialTextFor(std::optional<int> serial, std::optional<int> total) const;
    std::optional<int> joinSplit(PosSlipElement e, const Texts& texts) const;
    // Works out the whole split just to test it; where the split itself is needed, call joinSplit
    // once and check the result.
    bool canJoin(PosSlipElement e, const Texts& texts) const { return joinSplit(e, texts).has_value(); }
    bool overflows(const QString& text, int n) const;
    QStringList wrap(const QString& text, int n) const;
    static QString asGeneratorSends(const QString& text);

    // The settings as a picture design.
    PosSlipDesign linesDesign() const;
    bool sharesRowInPicture(PosSlipElement e) const;

    // Editing operations.
    PosSlipSpec withSizeDots(PosSlipElement e, int dots) const;
    // Like the other edits here it is const and leaves this spec alone, so the change exists only
    // in the returned value.
    PosSlipSpec withAngle(PosSlipElement e, double degrees) const;
    PosSlipSpec withTurn(PosSlipElement e, PosTextRotation rotation) const;
    PosSlipSpec turnedOnce(PosSlipElement e) const;
    PosSlipSpec nudged(PosSlipElement e, int dx, int dy) const;
    PosSlipSpec withBold(PosSlipElement e, bool bold) const;
    PosSlipSpec withGap(PosSlipElement e, int n) const;
    PosSlipSpec withBox(PosSlipElement e, const PosBox& box) const;
    bool hasPlacement() const;
    PosSlipSpec placementReset() const;
    int borderSideCount() const;
    QList<int> sampleSerials() const;
    QStringList sampleCodes(const QString& code) const;
    static QString sampleCodeOfLength(int n);

private:
    int samplesPerRow() const;
    // The methods above are const or static, so outside the constructor only assigning a whole
    // spec replaces it; that keeps the ranges true.
    Fields f_;
};

// Together with operator== this lets a spec serve as a key in QHash or QSet.
size_t qHash(const PosSlipSpec& s, size_t seed = 0);

} // namespace qm
